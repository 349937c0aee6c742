/*
 * Computes EAN check digits and draws the EAN-13 main symbol and its add-ons as strings of '0' and
 * '1'. The ean helpers take the number of digits before the check digit, so one set of rules
 * serves different EAN lengths; the ean13Addon helpers do the same for add-on lengths. They share
 * a private state in which eanCheckDigit runs once per value and the others read its result.
 * PEAN13Generator binds these helpers to 12 digits and writes its modules straight into a byte
 * array.
 */
#include "PEAN13Generator.h"

#include <algorithm>
#include <cstring>

#include "PBarcodeCheckDigits.h"
#include "PBarcodeTables.h"
#include "PEANGeneratorPrivate.h"

std::string getEan13CS(const std::string& value)
{
    if ((value.size() != 12 && value.size() != 13) || !player::allDecimalDigits(value, 0, 12))
        return std::string();
    return std::string(1, player::mod10CheckDigit(value.substr(0, 12)));
}

namespace {

// The seven-module patterns of the three number sets, eight bytes a pattern so that one
// move writes one: the eighth byte is overwritten by what follows it.
struct EanDigitPatterns {
    char sets[3][10][8];  // left odd, left even, right
    EanDigitPatterns()
    {
        const std::string* tables[3] = {g_aszEAN8TableLeftOdd, g_aszEAN8TableLeftEven, g_aszEAN8TableRightAny};
        for (int set = 0; set < 3; ++set)
            for (int digit = 0; digit < 10; ++digit) {
                // The eighth byte is filled too, because each eight-byte move reads it.
                std::memset(sets[set][digit], '0', 8);
                std::memcpy(sets[set][digit], tables[set][digit].data(), 7);
            }
    }
};

// The 95 modules of the main symbol of thirteen digits written into `out`: fixed layout, so no
// string grows.
void writeEan13Modules(const char* digits, char* out)
{
    // Built once, on the first call, and shared by later ones.
    static const EanDigitPatterns patterns;
    // The leading digit is not drawn: it picks the number sets of digits 3 to 7.
    const unsigned char* parity = g_EAN13ABParity[digits[0] - '0'];
    // Every EAN digit pattern is seven modules wide; each write is followed by another.
    auto putDigit = [&out](const char* pattern) {
        std::memcpy(out, pattern, 8);
        out += 7;
    };
    // The layout is 3 guard modules, 6 x 7 for the left half, 5 in the centre, 6 x 7 for the right
    // half and 3 at the end: 95.
    std::memcpy(out, "101", 3);
    out += 3;
    // The second digit takes the odd set whatever the leading digit is; only the five after it
    // follow the parity row.
    putDigit(patterns.sets[0][digits[1] - '0']);
    for (int i = 2; i < 7; ++i)
        putDigit(patterns.sets[parity[i - 2] ? 1 : 0][digits[i] - '0']);
    std::memcpy(out, "01010", 5);
    out += 5;
    for (int i = 7; i < 13; ++i)
        putDigit(patterns.sets[2][digits[i] - '0']);
    // This guard also overwrites the spare byte of the last digit, so nothing is written beyond
    // module 95.
    std::memcpy(out, "101", 3);
}

} // namespace

std::string ean13Modules(const std::string& digits)
{
    // The caller must supply at least 13 digits; neither length nor content is checked here.
    std::string modules(95, '0');
    writeEan13Modules(digits.data(), &modules[0]);
    return modules;
}

std::string eanAddonModules(const std::string& digits)
{
    unsigned char sets[5] = {0, 0, 0, 0, 0};
    if (digits.size() == 2) {
        // The add-on's value modulo 4 picks the number sets: 53 leaves 1, so the 5 is drawn from
        // the odd set and the 3 from the even one.
        const int v = (digits[0] - '0') * 10 + (digits[1] - '0');
        sets[0] = (v % 4 == 2 || v % 4 == 3) ? 1 : 0;
        sets[1] = (v % 4 == 1 || v % 4 == 3) ? 1 : 0;
    } else {
        // Weights 3 and 9 alternate and the last digit of the sum picks the parity row: 52495
        // gives 15 + 18 + 12 + 81 + 15 = 141, hence row 1. This branch reads five digits, so a
        // length other than 2 must be 5.
        int sum = 0;
        for (std::size_t i = 0; i < 5; ++i)
            sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 9);
        for (std::size_t i = 0; i < 5; ++i)
            sets[i] = g_EAN13Addon5Parity[sum % 10][i];
    }
    std::string modules;
    // Seven blank modules and a four-module guard come first, then seven per digit with two
    // between neighbours: 27 modules for two digits, 54 for five.
    modules.reserve(11 + digits.size() * 9);
    modules = "0000000";
    modules += "1011";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0)
            modules += "01";
        modules += (sets[i] ? g_aszEAN8TableLeftEven : g_aszEAN8TableLeftOdd)[digits[i] - '0'];
    }
    return modules;
}

