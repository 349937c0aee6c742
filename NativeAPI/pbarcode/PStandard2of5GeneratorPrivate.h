#ifndef PSTANDARD2OF5GENERATORPRIVATE_H
#define PSTANDARD2OF5GENERATORPRIVATE_H

#include <string>

#include "PBarcode.h"
#include "PString.h"

// Record of the 2 of 5 generators.
struct PStandard2of5GeneratorPrivate {
    int validity = -1;  // -1 not checked, 0 invalid, 1 valid
    PString cs;
    PString text;
    std::string utf8;
    PBarcode barcode;
    PString value;
};

#endif
