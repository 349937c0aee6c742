/*
 * Keeps the barcode, the settings and the text spacing that a concrete renderer reads back while
 * it paints, so both must be set before rendering.
 */
#include "PAbstractBarcodeRenderer.h"

PAbstractBarcodeRenderer::PAbstractBarcodeRenderer() : d(new PAbstractBarcodeRendererPrivate) {}

PAbstractBarcodeRenderer::~PAbstractBarcodeRenderer() = default;

// No type is accepted until a subclass names its own.
bool PAbstractBarcodeRenderer::canRenderType(int /*type*/) const
{
    return false;
}

void PAbstractBarcodeRenderer::setSettings(const PPropertyBag& settings)
{
    d->settings = settings;
}

void PAbstractBarcodeRenderer::releaseSettings()
{
    d->settings.release();
}

PPropertyBag PAbstractBarcodeRenderer::settings() const
{
    return d->settings;
}

void PAbstractBarcodeRenderer::setBarcode(const PBarcode& barcode)
{
    d->barcode = barcode;
}

PBarcode PAbstractBarcodeRenderer::barcode() const
{
    return d->barcode;
}

// Calls the subclass's virtual minima, so the answer follows the barcode and settings held at that
// moment.
PSize<unsigned int> PAbstractBarcodeRenderer::minSize() const
{
    return PSize<unsigned int>(minWidth(), minHeight());
}

void PAbstractBarcodeRenderer::setSpacingToText(unsigned int spacing)
{
    d->spacingToText = spacing;
}

unsigned int PAbstractBarcodeRenderer::spacingToText() const
{
    return d->spacingToText;
}
