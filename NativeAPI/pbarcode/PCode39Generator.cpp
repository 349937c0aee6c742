/*
 * Encodes a value as Code 39 by joining the pattern of each character between a start and a stop.
 * The upper-cased bytes enter the record in onChange; isValid checks them once, and generate
 * builds the barcode and caches it there until the value changes.
 */
#include "PCode39Generator.h"

#include <cstring>

#include "PBarcodeTables.h"
#include "PCodeXGeneratorPrivate.h"
#include "pconversion.h"

namespace {
// A character's position is its index in g_aszCode39Table, so both must keep the same order: 'A'
// is 13, '*' is 42.
const char s_code39Order[] = "-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+";
const std::size_t kStartStop = 42; // '*'
}

const std::string& code39GetCodeForSymbol(char symbol)
{
    // For a zero byte strchr would find the terminator and give index 44, one past the last
    // character.
    const char* at = symbol ? std::strchr(s_code39Order, symbol) : nullptr;
    return at ? g_aszCode39Table[at - s_code39Order] : g_dull_string;
}

std::string code39Modules(const std::string& symbols)
{
    std::string modules = g_aszCode39Table[kStartStop] + "0";
    for (char c : symbols)
        modules += code39GetCodeForSymbol(c) + "0";
    modules += g_aszCode39Table[kStartStop];
    return modules;
}

PCode39Generator::PCode39Generator() : PAbstractBarcodeGenerator(3), d(new PCodeXGeneratorPrivate) {}

PCode39Generator::~PCode39Generator() = default;

void PCode39Generator::onChange()
{
    PString value = codeValueSetting();
    // Only the bytes are upper-cased: "abc" is encoded as "ABC" while codeText still gives "abc".
    if (!sameCodeValue(d->value, value))
        d->take(value, player::toupper(value.toStdString()));
}

bool PCode39Generator::isValid() const
{
    // '*' is the start/stop character: inside the data a reader would end the symbol there.
    return cachedByteValidity(*d, [](char c) { return c != '*' && !code39GetCodeForSymbol(c).empty(); });
}

bool PCode39Generator::codeIsRaw() const { return isValid(); }

PString PCode39Generator::codeCS() const { return PString(); }

PString PCode39Generator::codeText() const { return isValid() ? d->value : PString(); }

PBarcode PCode39Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string modules = code39Modules(d->utf8);
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
