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

// Shared rules of the 2 of 5 generators, caching in their record.

// Mod-10 check digit of a value of two digits or more, cached.
PString standard2of5CS(PStandard2of5GeneratorPrivate& d);
// The value, with the check digit appended when it has an odd length.
PString standard2of5Text(PStandard2of5GeneratorPrivate& d);

// Valid once `cs` finds the value a check digit; asked only the first time.
template <class CheckDigit>
bool cachedValidity(PStandard2of5GeneratorPrivate& d, CheckDigit cs)
{
    if (d.validity < 0) {
        d.validity = 0;
        if (cs().size() != 0)
            d.validity = 1;
    }
    return d.validity == 1;
}

#endif
