#ifndef PBARCODERENDERER_H
#define PBARCODERENDERER_H

#include <cstdint>

#include "PAbstractBarcodeRenderer.h"
#include "PString.h"
#include "PTransform.h"

class PPainter;

// The common gate, error picture and placement of every renderer; on its own it
// paints nothing but the "invalid barcode" picture.
class PBarcodeRenderer : public PAbstractBarcodeRenderer {
public:
    PBarcodeRenderer() = default;

    PImage render() override;
    unsigned int minWidth() const override;
    unsigned int minHeight() const override;
    // Fills *errorImage (when given) with the error picture and answers false when
    // the barcode or the canvas size does not fit this renderer.
    virtual bool canRender(PImage* errorImage) const;

    PImage getErrorImage(int code, const PString& message) const;

protected:
    // Half-size shift, rotation by angle degrees, then the move to (cx, cy).
    static PTransform<double> placementTransform(unsigned int sw, unsigned int sh, int angle, double cx,
                                                 double cy);
    // The placement for pixels mapped one by one (glyphs, logos), so that they land where a
    // rectangle over the same cells lands under quarter turns.
    static PTransform<double> pixelTransform(const PTransform<double>& placement);
    static bool isQuarterTurn(int angle) { return angle == 90 || angle == 270; }
    // The canvas every renderer paints on; transparent ones are 32-bit.
    static PImage makeCanvas(unsigned int width, unsigned int height, bool transparent, bool forceRgba = false);

    // What the renderers with a text line read from the settings, and the frame they derive.
    struct TextedLayout {
        PBarcode code;
        PPropertyBag bag;
        unsigned int width = 0; // canvas sides, trimmed when asked to
        unsigned int height = 0;
        int angle = 0;
        int codeType = 0;
        PString fontName;
        unsigned int fontSize = 0;
        unsigned int fontHeight = 0;
        bool textVisible = false;
        unsigned int textAlign = 0;
        bool transparent = false;
        PString text;
        unsigned int spacing = 0;
        unsigned int textHeight = 0; // zero when the text is hidden or empty
        bool swapped = false;
        unsigned int fw = 0; // frame sides in symbol orientation
        unsigned int fh = 0;
        unsigned int bw = 0; // symbol size in modules
        unsigned int bh = 0;
        unsigned int barsHeight = 0; // what the text line leaves of fh
        unsigned int module = 0;
    };
    TextedLayout textedLayout() const;
    // The text line, when visible; ITF-14 text spans the whole frame width.
    static void drawTextLine(PPainter& painter, const TextedLayout& layout, int textTop, unsigned int symbolWidth,
                             int32_t placeholderWidth);
    // 1.5 times `size`, truncated; a huge font size stops at the largest int32_t.
    static int32_t placeholderWidthFor(uint32_t size);
    // Dark modules of one symbol row, each module x rowHeight pixels, from the top y; runs
    // of dark modules are painted as one rectangle where that gives the same pixels.
    static void drawModuleRow(PPainter& painter, const unsigned char* row, unsigned int bw, unsigned int module, int y,
                              unsigned int rowHeight);
    // Module count across; zero for an invalid barcode.
    unsigned int codeWidth() const;
    // Module rows plus the text line when it is shown; zero for an invalid barcode.
    unsigned int codeHeightWithText() const;
};

// Height of a text line (ascender minus descender) as the glyph cache knows it.
uint32_t getFontHeight(const PString& fontName, uint32_t size);

#endif
