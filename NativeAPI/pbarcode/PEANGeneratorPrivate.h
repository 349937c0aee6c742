#ifndef PEANGENERATORPRIVATE_H
#define PEANGENERATORPRIVATE_H

#include <cstddef>
#include <string>

#include "PAbstractBarcodeGenerator.h"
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
    // EAN-8 and EAN-13: the check digit of the data digits once computed, '\0' when the value
    // has none (see eanCheckDigit).
    char check = 0;
    bool checkKnown = false;

    // Back to a new record's state. Emptied texts share one empty text: a new one would cost
    // an allocation each.
    void reset()
    {
        static const PString empty;
        if (!cs.isEmpty())
            cs = empty;
        if (!text.isEmpty())
            text = empty;
        utf8.clear();
        raw.clear();
        barcode = PBarcode();
        if (!code.isEmpty())
            code = empty;
        check = 0;
        checkKnown = false;
    }

    // A new "CodeValue": a fresh record holding it.
    void take(const PString& value)
    {
        reset();
        code = value;
        assignUtf8(utf8, value);
    }

};

// EAN-8 and EAN-13: `digits` data digits (7 or 12), alone or followed by their check digit.

// Check digit of the data digits, cached; empty unless the value has one of the two lengths
// and digits where the data goes.
const PString& eanCheckDigit(PEANGeneratorPrivate& d, std::size_t digits);
// The check digit to show: none for a full-length value whose own check digit is wrong.
PString eanCS(PEANGeneratorPrivate& d, std::size_t digits);
// True when the value ends with its correct check digit.
bool eanIsRaw(PEANGeneratorPrivate& d, std::size_t digits);
// True for the data digits alone, or followed by their correct check digit.
bool eanIsValid(PEANGeneratorPrivate& d, std::size_t digits);
// Display text of a valid value, cached: the check digit is appended when the value has none.
PString eanText(PEANGeneratorPrivate& d, std::size_t digits);

// EAN-13 with an add-on of two or five digits: thirteen digits ending in their check digit,
// then the add-on. Shared by both add-on generators.

// Check digit of the first twelve digits, cached; none until the value has its full length.
PString ean13AddonCS(PEANGeneratorPrivate& d, std::size_t addonDigits);
// True when the thirteenth digit is `cs` and the add-on is digits.
bool ean13AddonIsRaw(const PEANGeneratorPrivate& d, const PString& cs, std::size_t addonDigits);
// True when the value has its full length and is digits throughout.
bool ean13AddonIsDigits(const PEANGeneratorPrivate& d, std::size_t addonDigits);
// Modules of the main symbol followed by those of the add-on.
std::string ean13AddonModules(const std::string& digits);

#endif
