#ifndef PFONTENGINE_H
#define PFONTENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "PByteArray.h"
#include "PFontInfo.h"
#include "PFontMetrics.h"
#include "PGlyph.h"

typedef std::unordered_map<uint16_t, PGlyph> PGlyphMap;

// A renderer of one font at a time.
class PFontEngineBackend {
public:
    virtual ~PFontEngineBackend() = default;
    virtual bool initialize() = 0;
    virtual bool deinitialize() = 0;
    virtual bool isInitialized() const = 0;
    virtual bool openFont(const PFont& font);
    virtual bool openFont(const PFontInfo& font);
    virtual bool openFont(const PByteArray& bytes);
    virtual bool openFont(const PString& path);
    virtual bool isFontOpened() const = 0;
    virtual void close() = 0;
    virtual PFontMetrics getFontMetrics(unsigned int size) const = 0;
    virtual PGlyphMap loadGlyphs(unsigned int size, const std::u16string& text) const = 0;
};

struct PFontEnginePrivate;

// Turns characters into glyphs, through the glyph cache first.
class PFontEngine {
public:
    PFontEngine();
    PFontEngine(const PFontEngine&) = delete;
    PFontEngine& operator=(const PFontEngine&) = delete;
    virtual ~PFontEngine();

    bool open(const PFontInfo& font);
    bool isOpened() const;
    void close();
    PFontMetrics getFontMetrics(unsigned int size) const;
    PGlyphMap getGlyphs(const unsigned long& size, const PString& text) const;

    // The glyphs of every distinct character of text, rendering and caching the
    // missing ones. A font that cannot be opened is served by the built-in font.
    static PGlyphMap getGlyphs(const PFontInfo& font, unsigned int size, const PString& text, PFontMetrics* metrics);

private:
    std::unique_ptr<PFontEnginePrivate> d;
};

#endif
