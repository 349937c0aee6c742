/*
 * Turns 7-bit ASCII text into a Code 39 barcode by writing each byte as one or two Code 39
 * characters. A new value goes into the record through onChange, which drops the cached validity
 * and barcode. The const methods then fill that record on demand: isValid checks the bytes once,
 * and generate expands them, passes the characters to code39Modules and keeps the barcode for
 * later calls.
 */
#include "PCode39ExGenerator.h"

#include "PCode39Generator.h"
#include "PCodeXGeneratorPrivate.h"

namespace {

// Code 39 full-ASCII table, by byte.
const char* const s_fullAscii[128] = {
    "%U", "$A", "$B", "$C", "$D", "$E", "$F", "$G", // 0
    "$H", "$I", "$J", "$K", "$L", "$M", "$N", "$O", // 8
    "$P", "$Q", "$R", "$S", "$T", "$U", "$V", "$W", // 16
    "$X", "$Y", "$Z", "%A", "%B", "%C", "%D", "%E", // 24
    " ",  "/A", "/B", "/C", "/D", "/E", "/F", "/G", // 32
    "/H", "/I", "/J", "/K", "/L", "-",  ".",  "/O", // 40
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  // 48
    "8",  "9",  "/Z", "%F", "%G", "%H", "%I", "%J", // 56
    "%V", "A",  "B",  "C",  "D",  "E",  "F",  "G",  // 64
    "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",  // 72
    "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  // 80
    "X",  "Y",  "Z",  "%K", "%L", "%M", "%N", "%O", // 88
    "%W", "+A", "+B", "+C", "+D", "+E", "+F", "+G", // 96
    "+H", "+I", "+J", "+K", "+L", "+M", "+N", "+O", // 104
    "+P", "+Q", "+R", "+S", "+T", "+U", "+V", "+W", // 112
    "+X", "+Y", "+Z", "%P", "%Q", "%R", "%S", "%T", // 120
};

} // namespace

// The bound matches the table size, so a byte above 127 gives null instead of reading past the
// end.
const char* code39FullAscii(unsigned char symbol)
{
    return symbol < 128 ? s_fullAscii[symbol] : nullptr;
}

std::string code39ExGetCodeForSymbol(unsigned char symbol)
{
    const char* chars = code39FullAscii(symbol);
    if (!chars)
        return std::string();
    std::string modules = code39GetCodeForSymbol(chars[0]);
    // The gap stands only between two characters: 'a' (97) is "+A", so it gives the pattern of
    // '+', one "0" and the pattern of 'A'.
    if (chars[1])
        modules += "0" + code39GetCodeForSymbol(chars[1]);
    return modules;
}

PCode39ExGenerator::PCode39ExGenerator() : PAbstractBarcodeGenerator(9), d(new PCodeXGeneratorPrivate) {}

PCode39ExGenerator::~PCode39ExGenerator() = default;

void PCode39ExGenerator::onChange()
{
    PString value = codeValueSetting();
    // The bytes keep their case, since 'a' and 'A' map to different characters.
    if (!sameCodeValue(d->value, value))
        d->take(value, value.toStdString());
}

bool PCode39ExGenerator::isValid() const
{
    // Characters outside 7-bit ASCII have no Code 39 form; dropping them would lose data.
    return cachedByteValidity(*d, [](char c) { return code39FullAscii(static_cast<unsigned char>(c)) != nullptr; });
}

bool PCode39ExGenerator::codeIsRaw() const { return isValid(); }

PString PCode39ExGenerator::codeCS() const { return PString(); }

PString PCode39ExGenerator::codeText() const { return isValid() ? d->value : PString(); }

PBarcode PCode39ExGenerator::generate() const
{
    // This must come first: it rules out the null that code39FullAscii gives above 127, which must
    // not be appended to a string.
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // Each byte as its one or two Code 39 characters.
    std::string symbols;
    for (char c : d->utf8)
        symbols += code39FullAscii(static_cast<unsigned char>(c));
    const std::string modules = code39Modules(symbols);
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
