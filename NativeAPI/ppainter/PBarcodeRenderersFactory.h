#ifndef PBARCODERENDERERSFACTORY_H
#define PBARCODERENDERERSFACTORY_H

#include <memory>

#include "PAbstractBarcodeRenderer.h"
#include "PString.h"

class PBarcodeRenderersFactory {
public:
    // Never empty: ids outside 0..24 get the plain renderer, which paints only its error picture.
    static std::unique_ptr<PAbstractBarcodeRenderer> getRenderer(int type);
    // No renderer is known by name.
    static std::unique_ptr<PAbstractBarcodeRenderer> getRenderer(const PString& name);
};

#endif
