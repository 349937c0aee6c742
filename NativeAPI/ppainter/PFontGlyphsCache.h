#ifndef PFONTGLYPHSCACHE_H
#define PFONTGLYPHSCACHE_H

#include <cstdint>
#include <unordered_map>

#include "PFontInfo.h"
#include "PFontMetrics.h"
#include "PGlyph.h"

// The process-wide store of rendered glyphs and font metrics; never evicted.
class PFontGlyphsCache {
public:
    static void storeGlyph(const PFontInfo& font, unsigned int size, unsigned short character, const PGlyph& glyph);
    // storeGlyph for every entry, under one lock and one font lookup.
    static void storeGlyphs(const PFontInfo& font, unsigned int size, const std::unordered_map<uint16_t, PGlyph>& glyphs);
    static PGlyph getGlyph(const PFontInfo& font, unsigned int size, unsigned short character);
    static void storeFontMetrics(const PFontInfo& font, unsigned int size, const PFontMetrics& metrics);
    static PFontMetrics getFontMetrics(const PFontInfo& font, unsigned int size);
    static uint32_t size();
    static bool isEmpty();
    // Drops glyphs and dull glyphs; metrics stay.
    static void clear();
    static PGlyph getDull(const PFontInfo& font, unsigned int size, int ascender, int descender);
};

#endif
