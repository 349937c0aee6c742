#ifndef PDEFAULTFONTHELPER_H
#define PDEFAULTFONTHELPER_H

#include <memory>

#include "PFontEngine.h"

// The built-in bitmap font, compiled into the library (made at build time).
extern const unsigned char g_default_font_data[];
extern const unsigned long g_default_font_data_size;

const unsigned char* getDefaultFontData(unsigned long& size);

struct PDefaultFontHelperPrivate {
    bool opened = false;
};

// Serves the font "default" from the compiled-in glyph block.
class PDefaultFontHelper : public PFontEngineBackend {
public:
    PDefaultFontHelper();
    ~PDefaultFontHelper() override;

    bool initialize() override;
    bool deinitialize() override;
    bool isInitialized() const override;
    using PFontEngineBackend::openFont;
    bool openFont(const PFontInfo& font) override;
    bool isFontOpened() const override;
    void close() override;
    PFontMetrics getFontMetrics(unsigned int size) const override;
    PGlyphMap loadGlyphs(unsigned int size, const std::u16string& text) const override;

private:
    std::unique_ptr<PDefaultFontHelperPrivate> d;
};

#endif
