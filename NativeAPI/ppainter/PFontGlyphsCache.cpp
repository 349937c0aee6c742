/*
 * Keeps glyphs, blank placeholders and metrics in one global record, looked up by font and then by
 * size. The methods hold the record's mutex while they touch the maps and hand back values, so
 * callers get no reference into them. Lookups that miss return default objects, except getDull(),
 * which makes what it lacks.
 */
#include "PFontGlyphsCache.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace {

struct PFontGlyphsCachePrivate {
    std::mutex mutex;
    // Counts the characters in glyphs over all fonts and sizes; replacing a glyph leaves it as it
    // is, and dull glyphs are not counted.
    uint32_t entryCount = 0;
    std::unordered_map<PFontInfo, std::map<uint32_t, std::map<uint16_t, PGlyph>>> glyphs;
    std::unordered_map<PFontInfo, std::map<uint32_t, PGlyph>> dullGlyphs;
    std::unordered_map<PFontInfo, std::map<uint32_t, PFontMetrics>> metrics;
};

PFontGlyphsCachePrivate g_fgc_dptr;

} // namespace

void PFontGlyphsCache::storeGlyph(const PFontInfo& font, unsigned int size, unsigned short character, const PGlyph& glyph)
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    auto& chars = g_fgc_dptr.glyphs[font][size];
    auto it = chars.find(character);
    if (it == chars.end()) {
        chars.emplace(character, glyph);
        ++g_fgc_dptr.entryCount;
    } else {
        it->second = glyph;
    }
}

void PFontGlyphsCache::storeGlyphs(const PFontInfo& font, unsigned int size,
                                   const std::unordered_map<uint16_t, PGlyph>& glyphs)
{
    // Without this exit the [] below would create an empty size entry, and isEmpty() would answer
    // false while size() is 0.
    if (glyphs.empty())
        return;
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    auto& chars = g_fgc_dptr.glyphs[font][size];
    for (const auto& entry : glyphs) {
        auto it = chars.find(entry.first);
        if (it == chars.end()) {
            chars.emplace(entry.first, entry.second);
            ++g_fgc_dptr.entryCount;
        } else {
            it->second = entry.second;
        }
    }
}

PGlyph PFontGlyphsCache::getGlyph(const PFontInfo& font, unsigned int size, unsigned short character)
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    // find instead of [], so that asking for an unknown font adds no entry.
    auto f = g_fgc_dptr.glyphs.find(font);
    if (f == g_fgc_dptr.glyphs.end())
        return PGlyph();
    auto s = f->second.find(size);
    if (s == f->second.end())
        return PGlyph();
    auto c = s->second.find(character);
    return c == s->second.end() ? PGlyph() : c->second;
}

void PFontGlyphsCache::storeFontMetrics(const PFontInfo& font, unsigned int size, const PFontMetrics& metrics)
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    g_fgc_dptr.metrics[font][size] = metrics;
}

PFontMetrics PFontGlyphsCache::getFontMetrics(const PFontInfo& font, unsigned int size)
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    auto f = g_fgc_dptr.metrics.find(font);
    if (f == g_fgc_dptr.metrics.end())
        return PFontMetrics();
    auto s = f->second.find(size);
    return s == f->second.end() ? PFontMetrics() : s->second;
}

uint32_t PFontGlyphsCache::size()
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    return g_fgc_dptr.entryCount;
}

bool PFontGlyphsCache::isEmpty()
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    return g_fgc_dptr.glyphs.empty();
}

void PFontGlyphsCache::clear()
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    g_fgc_dptr.glyphs.clear();
    g_fgc_dptr.dullGlyphs.clear();
    // Has to be reset together with glyphs, since size() reports this number without counting.
    g_fgc_dptr.entryCount = 0;
}

PGlyph PFontGlyphsCache::getDull(const PFontInfo& font, unsigned int size, int ascender, int descender)
{
    std::lock_guard<std::mutex> lock(g_fgc_dptr.mutex);
    // [] makes an empty glyph on first use, and the missing image marks it as not yet built. Once
    // it has an image, later calls get it with the ascender and descender it was built with.
    PGlyph& entry = g_fgc_dptr.dullGlyphs[font][size];
    if (entry.hasImage())
        return entry;
    entry = PGlyph::makeDull(size, ascender, descender);
    return entry;
}
