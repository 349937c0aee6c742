#ifndef PTEXTOPTIONS_H
#define PTEXTOPTIONS_H

#include <cstdint>

// Layout options of PPainter::drawText.
class PTextOptions {
public:
    PTextOptions() = default;

    // Spread the characters so that the line fills the box width.
    bool justify = false;
    // Advance counted, when measuring, for a character without a glyph; 0 takes the
    // font's dull glyph (size / 2).
    int32_t placeholderWidth = 0;
};

#endif
