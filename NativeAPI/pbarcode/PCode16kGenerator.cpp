/*
 * Encodes 7-bit text as a stacked Code 16K symbol of 2 to 16 rows. Encoder picks a starting mode,
 * then alternates between copying runs that fit the current code set and emitting a shift or
 * latch, and finally adds padding, the mode character and two check characters. isValid runs this
 * whole encoding and keeps the values, so generate must call it before drawing rows of five
 * characters. onChange discards values and barcode together when the code value changes.
 */
#include "PCode16kGenerator.h"

#include "PBarcodeTables.h"

struct PCode16kGeneratorPrivate {
    int validity = -1;  // -1 not checked, 0 invalid, 1 valid
    std::string utf8;
    PBarcode barcode;
    PString value;
    std::vector<unsigned int> values;  // symbol characters, five per row
};

namespace {

const int kSetA = 1;
const int kSetB = 2;
const int kSetC = 4;

// The meaning of 104 to 106 depends on the current set. From A or B, 104 borrows two characters of
// the other set, and 105 and 106 borrow two or three digit pairs. From C, 104 borrows one
// character of A, and 105 and 106 borrow two or three of B.
const unsigned int kShift = 98;
const unsigned int kLatchC = 99;
const unsigned int kLatchB = 100;
const unsigned int kLatchA = 101;
const unsigned int kPad = 103;
const unsigned int kShift104 = 104;
const unsigned int kShift105 = 105;
const unsigned int kShift106 = 106;

// Every line is 80 modules: a row is 5 blank + 8 start + 55 for five characters + 7 stop + 5
// blank. The separator lines must keep that width.
const std::string s_szSltLine(80, '1');
const std::string s_szCtrLine = std::string(5, '0') + std::string(70, '1') + std::string(5, '0');

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Set A places 32-95 at 0-63 and the control characters at 64-95. valueB has no place for control
// characters, so its callers make sure the byte is at least 32.
unsigned int valueA(unsigned char c) { return c < 32 ? c + 64u : c - 32u; }
unsigned int valueB(unsigned char c) { return c - 32u; }

class Encoder {
public:
    // Only a pointer into the text is kept, so the string must outlive the encoder.
    explicit Encoder(const std::string& text)
        : t(reinterpret_cast<const unsigned char*>(text.data())), n(static_cast<unsigned int>(text.size()))
    {
    }

    bool pairAt(unsigned int p) const { return p + 1 < n && isDigit(t[p]) && isDigit(t[p + 1]); }
    unsigned int pair(unsigned int p) const { return (t[p] - '0') * 10u + (t[p + 1] - '0'); }
    unsigned int run(unsigned int p, int set) const { return code16k_getSequenceLength(t, n, p, set); }

