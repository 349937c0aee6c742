#ifndef PEANGENERATORPRIVATE_H
#define PEANGENERATORPRIVATE_H

#include <string>

#include "PBarcode.h"
#include "PString.h"

// Record of the EAN/UPC generators and of GS1-128; every cache empty until first use.
struct PEANGeneratorPrivate {
    PString cs;        // check digit
    PString text;      // display text
    std::string utf8;  // the value in UTF-8: all checks work on it
    std::string raw;   // GS1-128 only
    PBarcode barcode;
    PString code;      // the value as read from "CodeValue"
};

#endif
