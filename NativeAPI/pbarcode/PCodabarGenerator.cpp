/*
 * Checks a Codabar value and joins its character patterns into a one-row barcode. onChange takes
 * over a new value and replaces the whole private state, which drops the earlier verdict and
 * barcode. The const methods fill those caches on first use through the pointer, so they do write
 * to shared state.
 */
#include "PCodabarGenerator.h"

#include <cstring>

#include "PBarcodeTables.h"

struct PCodabarGeneratorPrivate {
    int validity = -1;  // -1 not checked, 0 invalid, 1 valid
    PString text;
    std::string utf8;
    PBarcode barcode;
    PString value;
};

namespace {

const char s_codabarOrder[] = "0123456789-$:/.+ABCD";

bool isStartStop(char c) { return c >= 'A' && c <= 'D'; }

// strchr also finds the terminator, so U+0000 is ruled out first.
bool isData(char c) { return (c >= '0' && c <= '9') || (c != '\0' && std::strchr("$+-./:", c) != nullptr); }

const std::string& codabarPattern(char c)
{
    // A null character is excluded because strchr would find the terminator at position 20, one
    // past the table's last entry.
    const char* at = c ? std::strchr(s_codabarOrder, c) : nullptr;
    return at ? g_codabarTable[at - s_codabarOrder] : g_dull_string;
}

} // namespace

PCodabarGenerator::PCodabarGenerator() : PAbstractBarcodeGenerator(13), d(new PCodabarGeneratorPrivate) {}

PCodabarGenerator::~PCodabarGenerator() = default;

void PCodabarGenerator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PCodabarGeneratorPrivate();
    d->value = value;
    d->utf8 = value.toStdString();
}

bool PCodabarGenerator::isValid() const
{
    if (d->validity < 0) {
        const std::string& v = d->utf8;
        bool ok = v.size() >= 2 && isStartStop(v.front()) && isStartStop(v.back());
        // Only the characters between the two letters are checked, so "AB" passes with no data,
        // while a lone "A" fails the length test.
        for (std::size_t i = 1; ok && i + 1 < v.size(); ++i)
            ok = isData(v[i]);
        d->validity = ok ? 1 : 0;
    }
    return d->validity == 1;
}

bool PCodabarGenerator::codeIsRaw() const { return isValid(); }

PString PCodabarGenerator::codeCS() const { return PString(); }

PString PCodabarGenerator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->value;
    return d->text;
}

PBarcode PCodabarGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    std::string modules;
    for (std::size_t i = 0; i < d->utf8.size(); ++i) {
        // A one-module gap goes between characters, not before the first: "A1B" gives 10 + 1 + 9 +
        // 1 + 10 = 31 modules.
        if (i != 0)
            modules += '0';
        modules += codabarPattern(d->utf8[i]);
    }
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
