#ifndef PBARCODEGENERATORSFACTORY_H
#define PBARCODEGENERATORSFACTORY_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"
#include "PString.h"

class PBarcodeGeneratorsFactory {
public:
    // A new generator for the type id, never null; unknown ids give the empty generator.
    static std::unique_ptr<PAbstractBarcodeGenerator> getGenerator(int type);
    // Lookup by name is not supported: always an empty pointer.
    static std::unique_ptr<PAbstractBarcodeGenerator> getGenerator(const PString& key);
};

#endif
