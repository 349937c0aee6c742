/*
 * Encodes 7-bit ASCII as Code 93 by turning each byte into one or two numeric values, adding two
 * check values and looking up a pattern for each. A new value enters the record through onChange,
 * which clears the cached results; isValid and generate both rely on code93TranslateSymbol, so
 * what passes the check can also be encoded.
 */
#include "PCode93Generator.h"

#include <vector>

#include "PBarcodeTables.h"
#include "PCode39ExGenerator.h"
#include "PCodeXGeneratorPrivate.h"

namespace {

const unsigned int kStart = 47;
const unsigned int kStop = 48;

// Code 93 value of a digit, letter, '-', '.' or space; -1 for other characters.
int code93Value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    switch (c) {
    case '-': return 36;
    case '.': return 37;
    case ' ': return 38;
    default: return -1;
    }
}

// Weighted sum mod 47 with weights 1..maxWeight from the right, cycling.
unsigned int code93Check(const std::vector<unsigned int>& values, unsigned int maxWeight)
{
    unsigned int sum = 0;
    unsigned int weight = 1;
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        sum += *it * weight;
        weight = weight == maxWeight ? 1 : weight + 1;
    }
    return sum % 47;
}

} // namespace

// Tries the direct value first, then the Code 39 full-ASCII pair, whose first character picks one
// of the shift values 43 to 46. 'A' gives 10 alone; 'a' is "+A" and gives 46, 10; '$' is "/D" and
// gives 45, 13.
int code93TranslateSymbol(unsigned char symbol, unsigned int values[2])
{
    const int single = code93Value(static_cast<char>(symbol));
    if (single >= 0) {
        values[0] = static_cast<unsigned int>(single);
        return 1;
    }
    const char* chars = code39FullAscii(symbol);
    if (!chars || !chars[1])
        return 0;
    switch (chars[0]) {
    case '$': values[0] = 43; break;
    case '%': values[0] = 44; break;
    case '/': values[0] = 45; break;
    default: values[0] = 46; break; // '+'
    }
    // The second character of each pair in the table is a letter, so the value is 10 to 35 and
    // never -1.
    values[1] = static_cast<unsigned int>(code93Value(chars[1]));
    return 2;
}

PCode93Generator::PCode93Generator() : PAbstractBarcodeGenerator(10), d(new PCodeXGeneratorPrivate) {}

PCode93Generator::~PCode93Generator() = default;

void PCode93Generator::onChange()
{
    PString value = codeValueSetting();
    if (!sameCodeValue(d->value, value))
        d->take(value, value.toStdString());
}

bool PCode93Generator::isValid() const
{
    // Characters outside 7-bit ASCII have no Code 93 form; dropping them would lose data.
    return cachedByteValidity(*d, [](char c) {
        unsigned int values[2];
        return code93TranslateSymbol(static_cast<unsigned char>(c), values) > 0;
    });
}

bool PCode93Generator::codeIsRaw() const { return isValid(); }

PString PCode93Generator::codeCS() const { return PString(); }

PString PCode93Generator::codeText() const { return isValid() ? d->value : PString(); }

PBarcode PCode93Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    std::vector<unsigned int> list;
    for (char c : d->utf8) {
        unsigned int values[2];
        const int count = code93TranslateSymbol(static_cast<unsigned char>(c), values);
        list.insert(list.end(), values, values + count);
    }
    // The order matters, because the second check also covers the first. For "A" the list is 10;
    // the first check is 10 * 1 = 10, the second 10 * 1 + 10 * 2 = 30.
    list.push_back(code93Check(list, 20));
    list.push_back(code93Check(list, 15));
    std::string modules = g_code93Table[kStart];
    for (unsigned int v : list)
        modules += g_code93Table[v];
    modules += g_code93Table[kStop];
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
