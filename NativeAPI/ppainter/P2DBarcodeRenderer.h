#ifndef P2DBARCODERENDERER_H
#define P2DBARCODERENDERER_H

#include "PBarcodeRenderer.h"

// PDF417, QR Code and Data Matrix as module grids; QR Code may carry a logo.
class P2DBarcodeRenderer : public PBarcodeRenderer {
public:
    P2DBarcodeRenderer() = default;

    PImage render() override;
    unsigned int minWidth() const override;
    unsigned int minHeight() const override;
    bool canRenderType(int type) const override;
};

#endif
