#ifndef PFREETYPEHELPER_H
#define PFREETYPEHELPER_H

#include <memory>

#include "PError.h"
#include "PFontEngine.h"

struct PFreeTypeHelperPrivate;

// Renders TrueType fonts through FreeType, from the font's bytes in memory.
class PFreeTypeHelper : public PFontEngineBackend {
public:
    PFreeTypeHelper();
    PFreeTypeHelper(const PFreeTypeHelper&) = delete;
    PFreeTypeHelper& operator=(const PFreeTypeHelper&) = delete;
    ~PFreeTypeHelper() override;

    bool initialize() override;
    bool deinitialize() override;
    bool isInitialized() const override;
    using PFontEngineBackend::openFont;
    bool openFont(const PByteArray& bytes) override;
    bool isFontOpened() const override;
    void close() override;
    PFontMetrics getFontMetrics(unsigned int size) const override;
    PGlyphMap loadGlyphs(unsigned int size, const std::u16string& text) const override;

    // The last error formed (code 0 when none); errors are not passed on otherwise.
    PError lastError() const;
    int lastFreeTypeError() const;

private:
    std::unique_ptr<PFreeTypeHelperPrivate> d;
};

#endif
