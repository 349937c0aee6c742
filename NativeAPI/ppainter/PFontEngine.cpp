/*
 * Opens a font through one of two backends and gathers the glyphs a text needs. A backend's
 * openFont overloads narrow step by step from font to file path to bytes, and a derived backend
 * overrides the step it can serve. PFontEngine picks the backend by name and forwards to it only
 * while a font is open. The static getGlyphs sits on top: it asks the glyph cache first and opens
 * a temporary engine just for what is missing.
 */
#include "PFontEngine.h"

#include <fstream>
#include <iterator>
#include <set>

#include "PDefaultFontHelper.h"
#include "PFontGlyphsCache.h"
#include "PFreeTypeHelper.h"

bool PFontEngineBackend::openFont(const PFont& font) { return openFont(font.fontInfo()); }

#ifndef TESSARY_WINDOWS_LAYER
bool PFontEngineBackend::openFont(const PFontInfo& font)
{
    // The built-in font has no file to read; PDefaultFontHelper overrides this overload to open
    // it.
    if (!font.isValid() || font.name() == PString("default"))
        return false;
    return openFont(font.filePath());
}
#endif

// End of the chain: a backend that does not override this refuses font bytes, and so font files
// too.
bool PFontEngineBackend::openFont(const PByteArray&) { return false; }

bool PFontEngineBackend::openFont(const PString& path)
{
    if (path.isEmpty())
        return false;
    std::ifstream file(path.toStdString(), std::ios::binary);
    if (!file)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return false;
    return openFont(PByteArray(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

struct PFontEnginePrivate {
    PFontInfo font;
    std::unique_ptr<PFontEngineBackend> backend;
};

PFontEngine::PFontEngine() : d(new PFontEnginePrivate) {}

PFontEngine::~PFontEngine()
{
    // close acts only on an open font; the reset also drops a backend whose font failed to open.
    close();
    d->backend.reset();
}

bool PFontEngine::open(const PFontInfo& font)
{
    // An open engine is not switched to another font: the call succeeds for the same font and
    // otherwise answers false until close is called.
    if (isOpened())
        return d->font == font;
    if (font.name() == PString("default"))
        d->backend.reset(new PDefaultFontHelper);
    else
        d->backend.reset(new PFreeTypeHelper);
    d->backend->initialize();
    d->backend->openFont(font);
    d->font = font;
    // Success is read from the backend's state. After a failure isOpened stays false, so open may
    // be called again and replaces the backend.
    return d->backend->isInitialized() && d->backend->isFontOpened();
}

bool PFontEngine::isOpened() const
{
    return d->backend && d->backend->isInitialized() && d->backend->isFontOpened();
}

void PFontEngine::close()
{
    if (!isOpened())
        return;
    d->backend->close();
    d->backend->deinitialize();
    d->backend.reset();
}

PFontMetrics PFontEngine::getFontMetrics(unsigned int size) const
{
    return isOpened() ? d->backend->getFontMetrics(size) : PFontMetrics();
}

PGlyphMap PFontEngine::getGlyphs(const unsigned long& size, const PString& text) const
{
    if (!isOpened())
        return PGlyphMap();
    const player::vornstring units = text.toVornString();
    return d->backend->loadGlyphs(static_cast<unsigned int>(size), std::u16string(units.begin(), units.end()));
}

PGlyphMap PFontEngine::getGlyphs(const PFontInfo& font, unsigned int size, const PString& text, PFontMetrics* metrics)
{
    PGlyphMap result;
    const player::vornstring units = text.toVornString();
    // Each 16-bit unit is looked up once, however often it occurs: "ANNA" asks the cache for two
    // glyphs.
    const std::set<uint16_t> distinct(units.begin(), units.end());

    PFontMetrics m = PFontGlyphsCache::getFontMetrics(font, size);
    player::vornstring missing;
    for (uint16_t c : distinct) {
        // A glyph without an image counts as missing, so such a character is requested again on
        // the next call.
        PGlyph g = PFontGlyphsCache::getGlyph(font, size, c);
        // Copies, not moves: a moved-from image makes itself a fresh record.
        if (g.hasImage())
            result.emplace(c, g);
        else
            missing.push_back(c);
    }

    if (!missing.empty()) {
        // The second open can follow a failed first one on the same engine. If both fail, only the
        // cached glyphs are returned and *metrics is left untouched.
        PFontEngine engine;
        // A font that is not there, or will not open, is drawn with the built-in
        // one, cached under the name asked for so that metrics and glyphs agree.
        if (!engine.open(font) && !engine.open(PFontInfo::defaultFontInfo()))
            return result;
        // Replaces the cached metrics, so that they come from the font that renders the missing
        // glyphs.
        m = engine.getFontMetrics(size);
        PFontGlyphsCache::storeFontMetrics(font, size, m);
        PGlyphMap loaded = engine.getGlyphs(static_cast<unsigned long>(size), PString(missing));
        PFontGlyphsCache::storeGlyphs(font, size, loaded);
        // What was just rendered wins over what the cache gave.
        for (const auto& entry : result)
            loaded.emplace(entry.first, entry.second);
        // emplace skipped the keys already in loaded, so after the swap result holds the fresh
        // glyphs plus the cached ones they did not cover.
        result.swap(loaded);
        engine.close();
    }

    if (metrics)
        *metrics = m;
    return result;
}
