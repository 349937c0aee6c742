#ifndef P1DBARCODERENDERER_H
#define P1DBARCODERENDERER_H

#include "PBarcodeRenderer.h"

// Linear symbols: rows of bars, the text line and the ITF-14 bearer frame.
class P1DBarcodeRenderer : public PBarcodeRenderer {
public:
    P1DBarcodeRenderer() = default;

    PImage render() override;
    unsigned int minWidth() const override;
    unsigned int minHeight() const override;
    bool canRenderType(int type) const override;
};

#endif
