/*
 * Maps a barcode type number to a newly made renderer, which the caller owns through the returned
 * pointer.
 */
#include "PBarcodeRenderersFactory.h"

#include "P1DBarcodeRenderer.h"
#include "P2DBarcodeRenderer.h"
#include "PCode16KRenderer.h"
#include "PGSDatabarExtendedStackedRenderer.h"

std::unique_ptr<PAbstractBarcodeRenderer> PBarcodeRenderersFactory::getRenderer(int type)
{
    // The cast turns a negative type into a huge number, so the ranges below need no separate
    // check: -1 becomes 4294967295, matches none of them and reaches the last return.
    const unsigned int id = static_cast<unsigned int>(type);
    if (id <= 4 || (id >= 7 && id <= 15))
        return std::unique_ptr<PAbstractBarcodeRenderer>(new P1DBarcodeRenderer);
    if (id == 5)
        return std::unique_ptr<PAbstractBarcodeRenderer>(new PCode16KRenderer);
    if (id == 6 || id == 16 || (id >= 18 && id <= 24))
        return std::unique_ptr<PAbstractBarcodeRenderer>(new P2DBarcodeRenderer);
    if (id == 17)
        return std::unique_ptr<PAbstractBarcodeRenderer>(new PGSDatabarExtendedStackedRenderer);
    return std::unique_ptr<PAbstractBarcodeRenderer>(new PBarcodeRenderer);
}

std::unique_ptr<PAbstractBarcodeRenderer> PBarcodeRenderersFactory::getRenderer(const PString& /*name*/)
{
    return nullptr;
}
