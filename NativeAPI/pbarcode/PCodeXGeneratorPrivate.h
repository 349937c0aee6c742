#ifndef PCODEXGENERATORPRIVATE_H
#define PCODEXGENERATORPRIVATE_H

#include <string>
#include <utility>

#include "PBarcode.h"
#include "PString.h"

// Record of the Code 39, Code 39 Extended and Code 93 generators.
struct PCodeXGeneratorPrivate {
    int validity = -1;  // -1 not checked, 0 invalid, 1 valid
    std::string utf8;   // upper-cased for Code 39
    PBarcode barcode;
    PString value;

    // Back to a new record's state; an empty value is kept rather than made anew.
    void reset()
    {
        validity = -1;
        utf8.clear();
        barcode = PBarcode();
        if (!value.isEmpty())
            value = PString();
    }

    // A new "CodeValue": a fresh record holding it and the bytes to encode.
    void take(const PString& fresh, std::string bytes)
    {
        reset();
        value = fresh;
        utf8 = std::move(bytes);
    }
};

// Valid when the value is not empty and `accepts` takes each of its bytes; checked only once.
template <class Accepts>
bool cachedByteValidity(PCodeXGeneratorPrivate& d, Accepts accepts)
{
    if (d.validity < 0) {
        bool ok = !d.utf8.empty();
        for (char c : d.utf8)
            ok = ok && accepts(c);
        d.validity = ok ? 1 : 0;
    }
    return d.validity == 1;
}

// Code 39 modules of characters of its set: start, each character and a narrow gap, stop.
std::string code39Modules(const std::string& symbols);

#endif
