/*
 * Holds what FreeType reports of a font at one size, as a plain record and a shared handle that
 * reads from it.
 */
#ifndef PFONTMETRICS_H
#define PFONTMETRICS_H

#include <cstdint>

#include "PSharedDataPtr.h"

struct PFontMetricsPrivate {
    int32_t faceFlags = 0;
    int32_t styleFlags = 0;
    // Zero means nothing was measured: isValid() looks at this field alone.
    int32_t glyphCount = 0;
    int32_t fixedSizeCount = 0;
    int32_t charmapCount = 0;
    int32_t unitsPerEm = 0;
    // Copied from the face in font units, while ascender and descender are scaled to whole pixels.
    int32_t lineHeight = 0;
    int32_t maxAdvanceWidth = 0;
    int32_t maxAdvanceHeight = 0;
    int32_t underlineThickness = 0;
    int32_t underlinePosition = 0;
    int32_t ascender = 0;
    int32_t descender = 0;
};

// Per-size measurements of a font; valid only when the face reported its glyphs.
class PFontMetrics : public PSharedDataPtr<PFontMetricsPrivate> {
public:
    PFontMetrics();
    explicit PFontMetrics(PFontMetricsPrivate* record);
    PFontMetrics(const PFontMetrics& other) = default;
    PFontMetrics& operator=(const PFontMetrics& other) = default;
    ~PFontMetrics() override = default;

    bool isValid() const;
    int32_t ascender() const;
    int32_t descender() const;
    int32_t maxAdvanceWidth() const;
    int32_t maxAdvanceHeight() const;
    const PFontMetricsPrivate* getPrivateData() const;
};

#endif
