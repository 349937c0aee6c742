#ifndef PBARCODERENDERER_H
#define PBARCODERENDERER_H

#include <cstdint>

#include "PAbstractBarcodeRenderer.h"
#include "PString.h"
#include "PTransform.h"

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
    static bool isQuarterTurn(int angle) { return angle == 90 || angle == 270; }
    // The canvas every renderer paints on; transparent ones are 32-bit.
    static PImage makeCanvas(unsigned int width, unsigned int height, bool transparent, bool forceRgba = false);
};

// Height of a text line (ascender minus descender) as the glyph cache knows it.
uint32_t getFontHeight(const PString& fontName, uint32_t size);

#endif
