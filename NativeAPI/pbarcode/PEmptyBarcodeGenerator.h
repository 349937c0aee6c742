#ifndef PEMPTYBARCODEGENERATOR_H
#define PEMPTYBARCODEGENERATOR_H

#include "PAbstractBarcodeGenerator.h"

// Stands in for an unknown type id: never valid, always an empty barcode.
class PEmptyBarcodeGenerator : public PAbstractBarcodeGenerator {
public:
    PEmptyBarcodeGenerator();
    PBarcode generate() const override;
};

#endif
