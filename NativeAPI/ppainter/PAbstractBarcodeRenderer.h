#ifndef PABSTRACTBARCODERENDERER_H
#define PABSTRACTBARCODERENDERER_H

#include <cstdint>
#include <memory>

#include "PBarcode.h"
#include "PImage.h"
#include "PPropertyBag.h"
#include "PSize.h"

struct PAbstractBarcodeRendererPrivate {
    PBarcode barcode;
    PPropertyBag settings;
    uint32_t spacingToText = 1;
};

// Paints one generated barcode with one settings bag into a picture.
class PAbstractBarcodeRenderer {
public:
    PAbstractBarcodeRenderer();
    PAbstractBarcodeRenderer(const PAbstractBarcodeRenderer&) = delete;
    PAbstractBarcodeRenderer& operator=(const PAbstractBarcodeRenderer&) = delete;
    virtual ~PAbstractBarcodeRenderer();

    virtual PImage render() = 0;
    virtual unsigned int minWidth() const = 0;
    virtual unsigned int minHeight() const = 0;
    virtual bool canRenderType(int type) const;

    void setSettings(const PPropertyBag& settings);
    // Drops the share of the settings, for an owner about to rewrite its bag and set it again.
    void releaseSettings();
    PPropertyBag settings() const;
    void setBarcode(const PBarcode& barcode);
    PBarcode barcode() const;
    PSize<unsigned int> minSize() const;
    void setSpacingToText(unsigned int spacing);
    unsigned int spacingToText() const;

private:
    std::unique_ptr<PAbstractBarcodeRendererPrivate> d;
};

#endif