const PString& eanCheckDigit(PEANGeneratorPrivate& d, std::size_t digits)
{
    // One shared text per digit: a check digit costs no allocation of its own.
    static const PString kDigits[10] = {PString("0"), PString("1"), PString("2"), PString("3"), PString("4"),
                                        PString("5"), PString("6"), PString("7"), PString("8"), PString("9")};
    // The flag records that the work was done even when it gave no digit, so an invalid value is
    // not examined again.
    if (!d.checkKnown) {
        d.checkKnown = true;
        const std::string& v = d.utf8;
        // Both accepted lengths compute from the first `digits` bytes; a digit already present is
        // compared elsewhere. A check of 0 means there is none, which cannot be confused with the
        // character '0'.
        if (v.size() == digits || v.size() == digits + 1)
            d.check = player::mod10CheckDigitIfDigits(v.data(), digits);
        if (d.check != 0)
            d.cs = kDigits[d.check - '0'];
    }
    return d.cs;
}

PString eanCS(PEANGeneratorPrivate& d, std::size_t digits)
{
    const PString& cs = eanCheckDigit(d, digits);
    // A wrong check digit in the value hides the computed one: 590123412345 yields "7", but
    // 5901234123450 yields an empty text.
    if (d.utf8.size() == digits + 1 && !eanIsRaw(d, digits))
        return PString();
    return cs;
}

bool eanIsRaw(PEANGeneratorPrivate& d, std::size_t digits)
{
    eanCheckDigit(d, digits);
    // True only when the value brings its own correct check digit; a valid value without one is
    // not raw.
    return d.utf8.size() == digits + 1 && d.check != 0 && d.utf8[digits] == d.check;
}

bool eanIsValid(PEANGeneratorPrivate& d, std::size_t digits)
{
    const std::size_t n = d.utf8.size();
    if (n != digits && n != digits + 1)
        return false;
    eanCheckDigit(d, digits);
    // A missing check digit is acceptable, a wrong one is not.
    return d.check != 0 && (n == digits || d.utf8[digits] == d.check);
}

PString eanText(PEANGeneratorPrivate& d, std::size_t digits)
{
    if (d.text.size() == 0) {
        // The limit of 16 keeps the digits and the check digit inside the buffer, and equal sizes
        // of code and UTF-8 mean one unit per byte.
        if (digits < 16 && d.utf8.size() == digits && d.code.size() == digits && d.check != 0) {
            // Digits and their check digit in one go, without growing a copy of the value.
            unsigned short units[16];
            std::copy_n(d.code.constData(), digits, units);
            units[digits] = static_cast<unsigned char>(d.check);
            d.text = PString(units, static_cast<unsigned long>(digits + 1));
        } else {
            // A value that already carries its check digit is its own text.
            d.text = d.utf8.size() == digits ? d.code + d.cs : d.code;
        }
    }
    return d.text;
}

PString ean13AddonCS(PEANGeneratorPrivate& d, std::size_t addonDigits)
{
    if (d.cs.size() == 0 && d.utf8.size() == 13 + addonDigits && player::allDecimalDigits(d.utf8, 0, 12))
        d.cs = PString(getEan13CS(d.utf8.substr(0, 12)));
    return d.cs;
}

bool ean13AddonIsRaw(const PEANGeneratorPrivate& d, const PString& cs, std::size_t addonDigits)
{
    // The size test guards index 12: ean13AddonCS yields a digit only for a value of the full
    // length.
    return cs.size() == 1 && player::allDecimalDigits(d.utf8, 13, addonDigits)
           && d.utf8[12] == static_cast<char>(cs[0]);
}

bool ean13AddonIsDigits(const PEANGeneratorPrivate& d, std::size_t addonDigits)
{
    const std::size_t length = 13 + addonDigits;
    return d.utf8.size() == length && player::allDecimalDigits(d.utf8, 0, length);
}

std::string ean13AddonModules(const std::string& digits)
{
    return ean13Modules(digits.substr(0, 13)) + eanAddonModules(digits.substr(13));
}

namespace {
const std::size_t kDigits = 12;
}

PEAN13Generator::PEAN13Generator() : PAbstractBarcodeGenerator(1), d(new PEANGeneratorPrivate) {}

PEAN13Generator::~PEAN13Generator() = default;

void PEAN13Generator::onChange()
{
    PString value = codeValueSetting();
    if (!sameCodeValue(d->code, value))
        d->take(value);
}

PString PEAN13Generator::codeCS() const
{
    return eanCS(*d, kDigits);
}

bool PEAN13Generator::codeIsRaw() const
{
    return eanIsRaw(*d, kDigits);
}

bool PEAN13Generator::isValid() const
{
    return eanIsValid(*d, kDigits);
}

PString PEAN13Generator::codeText() const
{
    return isValid() ? eanText(*d, kDigits) : PString();
}

PBarcode PEAN13Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // A valid value is ASCII digits, so the text's UTF-8 is the value's plus the check digit.
    const PString text = eanText(*d, kDigits);
    // isValid has already computed d->check, so these 13 characters are complete whether or not
    // the value included its check digit.
    char digits[kDigits + 1];
    std::memcpy(digits, d->utf8.data(), kDigits);
    digits[kDigits] = d->check;
    PByteArray modules(95ul);
    writeEan13Modules(digits, reinterpret_cast<char*>(modules.data()));
    d->barcode = makeBarcode(modules, 95, 1, text, d->code, d->cs);
    return d->barcode;
}
