#ifndef PCODE16KRENDERER_H
#define PCODE16KRENDERER_H

#include "PBarcodeRenderer.h"

// Code 16K: one-module separators between the data rows.
class PCode16KRenderer : public PBarcodeRenderer {
public:
    PCode16KRenderer() = default;

    PImage render() override;
    unsigned int minWidth() const override;
    unsigned int minHeight() const override;
    bool canRenderType(int type) const override;
};

#endif