    bool encode(std::vector<unsigned int>& values) const
    {
        // Bytes from 128 up have no value in the three sets, and rejecting them here lets the loop
        // below rely on each byte fitting A or B.
        for (unsigned int i = 0; i < n; ++i)
            if (t[i] >= 128)
                return false;
        if (n == 0)
            return false;

        // The mode sets the first code set and can imply a shift at no cost. Modes 5 and 6 start
        // in set C with one or two leading characters of B, so "A12" needs only 33 and 12 after
        // the mode character.
        unsigned int mode;
        unsigned int p;
        int set;
        if (n >= 2 && pairAt(0)) {
            mode = 2;
            values.push_back(pair(0));
            p = 2;
            set = kSetC;
        } else if (t[0] >= 32 && pairAt(1)) {
            mode = 5;
            values.push_back(valueB(t[0]));
            values.push_back(pair(1));
            p = 3;
            set = kSetC;
        } else if (n >= 4 && t[0] >= 32 && t[1] >= 32 && pairAt(2)) {
            mode = 6;
            values.push_back(valueB(t[0]));
            values.push_back(valueB(t[1]));
            values.push_back(pair(2));
            p = 4;
            set = kSetC;
        } else if (t[0] >= 32) {
            mode = 1;
            values.push_back(valueB(t[0]));
            p = 1;
            set = kSetB;
        } else {
            mode = 0;
            values.push_back(valueA(t[0]));
            p = 1;
            set = kSetA;
        }

        while (p < n) {
            // The run may be empty; the code below then shifts or latches, so the loop still moves
            // on.
            const unsigned int count = run(p, set);
            for (unsigned int i = 0; i < count; ++i) {
                if (set == kSetC) {
                    values.push_back(pair(p));
                    p += 2;
                } else {
                    values.push_back(set == kSetA ? valueA(t[p]) : valueB(t[p]));
                    ++p;
                }
            }
            if (p >= n)
                break;
            if (set == kSetC) {
                const unsigned int a = run(p, kSetA);
                const unsigned int b = run(p, kSetB);
                // A shift costs one character, while latching to B and back costs two, so a short
                // stretch of B followed by another digit pair is shifted. Without that pair the
                // latch is taken.
                if (a < b && b == 2 && pairAt(p + 2)) {
                    append(values, kShift105, p, 2, kSetB);
                } else if (a < b && b == 3 && pairAt(p + 3)) {
                    append(values, kShift106, p, 3, kSetB);
                } else if (a < b) {
                    values.push_back(kLatchB);
                    set = kSetB;
                } else if (a == 1 && pairAt(p + 1)) {
                    // 98 is a digit pair in code set C: one character of A between pairs
                    // takes the shift 104.
                    append(values, kShift104, p, 1, kSetA);
                } else {
                    values.push_back(kLatchA);
                    set = kSetA;
                }
            } else {
                // Code sets A and B mirror each other.
                const int other = set == kSetA ? kSetB : kSetA;
                // The current run has ended, so either a digit pair starts here and o is 0, or c
                // is 0 and the byte belongs to the other set.
                const unsigned int o = run(p, other);
                const unsigned int c = run(p, kSetC);
                if (o < 2 * c && c == 3 && run(p + 6, set) > 0) {
                    appendPairs(values, kShift106, p, 3);
                } else if (o < 2 * c && c == 2 && run(p + 4, set) > 0) {
                    appendPairs(values, kShift105, p, 2);
                } else if (o < 2 * c) {
                    values.push_back(kLatchC);
                    set = kSetC;
                } else if (o == 1 && run(p + 1, set) > 0) {
                    // A single foreign character is shifted only if the current set resumes after
                    // it. "a", line feed, "b" gives 65, 98, 74, 66.
                    append(values, kShift, p, 1, other);
                } else if (o == 2 && run(p + 2, set) > 0) {
                    append(values, kShift104, p, 2, other);
                } else {
                    values.push_back(other == kSetA ? kLatchA : kLatchB);
                    set = other;
                }
            }
        }

        // The 3 stands for the mode character and the two check characters still to be added. For
        // "12" m is 4, so 6 pads fill the two-row minimum.
        const unsigned int m = static_cast<unsigned int>(values.size()) + 3;
        const unsigned int pads = m < 5 ? 10 - m : 5 - m % 5;
        const unsigned int rows = (m + pads) / 5;
        // 85 characters would need a 17th row, for which there are no start and stop patterns.
        if (m + pads >= 85)
            return false;
        values.insert(values.end(), pads, kPad);
        // One character carries both row count and mode; 16 rows in mode 6 give 104, still within
        // the pattern table. It must be inserted before the checksums, which weight it first.
        values.insert(values.begin(), 7 * (rows - 2) + mode);

        // Weights start at 2 for the first check character and at 1 for the second, which also
        // covers the first. For "12" the values 2, 12 and six times 103 give 4057 % 107 = 98 and
        // then 4307 % 107 = 27.
        unsigned int c1 = 0;
        unsigned int c2 = 0;
        for (std::size_t i = 1; i <= values.size(); ++i) {
            c1 += static_cast<unsigned int>(i + 1) * values[i - 1];
            c2 += static_cast<unsigned int>(i) * values[i - 1];
        }
        c1 %= 107;
        c2 = (c2 + static_cast<unsigned int>(values.size() + 1) * c1) % 107;
        values.push_back(c1);
        values.push_back(c2);
        return true;
    }

private:
    // A shift character, then `count` bytes from p in the given set.
    void append(std::vector<unsigned int>& values, unsigned int shift, unsigned int& p, unsigned int count,
                int set) const
    {
        // The reference moves p past the borrowed characters, while the caller's set stays
        // unchanged because a shift ends by itself.
        values.push_back(shift);
        for (unsigned int i = 0; i < count; ++i, ++p)
            values.push_back(set == kSetA ? valueA(t[p]) : valueB(t[p]));
    }

