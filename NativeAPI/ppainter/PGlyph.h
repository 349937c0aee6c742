#ifndef PGLYPH_H
#define PGLYPH_H

#include <cstdint>

#include "KeyValue.h"
#include "PImage.h"
#include "PString.h"
#include "PVariant.h"

// One rendered character at one size. Copies share the image pixels and the properties.
struct PGlyph {
    PImage image;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bearingX = 0;
    int32_t bearingY = 0;
    int32_t advance = 0;
    int32_t vertBearingX = 0;
    int32_t vertBearingY = 0;
    int32_t vertAdvance = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t ascender = 0;
    int32_t descender = 0;
    KeyValue<PString, PVariant> properties;

    // A dull glyph holds space but no ink; text drawing only advances by it.
    bool isDull() const
    {
        static const PString key("dull");
        return properties.contains(key);
    }
    bool hasImage() const { return image.width() != 0 && image.height() != 0; }

    // The blank placeholder of a font size: size/2 x size white, advance size/2.
    static PGlyph makeDull(unsigned int size, int ascender, int descender);
};

// Font sizes beyond this are drawn at it: bigger glyphs only exhaust memory.
constexpr unsigned int kMaxFontPixelSize = 2048;
inline unsigned int boundedFontSize(unsigned int size)
{
    return size > kMaxFontPixelSize ? kMaxFontPixelSize : size;
}

#endif
