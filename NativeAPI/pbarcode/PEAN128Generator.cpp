/*
 * Encodes a GS1-128 value as one row of Code 128 modules. onChange turns the setting into UTF-8
 * and then into the raw GS1 string; codeText filters that string into readable text, and isValid
 * accepts a value only if such text exists. generate passes the raw string, not the text, through
 * the Code 128 symbol values to the pattern. Text and barcode are built on first request and kept
 * in the shared private state until the input changes.
 */
#include "PEAN128Generator.h"

#include <vector>

#include "GS1.h"
#include "PCode128Generator.h"

PEAN128Generator::PEAN128Generator() : PAbstractBarcodeGenerator(2), d(new PEANGeneratorPrivate) {}

PEAN128Generator::~PEAN128Generator() = default;

void PEAN128Generator::onChange()
{
    const PString value = codeValueSetting();
    std::string utf8 = value.toStdString();
    static const PString kInputDataType("InputDataType");
    const int inputDataType = settings().value(kInputDataType, PVariant()).toInt();
    // Input that already starts with FNC1 is left alone, so the mark is not doubled; an empty
    // value becomes FNC1 alone.
    if (inputDataType != 0 && (utf8.empty() || static_cast<unsigned char>(utf8[0]) != GS1_FNC1))
        utf8.insert(utf8.begin(), static_cast<char>(GS1_FNC1));
    // "InputDataType" changes what is encoded, so the same value under another input form is new.
    if (sameCodeValue(d->code, value) && utf8 == d->utf8)
        return;
    d->reset();
    d->code = value;
    d->utf8 = utf8;
    d->raw = text2gs1raw(d->utf8, nullptr);
}

PString PEAN128Generator::codeText() const
{
    if (d->text.size() != 0)
        return d->text;
    // Printable ASCII only, so the units are the bytes themselves.
    std::vector<unsigned short> printable;
    printable.reserve(d->raw.size());
    for (unsigned char c : d->raw) {
        // A non-ASCII byte other than FNC1 empties the whole text, which also makes the value
        // invalid. FNC1, control characters and 0x7F are merely left out of it.
        if (c >= 0x80 && c != GS1_FNC1)
            return PString();
        if (c >= 0x20 && c < 0x7F)
            printable.push_back(c);
    }
    if (!printable.empty())
        d->text = PString(printable.data(), static_cast<unsigned long>(printable.size()));
    return d->text;
}

// A value made only of FNC1 or control characters has no printable text and is therefore refused.
bool PEAN128Generator::isValid() const { return !d->utf8.empty() && codeText().size() != 0; }

bool PEAN128Generator::codeIsRaw() const { return isValid(); }

PString PEAN128Generator::codeCS() const { return PString(); }

PBarcode PEAN128Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    if (d->raw.empty())
        return PBarcode();
    const PByteArray pattern = code128PatternBytes(code128SymbolValues(d->raw, true));
    if (pattern.size() == 0)
        return PBarcode();
    d->barcode = makeBarcode(pattern, static_cast<unsigned int>(pattern.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
