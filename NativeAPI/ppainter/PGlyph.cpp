/*
 * Builds the blank white glyph that stands in for characters without ink, marked by its "dull"
 * property.
 */
#include "PGlyph.h"

#include "PColor.h"

PGlyph PGlyph::makeDull(unsigned int size, int ascender, int descender)
{
    const unsigned int bounded = boundedFontSize(size);
    PGlyph glyph;
    // Sizes 0 and 1 give a width of 0 and so no image: 1 / 2 = 0.
    glyph.image = PImage(bounded / 2, bounded, PColor(0xFFFFFFu, PColor::Argb), PImage::Rgba32, 16777215u);
    glyph.width = static_cast<int32_t>(bounded / 2);
    glyph.height = static_cast<int32_t>(bounded);
    glyph.bearingY = static_cast<int32_t>(bounded);
    glyph.advance = static_cast<int32_t>(bounded / 2);
    glyph.ascender = ascender;
    glyph.descender = descender;
    glyph.properties.setValue(PString("dull"), PVariant(PString("true")));
    return glyph;
}
