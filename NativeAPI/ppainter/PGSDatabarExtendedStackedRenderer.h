#ifndef PGSDATABAREXTENDEDSTACKEDRENDERER_H
#define PGSDATABAREXTENDEDSTACKEDRENDERER_H

#include "PBarcodeRenderer.h"

// GS1 DataBar Expanded Stacked: row kinds come from the barcode's "RSPattern".
class PGSDatabarExtendedStackedRenderer : public PBarcodeRenderer {
public:
    PGSDatabarExtendedStackedRenderer() = default;

    PImage render() override;
    unsigned int minWidth() const override;
    unsigned int minHeight() const override;
    bool canRenderType(int type) const override;
};

#endif