    void appendPairs(std::vector<unsigned int>& values, unsigned int shift, unsigned int& p, unsigned int count) const
    {
        values.push_back(shift);
        for (unsigned int i = 0; i < count; ++i, p += 2)
            values.push_back(pair(p));
    }

    const unsigned char* t;
    unsigned int n;
};

} // namespace

unsigned int code16k_getSequenceLength(const unsigned char* text, unsigned int length, unsigned int position,
                                       int set)
{
    // Counts digit pairs for set C but single bytes for A and B: "AB12" from 0 gives 2 in set B,
    // and "A1B" gives 3 because a lone digit stays. A position past the end gives 0, which callers
    // looking ahead depend on.
    unsigned int count = 0;
    if (set == kSetC) {
        for (unsigned int p = position; p + 1 < length && isDigit(text[p]) && isDigit(text[p + 1]); p += 2)
            ++count;
        return count;
    }
    if (set != kSetA && set != kSetB)
        return 0;
    for (unsigned int p = position; p < length; ++p) {
        const unsigned char c = text[p];
        if (set == kSetA ? c > 95 : c < 32)
            break;
        // A digit pair is left to code set C.
        if (isDigit(c) && p + 1 < length && isDigit(text[p + 1]))
            break;
        ++count;
    }
    return count;
}

bool code16K_parseMessage(const std::string& text, std::vector<unsigned int>& values)
{
    values.clear();
    // encode appends as it goes and can fail late, so the partial output is cleared before
    // reporting failure.
    if (!Encoder(text).encode(values)) {
        values.clear();
        return false;
    }
    return true;
}

PCode16kGenerator::PCode16kGenerator() : PAbstractBarcodeGenerator(5), d(new PCode16kGeneratorPrivate) {}

PCode16kGenerator::~PCode16kGenerator() = default;

void PCode16kGenerator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PCode16kGeneratorPrivate();
    d->value = value;
    d->utf8 = value.toStdString();
}

bool PCode16kGenerator::isValid() const
{
    if (d->validity < 0)
        d->validity = !d->utf8.empty() && code16K_parseMessage(d->utf8, d->values) ? 1 : 0;
    return d->validity == 1;
}

bool PCode16kGenerator::codeIsRaw() const { return isValid(); }

PString PCode16kGenerator::codeCS() const { return PString(); }

PString PCode16kGenerator::codeText() const { return PString(); }

PBarcode PCode16kGenerator::generate() const
{
    if (!isValid() || d->values.empty())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // The padding makes the count a multiple of five, so no character is left over.
    const std::size_t rows = d->values.size() / 5;
    std::string modules = s_szSltLine;
    for (std::size_t r = 0; r < rows; ++r) {
        modules += "00000" + g_code16kStart[r];
        for (std::size_t i = 0; i < 5; ++i)
            modules += g_code16kTable[d->values[5 * r + i]];
        modules += g_code16kStop[r] + "00000";
        if (r + 1 < rows)
            modules += s_szCtrLine;
    }
    modules += s_szSltLine;
    // Top and bottom lines, the rows, and a separator between neighbouring rows make 2 * rows + 1
    // lines; two rows give 5 lines, or 400 modules.
    d->barcode = makeBarcode(modules, 80, static_cast<unsigned int>(2 * rows + 1), codeText(), d->value, codeCS());
    return d->barcode;
}
