/*
 * Passes type id -1 to the base and yields default-constructed barcodes.
 */
#include "PEmptyBarcodeGenerator.h"

PEmptyBarcodeGenerator::PEmptyBarcodeGenerator() : PAbstractBarcodeGenerator(-1) {}

PBarcode PEmptyBarcodeGenerator::generate() const { return PBarcode(); }
