#ifndef PCODEXGENERATORPRIVATE_H
#define PCODEXGENERATORPRIVATE_H

#include <string>

#include "PBarcode.h"
#include "PString.h"

// Record of the Code 39, Code 39 Extended and Code 93 generators.
struct PCodeXGeneratorPrivate {
    int validity = -1;  // -1 not checked, 0 invalid, 1 valid
    std::string utf8;   // upper-cased for Code 39
    PBarcode barcode;
    PString value;
};

#endif
