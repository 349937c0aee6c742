/*
 * Encodes bytes as Code 128 symbol values and turns these into modules. code128SymbolValues walks
 * the data once, asking neededSet at each position which code set applies, and adds start, check
 * and stop values. The pattern functions then look each value up in the shared table, as a string
 * or as a byte array. The generator class caches its verdict and barcode until onChange sees a
 * different value.
 */
#include "PCode128Generator.h"

#include <cstring>

#include "GS1.h"
#include "PBarcodeTables.h"
#include "PError.h"

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLowerCaseRange(unsigned char c) { return c >= 0x60 && c <= 0x7F; }

// The set that position i needs when set m is current.
unsigned int neededSet(const std::string& data, size_t i, unsigned int m, bool gs1)
{
    // Only a position with a following byte can ask for set C. A single digit left over at the end
    // therefore leaves set C.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (i + 1 < data.size()) {
        const unsigned char next = static_cast<unsigned char>(data[i + 1]);
        return gs1 ? ean128CodeTable(c, next, m) : code128CodeTable(c, next, m);
    }
    if (gs1 && c == GS1_FNC1)
        return CODE128_A;
    return code128CodeTable(c, m);
}

} // namespace

unsigned int code128CodeTable(unsigned char c, unsigned int m)
{
    // Bytes 0x60-0x7F exist only in set B. Those from 0x20 to 0x5F are in both A and B, so the
    // current set stays and no switch is spent, while control characters need A. Coming from set
    // C, the shared range falls to A.
    if (isLowerCaseRange(c))
        return CODE128_B;
    if ((m == CODE128_A || m == CODE128_B) && c >= 0x20)
        return m;
    return CODE128_A;
}

unsigned int code128CodeTable(unsigned char c, unsigned char next, unsigned int m)
{
    // One pair is enough to ask for set C, whatever set is current.
    if (isDigit(c) && isDigit(next))
        return CODE128_C;
    return code128CodeTable(c, m);
}

unsigned int ean128CodeTable(unsigned char c, unsigned int m)
{
    if (c == GS1_FNC1)
        return m;
    return code128CodeTable(c, m);
}

unsigned int ean128CodeTable(unsigned char c, unsigned char next, unsigned int m)
{
    if (c == GS1_FNC1)
        return next == GS1_FNC1 ? m : code128CodeTable(next, m);
    return code128CodeTable(c, next, m);
}

std::vector<unsigned int> code128SymbolValues(const std::string& data, bool gs1)
{
    const size_t n = data.size();
    // The start set is the set the first position needs from set A.
    unsigned int m = n == 0 ? static_cast<unsigned int>(CODE128_A) : neededSet(data, 0, CODE128_A, gs1);
    std::vector<unsigned int> values;
    values.reserve(n + 8);
    values.push_back(103 + m);
    unsigned long sum = 103 + m;
    // The start value and the first value after it both have weight 1, so the start is added once
    // before counting begins.
    unsigned long weight = 1;
    auto emit = [&](unsigned int value) {
        values.push_back(value);
        sum += value * weight;
        ++weight;
    };

    for (size_t i = 0; i < n;) {
        const unsigned int f = neededSet(data, i, m, gs1);
        if (f != m) {
            // The switch values run downwards: 101 selects A, 100 selects B and 99 selects C.
            emit(101 - f);
            m = f;
        }
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (gs1 && c == GS1_FNC1) {
            // FNC1 has the same value in every set, set C included, where it is no digit pair.
            emit(102);
            i += 1;
        } else if (m == CODE128_C && i + 1 < n) {
            // neededSet returned C for this position, which for a byte other than FNC1 happens
            // only on a digit pair, so the digits need no second check. "123" gives 105, 12, 101,
            // 19, then check value 376 % 103 = 67, then 106.
            emit(10 * (c - '0') + (static_cast<unsigned char>(data[i + 1]) - '0'));
            i += 2;
        } else if (c < 0x20) {
            // Control characters follow the 64 shared values in set A, so a line feed, 10, becomes
            // 74.
            emit(c + 64);
            i += 1;
        } else if (c < 0x80) {
            emit(c - 32);
            i += 1;
        } else {
            return {};
        }
    }
    values.push_back(static_cast<unsigned int>(sum % 103));
    values.push_back(106);
    return values;
}

std::string code128PatternForValues(const std::vector<unsigned int>& values)
{
    std::string pattern;
    // Each value takes 11 modules, and the stop takes two more.
    pattern.reserve(values.size() * 11 + 2);
    try {
        for (unsigned int value : values)
            pattern += code128CodeForValue(value);
    } catch (const PError&) {
        return std::string();
    }
    return pattern;
}

PByteArray code128PatternBytes(const std::vector<unsigned int>& values)
{
    // The first pass checks every value and measures the total, so the unchecked lookups and
    // copies of the second pass stay within the table and the buffer.
    unsigned long length = 0;
    for (unsigned int value : values) {
        if (value >= 108)
            return PByteArray();
        length += static_cast<unsigned long>(g_code128Table[value].size());
    }
    if (length == 0)
        return PByteArray();
    PByteArray pattern(length);
    unsigned char* out = pattern.data();
    for (unsigned int value : values) {
        const std::string& modules = g_code128Table[value];
        std::memcpy(out, modules.data(), modules.size());
        out += modules.size();
    }
    return pattern;
}

std::string code128CodeForData(const std::string& data)
{
    return code128PatternForValues(code128SymbolValues(data, false));
}

PCode128Generator::PCode128Generator() : PAbstractBarcodeGenerator(4), d(new PCodeXGeneratorPrivate) {}

PCode128Generator::~PCode128Generator() = default;

void PCode128Generator::onChange()
{
    const PString value = codeValueSetting();
    if (!sameCodeValue(d->value, value))
        d->take(value, value.toStdString());
}

bool PCode128Generator::isValid() const
{
    if (d->validity < 0) {
        bool ascii = !d->utf8.empty();
        // Reading as unsigned char matters: where char is signed, bytes from 0x80 up would be
        // negative and pass the comparison.
        for (unsigned char c : d->utf8)
            ascii = ascii && c < 0x80;
        d->validity = ascii ? 1 : 0;
    }
    return d->validity == 1;
}

bool PCode128Generator::codeIsRaw() const { return isValid(); }

// Code 128 shows no check character.
PString PCode128Generator::codeCS() const { return PString(); }

PString PCode128Generator::codeText() const { return isValid() ? d->value : PString(); }

PBarcode PCode128Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const PByteArray pattern = code128PatternBytes(code128SymbolValues(d->utf8, false));
    if (pattern.size() == 0)
        return PBarcode();
    d->barcode = makeBarcode(pattern, static_cast<unsigned int>(pattern.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
