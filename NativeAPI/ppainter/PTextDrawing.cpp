/*
 * Draws one line of text pixel by pixel in the brush colour. A first pass over the characters adds
 * up their advances to find the extra space for justifying, and a second sets the ink pixels,
 * directly or through the painter's transform. Both passes use the same glyph map. The box width
 * matters only for justifying and the height not at all, so long text runs past the box.
 */
#include "PPainter.h"

#include <climits>
#include <cstdint>

#include "PFontEngine.h"
#include "PFontGlyphsCache.h"
#include "PFontInfo.h"
#include "PPainterPrivate.h"
#include "PTextOptions.h"

void PPainter::drawText(int x, int y, int w, int, const PString& text, const PFontInfo& font, unsigned int size,
                        const PTextOptions& options)
{
    if (!d->device || text.isEmpty() || size == 0)
        return;
    const unsigned int colour = d->state.brush.value(PColor::Argb);

    // The placeholder only measures characters the font has no glyph for: its advance is
    // all that is read of it.
    const int32_t placeholderAdvance = options.placeholderWidth != 0
                                           ? options.placeholderWidth
                                           : PFontGlyphsCache::getDull(font, size, static_cast<int>(size), 0).advance;

    const PGlyphMap glyphs = PFontEngine::getGlyphs(font, size, text, nullptr);
    const player::vornstring units = text.toVornString();

    uint32_t sum = 0;
    for (uint16_t c : units) {
        auto it = glyphs.find(c);
        if (it != glyphs.end() && it->second.hasImage())
            sum += static_cast<uint32_t>(it->second.advance);
        else
            sum += static_cast<uint32_t>(placeholderAdvance);
    }

    // The free width is shared among the gaps: width 100, sum 78 and 5 characters give 22 / 4 = 5
    // each, with 2 pixels left over. At least two characters are needed, or the division would be
    // by zero; testing w > 0 first keeps a negative width from becoming huge when cast.
    int extra = 0;
    if (options.justify && w > 0 && sum < static_cast<uint32_t>(w) && units.size() >= 2)
        extra = static_cast<int>((static_cast<uint32_t>(w) - sum) / static_cast<uint32_t>(units.size() - 1));

    const bool identity = d->identity();
    // Wider than int, so that long text or a far position cannot overflow; the range test below
    // drops such pixels before the cast.
    long long pen = x;
    const PGlyph empty;
    for (uint16_t c : units) {
        auto it = glyphs.find(c);
        const PGlyph& g = it != glyphs.end() ? it->second : empty;
        if (!g.isDull()) {
            // y is the top of the line and y + ascender its baseline: y 10, ascender 12 and
            // bearingY 9 put the glyph's first row at 13.
            const long long top = static_cast<long long>(y) + g.ascender - g.bearingY;
            const unsigned int rows = g.image.height();
            const unsigned int cols = g.image.width();
            for (unsigned int r = 0; r < rows; ++r) {
                for (unsigned int k = 0; k < cols; ++k) {
                    // Hard-edged text: coverage above 60 of 255 is ink.
                    if (g.image.getPixel(static_cast<int>(k), static_cast<int>(r)) < 61)
                        continue;
                    const long long px = pen + g.bearingX + static_cast<long long>(k);
                    const long long py = top + static_cast<long long>(r);
                    if (px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX)
                        continue;
                    if (identity)
                        d->device->setPixel(static_cast<int>(px), static_cast<int>(py), colour);
                    else
                        d->setMappedPixel(static_cast<double>(px), static_cast<double>(py), colour);
                }
            }
        }
        // The placeholder advance plays no part here: a character missing from the map moves the
        // pen by the empty glyph's advance plus extra.
        pen += extra + g.advance;
    }
}
