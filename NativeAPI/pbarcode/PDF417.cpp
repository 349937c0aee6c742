/*
 * Turns a byte string into the codeword rows of a PDF417 symbol. PDF417_convertMessage drives the
 * work: PDF417_packMessage splits the message into text, numeric and byte parts and packs each
 * one, then the size is settled, pads are added, error correction is computed over the result, and
 * each row gets its two row indicators. The packers replace the content of their output, except
 * PDF417_packByte6, PDF417_packNumeric44 and PDF417_tryTextShift, which append. Character classes
 * and text values come from tables built at compile time.
 */
#include "PDF417.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Text compaction submodes, each character at its value.
constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz ";
constexpr char kMixed[] = "0123456789&\r\t,:#-.$/+%*=^";  // space is 26 as in Alpha
// Characters that are also in kMixed stand at the same index in both strings, such as ',' at 13
// and '*' at 22. Keep it so, because one value table serves all submodes.
constexpr char kPunct[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";

// Builds a set of flags per byte, since a character can belong to several submodes: a digit is
// byte, mixed, text and digit at once. A byte outside the four strings keeps only the byte flag.
constexpr std::array<uint16_t, 256> makeModes()
{
    std::array<uint16_t, 256> m{};
    for (auto& v : m)
        v = PDF417_BYTE;
    for (const char* p = kAlpha; *p; ++p)
        m[static_cast<unsigned char>(*p)] |= PDF417_ALPHA | PDF417_TEXT;
    for (const char* p = kLower; *p; ++p)
        m[static_cast<unsigned char>(*p)] |= PDF417_LOWER | PDF417_TEXT;
    for (const char* p = kMixed; *p; ++p)
        m[static_cast<unsigned char>(*p)] |= PDF417_MIXED | PDF417_TEXT;
    // kMixed has no space in it, so the flag is added by hand; its value 26 comes from kAlpha and
    // kLower.
    m[' '] |= PDF417_MIXED;
    for (const char* p = kPunct; *p; ++p)
        m[static_cast<unsigned char>(*p)] |= PDF417_PUNCT | PDF417_TEXT;
    for (int c = '0'; c <= '9'; ++c)
        m[c] |= PDF417_DIGIT;
    return m;
}

// A character outside the strings stays 0, which is also the value of 'A', so membership must be
// tested with the mode flags and not with this table.
constexpr std::array<uint8_t, 128> makeTextValues()
{
    std::array<uint8_t, 128> t{};
    for (int i = 0; kAlpha[i]; ++i)
        t[static_cast<unsigned char>(kAlpha[i])] = static_cast<uint8_t>(i);
    for (int i = 0; kLower[i]; ++i)
        t[static_cast<unsigned char>(kLower[i])] = static_cast<uint8_t>(i);
    for (int i = 0; kMixed[i]; ++i)
        t[static_cast<unsigned char>(kMixed[i])] = static_cast<uint8_t>(i);
    for (int i = 0; kPunct[i]; ++i)
        t[static_cast<unsigned char>(kPunct[i])] = static_cast<uint8_t>(i);
    return t;
}

constexpr std::array<uint16_t, 256> kModes = makeModes();
constexpr std::array<uint8_t, 128> kTextValues = makeTextValues();

// Row and column number of a submode in the latch and shift tables below.
int submodeIndex(uint16_t submode)
{
    switch (submode) {
    case PDF417_ALPHA: return 0;
    case PDF417_LOWER: return 1;
    case PDF417_MIXED: return 2;
    default: return 3;
    }
}

uint16_t modeOf(const std::string& message, uint32_t i)
{
    return kModes[static_cast<unsigned char>(message[i])];
}

uint8_t textValue(const std::string& message, uint32_t i)
{
    unsigned char c = static_cast<unsigned char>(message[i]);
    return c < 128 ? kTextValues[c] : 0;
}

// Counts the characters from i that carry the submode flag, stopping before end; 0 when the first
// one lacks it.
uint32_t runLength(const std::string& message, uint32_t i, uint32_t end, uint16_t submode)
{
    uint32_t j = i;
    while (j < end && (modeOf(message, j) & submode))
        ++j;
    return j - i;
}

enum class Segment { Text, Numeric, Byte, Marker };

// One step of the plan that PDF417_packMessage makes before it writes codewords. A marker has
// length 0 and stands before the part it switches to.
struct SegmentEntry {
    Segment kind;
    uint32_t first;
    uint32_t length;
    uint16_t marker;  // for Marker entries
};

} // namespace

// A plain array cannot be initialised from a std::array, so the macros list its elements one by
// one.
const uint16_t g_PDF417Modes[256] = {
#define M(i) kModes[i]
#define M8(i) M(i), M(i + 1), M(i + 2), M(i + 3), M(i + 4), M(i + 5), M(i + 6), M(i + 7)
#define M64(i) M8(i), M8(i + 8), M8(i + 16), M8(i + 24), M8(i + 32), M8(i + 40), M8(i + 48), M8(i + 56)
    M64(0), M64(64), M64(128), M64(192)
#undef M64
#undef M8
#undef M
};

const uint8_t g_PDF417TextValues[128] = {
#define T(i) kTextValues[i]
#define T8(i) T(i), T(i + 1), T(i + 2), T(i + 3), T(i + 4), T(i + 5), T(i + 6), T(i + 7)
    T8(0), T8(8), T8(16), T8(24), T8(32), T8(40), T8(48), T8(56),
    T8(64), T8(72), T8(80), T8(88), T8(96), T8(104), T8(112), T8(120)
#undef T8
#undef T
};

//                                           to: Alpha Lower Mixed Punct
const uint8_t g_PDF417TextLatches[4][4] = {
    /* Alpha */ {0, 27, 28, 0},
    /* Lower */ {0, 0, 28, 0},
    /* Mixed */ {28, 27, 0, 25},
    /* Punct */ {29, 0, 0, 0},
};

// The submode to pass through where no single latch leads to the target. Lower to Alpha goes
// through Mixed with 28, 28; Punct to Lower goes through Alpha with 29, 27. Each pair of different
// submodes has an entry here or in the latch table.
const uint16_t g_PDF417TextTransitLatches[4][4] = {
    /* Alpha */ {0, 0, 0, PDF417_MIXED},
    /* Lower */ {PDF417_MIXED, 0, 0, PDF417_MIXED},
    /* Mixed */ {0, 0, 0, 0},
    /* Punct */ {0, PDF417_ALPHA, PDF417_ALPHA, 0},
};

// Shifts hold for one character only. Zero means there is none, as for anything out of Punct.
const uint8_t g_PDF417TextShifts[4][4] = {
    /* Alpha */ {0, 0, 0, 29},
    /* Lower */ {27, 0, 0, 29},
    /* Mixed */ {0, 0, 0, 29},
    /* Punct */ {0, 0, 0, 0},
};

// Reads six bytes as one big-endian number and writes it as five base 900 digits, highest first.
// Five are enough, as 2^48 is below 900^5. Bytes 0, 0, 0, 0, 4, 0 make 1024 and give 0, 0, 0, 1,
// 124. The caller must make sure that six bytes are there.
void PDF417_packByte6(const std::string& message, uint32_t position, PDF417Codewords& out)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < 6; ++i)
        n = (n << 8) | static_cast<unsigned char>(message[position + i]);
    uint16_t digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<uint16_t>(n % 900);
        n /= 900;
    }
    out.insert(out.end(), digits, digits + 5);
}

bool PDF417_packByte(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out)
{
    out.clear();
    if (first >= end)
        return false;
    uint32_t i = first;
    for (; i + 6 <= end; i += 6)
        PDF417_packByte6(message, i, out);
    // The one to five bytes left over take a codeword each, so eight bytes give 5 + 2 = 7
    // codewords.
    for (; i < end; ++i)
        out.push_back(static_cast<unsigned char>(message[i]));
    return true;
}

// The leading 1 keeps zeros at the front of the group from being lost. "000213" becomes 1000213
// and gives 6 / 3 + 1 = 3 codewords: 1, 211, 313. A full group of 44 digits takes 15.
void PDF417_packNumeric44(const std::string& message, uint32_t position, uint32_t count, PDF417Codewords& out)
{
    // Decimal digits of "1" followed by the group, divided down to base 900.
    std::vector<uint8_t> number;
    number.reserve(count + 1);
    number.push_back(1);
    for (uint32_t i = 0; i < count; ++i)
        number.push_back(static_cast<uint8_t>(message[position + i] - '0'));
    const uint32_t words = count / 3 + 1;
    std::vector<uint16_t> digits(words);
    for (uint32_t w = words; w-- > 0;) {
        uint32_t remainder = 0;
        // One long division by 900 over the decimal digits: the quotient stays in number for the
        // next pass, and the remainder is the next codeword from the right. The remainder is below
        // 900, so cur is at most 8999 and each quotient digit at most 9.
        for (auto& d : number) {
            uint32_t cur = remainder * 10 + d;
            d = static_cast<uint8_t>(cur / 900);
            remainder = cur % 900;
        }
        digits[w] = static_cast<uint16_t>(remainder);
    }
    out.insert(out.end(), digits.begin(), digits.end());
}

bool PDF417_packNumeric(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out)
{
    out.clear();
    if (first >= end)
        return false;
    // All digits are checked before packing, so a failure leaves the output empty rather than half
    // filled.
    for (uint32_t i = first; i < end; ++i)
        if (message[i] < '0' || message[i] > '9')
            return false;
    for (uint32_t i = first; i < end; i += 44)
        PDF417_packNumeric44(message, i, std::min<uint32_t>(44, end - i), out);
    return true;
}

namespace {

// A shift (or, for the last character, a latch that costs the same) to `target` for the one
// character at `position`, then its value, written at `v`; false, with nothing written, where
// none serves.
bool textShift(const std::string& message, uint32_t position, uint32_t end, uint16_t current, uint16_t target,
               uint8_t*& v)
{
    const int from = submodeIndex(current);
    const int to = submodeIndex(target);
    const uint8_t shift = g_PDF417TextShifts[from][to];
    if (position + 1 < end) {
        // A shift pays only if the next character is back in the current submode; otherwise the
        // caller looks for a latch.
        if (!(modeOf(message, position + 1) & current) || shift == 0)
            return false;
        *v++ = shift;
    } else {
        // The last character: a latch costs no more than a shift here.
        const uint8_t code = shift ? shift : g_PDF417TextLatches[from][to];
        if (code == 0)
            return false;
        *v++ = code;
    }
    *v++ = textValue(message, position);
    return true;
}

} // namespace

bool PDF417_tryTextShift(const std::string& message, uint32_t position, uint32_t end, uint16_t current,
                         uint16_t target, PDF417Codewords& out)
{
    // Two values are the most textShift writes: the switch and the character.
    uint8_t values[2];
    uint8_t* v = values;
    if (!textShift(message, position, end, current, target, v))
        return false;
    out.insert(out.end(), values, v);
    return true;
}

// Packs text in two stages: first a list of values from 0 to 29, with latches and shifts among
// them, then two values per codeword. It starts in Alpha at each call. "aBc" gives 27, 0, 27, 1, 2
// and the pad 28, which pack to 810, 811 and 88.
bool PDF417_packText(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out)
{
    out.clear();
    if (first >= end)
        return false;
    for (uint32_t i = first; i < end; ++i)
        if (!(modeOf(message, i) & PDF417_TEXT))
            return false;

    // The order must agree with submodeIndex, as the loop uses positions in this array as table
    // indexes.
    static const uint16_t kSubmodes[4] = {PDF417_ALPHA, PDF417_LOWER, PDF417_MIXED, PDF417_PUNCT};
    // A character takes at most three values (a two-step latch and its own), plus one to pad.
    const size_t most = 3 * static_cast<size_t>(end - first) + 1;
    uint8_t small[256];
    std::vector<uint8_t> large;
    if (most > sizeof small)
        large.resize(most);
    // Up to 85 characters fit the stack buffer, since 3 * 85 + 1 = 256; longer text uses the
    // vector.
    uint8_t* const values = most > sizeof small ? large.data() : small;
    uint8_t* v = values;
    uint16_t current = PDF417_ALPHA;
    uint32_t i = first;
    while (i < end) {
        // Staying in the current submode costs nothing extra, so the whole run is taken before a
        // switch is considered.
        const uint32_t run = runLength(message, i, end, current);
        if (run > 0) {
            for (uint32_t k = 0; k < run; ++k)
                *v++ = textValue(message, i + k);
            i += run;
            continue;
        }
        uint32_t runs[4];
        for (int s = 0; s < 4; ++s)
            runs[s] = runLength(message, i, end, kSubmodes[s]);
        // A lone capital or space is tried as a shift first, even if another submode has a longer
        // run from here.
        if (runs[0] == 1 && textShift(message, i, end, current, PDF417_ALPHA, v)) {
            ++i;
            continue;
        }
        // Picks the submode with the longest run, the lowest index on a tie. The current one has
        // run 0 here and some other has at least 1, so the target always differs from it.
        int target = 0;
        for (int s = 1; s < 4; ++s)
            if (runs[s] > runs[target])
                target = s;
        if (target > 0 && runs[target] == 1 && textShift(message, i, end, current, kSubmodes[target], v)) {
            ++i;
            continue;
        }
        const int from = submodeIndex(current);
        // Zero in the latch table means two steps here, not that no switch is needed.
        if (g_PDF417TextLatches[from][target]) {
            *v++ = g_PDF417TextLatches[from][target];
        } else {
            const int via = submodeIndex(g_PDF417TextTransitLatches[from][target]);
            *v++ = g_PDF417TextLatches[from][via];
            *v++ = g_PDF417TextLatches[via][target];
        }
        current = kSubmodes[target];
    }
    // An odd count needs one more value to complete the last pair. It must be a switch that prints
    // nothing: 28 is a latch in the other submodes, but in Punct it is the apostrophe, so 29 is
    // used there.
    if ((v - values) % 2)
        *v++ = current == PDF417_PUNCT ? 29 : 28;
    const size_t pairs = static_cast<size_t>(v - values) / 2;
    out.resize(pairs);
    for (size_t k = 0; k < pairs; ++k)
        out[k] = static_cast<uint16_t>(values[2 * k] * 30 + values[2 * k + 1]);
    return true;
}

// Plans first and writes second, because the byte latch depends on the length of its part and
// neighbouring text parts are joined. The plan is greedy: at each position it compares estimated
// codeword counts, with one added for a mode change.
bool PDF417_packMessage(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out)
{
    out.clear();
    std::vector<SegmentEntry> segments;
    segments.reserve(16); // a latch and a part per change of mode; few messages change more often
    // The plan starts in text mode, the state a reader begins in, so leading text needs no latch.
    Segment mode = Segment::Text;
    uint32_t p = first;
    while (p < end) {
        uint32_t n = 0;
        while (p + n < end && (modeOf(message, p + n) & PDF417_DIGIT))
            ++n;
        if (n > 0) {
            const uint32_t numericCost = n / 3 + 1 + (mode != Segment::Numeric ? 1 : 0);
            const uint32_t textCost = n / 2 + 1 + (mode != Segment::Text ? 1 : 0);
            // Digits go numeric only when strictly cheaper. From text mode, eight digits cost 8 /
            // 3 + 1 + 1 = 4 against 8 / 2 + 1 = 5 and switch; seven cost 4 either way and stay.
            if (numericCost < textCost) {
                if (mode != Segment::Numeric)
                    segments.push_back({Segment::Marker, p, 0, PDF417_LATCH_NUMERIC});
                segments.push_back({Segment::Numeric, p, n, 0});
                mode = Segment::Numeric;
                p += n;
                continue;
            }
        }
        // Digits not taken as numeric join the text that follows them, up to the next digit.
        uint32_t q = p + n;
        while (q < end && (modeOf(message, q) & PDF417_TEXT) && !(modeOf(message, q) & PDF417_DIGIT))
            ++q;
        const uint32_t m = q - p;
        if (m > 0) {
            const uint32_t textCost = m / 2 + 1 + (mode != Segment::Text ? 1 : 0);
            const uint32_t byteCost = 5 * (m / 6) + m % 6 + (mode != Segment::Byte ? 1 : 0);
            // Short text between bytes is cheaper left as bytes: after a byte part, three letters
            // cost 3 both ways and so do not switch.
            if (textCost < byteCost) {
                if (mode != Segment::Text)
                    segments.push_back({Segment::Marker, p, 0, PDF417_LATCH_TEXT});
                segments.push_back({Segment::Text, p, m, 0});
                mode = Segment::Text;
                p = q;
                continue;
            }
        }
        // The byte part takes the text just turned down and the non-text bytes after it. If there
        // was no text, the byte at p is itself non-text, so q moves past p and the loop advances.
        while (q < end && !(modeOf(message, q) & PDF417_TEXT))
            ++q;
        // Each byte part gets its own latch, even right after another byte part, since the kind of
        // latch depends on the length of that part alone.
        segments.push_back({Segment::Marker, p, 0, PDF417_LATCH_BYTE});
        segments.push_back({Segment::Byte, p, q - p, 0});
        mode = Segment::Byte;
        p = q;
    }

    PDF417Codewords part;
    out.reserve(end - first); // a codeword a character at the most, latches aside
    for (size_t k = 0; k < segments.size(); ++k) {
        const SegmentEntry& entry = segments[k];
        switch (entry.kind) {
        case Segment::Marker: {
            uint16_t marker = entry.marker;
            // A part that divides evenly into groups of six has its own latch, which tells the
            // reader that no single bytes follow the groups.
            if (marker == PDF417_LATCH_BYTE && k + 1 < segments.size() && segments[k + 1].length % 6 == 0)
                marker = PDF417_LATCH_BYTE6;
            out.push_back(marker);
            continue;
        }
        case Segment::Text: {
            uint32_t last = entry.first + entry.length;
            // Joined parts are packed in one call, because PDF417_packText starts in Alpha while a
            // reader would still be in the submode where the part before ended.
            while (k + 1 < segments.size() && segments[k + 1].kind == Segment::Text) {
                ++k;
                last = segments[k].first + segments[k].length;
            }
            PDF417_packText(message, entry.first, last, part);
            break;
        }
        case Segment::Numeric:
            PDF417_packNumeric(message, entry.first, entry.first + entry.length, part);
            break;
        case Segment::Byte:
            PDF417_packByte(message, entry.first, entry.first + entry.length, part);
            break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    return true;
}

namespace {

// The data through a register of K cells whose coefficients are in the order the loop walks
// them; the count fixed, so the cells go in one straight run.
template <uint32_t K>
void divideRegister(const PDF417Codewords& data, uint32_t* e, const uint32_t* c)
{
    // Cells and coefficients in locals the compiler keeps in registers: through memory, each
    // cell would be read back from a store one cell over.
    uint32_t r[K + 1], k[K];
    for (uint32_t j = 0; j <= K; ++j)
        r[j] = e[j];
    for (uint32_t j = 0; j < K; ++j)
        k[j] = c[j];
    for (uint16_t d : data) {
        const uint32_t t = (d + r[0]) % 929;
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
        // Adding 929 * 929 changes nothing modulo 929 and keeps the unsigned subtraction from
        // going below zero. The cell r[K] is never written and stays 0, so a zero moves in at the
        // end.
        for (uint32_t j = 0; j < K; ++j)
            r[j] = r[j + 1] + 929 * 929 - t * k[j];
    }
    for (uint32_t j = 0; j <= K; ++j)
        e[j] = r[j];
}

} // namespace

// Divides the data by the generator polynomial of the level modulo 929 and gives the negated
// remainder, highest term first. Level 0 gives 2 codewords, level 8 gives 512; a higher level
// gives none.
void PDF417_calcEC(const PDF417Codewords& data, uint32_t level, PDF417Codewords& ec)
{
    ec.clear();
    if (level > 8)
        return;
    const uint32_t k = 2u << level;
    const uint16_t* a = g_PDF417ECL[level];
    // The register and the coefficients in the order the loop walks them, on the stack. A cell is
    // reduced only where it is read: a value has taken one term below 929 * 929 per cell it has
    // passed, at most k = 512 of them, so it stays below 2^32.
    uint32_t e[513];
    uint32_t c[512];
    // One cell more than k is cleared, since the loops read e[k] as the zero that moves in.
    std::fill_n(e, k + 1, 0u);
    for (uint32_t i = 0; i < k; ++i)
        c[i] = a[k - 1 - i];
    switch (k) {
    case 2: divideRegister<2>(data, e, c); break;
    case 4: divideRegister<4>(data, e, c); break;
    case 8: divideRegister<8>(data, e, c); break;
    case 16: divideRegister<16>(data, e, c); break;
    default:
        // Larger registers eight cells at a time.
        for (uint16_t d : data) {
            const uint32_t t = (d + e[0]) % 929;
            uint32_t i = 0;
            if (k >= 32)
                for (; i + 8 <= k; i += 8)
                    for (uint32_t j = i; j < i + 8; ++j)
                        e[j] = e[j + 1] + 929 * 929 - t * c[j];
            for (; i < k; ++i)
                e[i] = e[i + 1] + 929 * 929 - t * c[i];
        }
        break;
    }
    ec.reserve(k);
    for (uint32_t i = 0; i < k; ++i) {
        // The last reduction and the change of sign: 5 becomes 924, while 0 stays 0 because 929 is
        // not a codeword.
        const uint32_t r = e[i] % 929;
        ec.push_back(static_cast<uint16_t>(r ? 929 - r : 0));
    }
}

// Three rows in turn carry the row count, the level with the rest of the row count, and the column
// count. With 3 columns, 10 rows and level 2, rows 0 to 2 give 3, 6 and 2. Columns and rows must
// be at least 1, or the subtraction wraps.
uint32_t PDF417_getLeftRI(uint32_t columns, uint32_t rows, uint32_t level, uint32_t row)
{
    const uint32_t base = 30 * (row / 3);
    switch (row % 3) {
    case 0: return base + (rows - 1) / 3;
    case 1: return base + 3 * level + (rows - 1) % 3;
    default: return base + columns - 1;
    }
}

// The same three facts, shifted by one row against the left side: the example there gives 2, 3 and
// 6 here. Any one row therefore shows two of the three.
uint32_t PDF417_getRightRI(uint32_t columns, uint32_t rows, uint32_t level, uint32_t row)
{
    const uint32_t base = 30 * (row / 3);
    switch (row % 3) {
    case 0: return base + columns - 1;
    case 1: return base + (rows - 1) / 3;
    default: return base + 3 * level + (rows - 1) % 3;
    }
}

bool PDF417_convertMessage(const std::string& message, uint32_t& columns, uint32_t& rows, uint32_t level,
                           PDF417Symbol& symbol)
{
    symbol.clear();
    // Zero for columns or rows asks for a computed size. The level is checked here before it is
    // used as a shift count and table index below.
    if (level > 8 || (rows != 0 && (rows < 3 || rows > 90)) || columns > 30)
        return false;

    PDF417Codewords data;
    PDF417_packMessage(message, 0, static_cast<uint32_t>(message.size()), data);
    // The extra one is the length codeword at the front; x adds the error correction codewords.
    const uint32_t n = static_cast<uint32_t>(data.size()) + 1;
    const uint32_t x = n + (2u << level);
    if (x > 928)
        return false;

    // Missing sizes are rounded up and written back to the caller's variables, which can also
    // happen before a later return of false.
    if (columns != 0 && rows == 0) {
        rows = (x + columns - 1) / columns;
    } else if (columns == 0 && rows != 0) {
        columns = (x + rows - 1) / rows;
        if (columns > 30)
            return false;
    } else if (columns == 0 && rows == 0) {
        // At least 3 codewords exist even for an empty message, so the root gives at least one
        // column and the division below is defined.
        columns = std::min<uint32_t>(30, static_cast<uint32_t>(std::sqrt(static_cast<double>(x))));
        rows = (x + columns - 1) / columns;
    }
    // Readers need at least three rows; a short message gets pad rows instead.
    if (rows < 3)
        rows = 3;
    if (rows > 90)
        return false;

    // Fills the last row, then adds whole rows up to the wanted count. With x = 10, 4 columns and
    // 5 rows there are 2 pads to reach 3 rows and 8 more for the other two.
    uint32_t pads = x % columns ? columns - x % columns : 0;
    const uint32_t filled = (x + pads) / columns;
    if (filled < rows)
        pads += columns * (rows - filled);
    else if (filled > rows)
        return false;
    if (x + pads > 928)
        return false;

    PDF417Codewords all;
    all.reserve(x + pads);
    // The length counts itself, the data and the pads, but not the error correction.
    all.push_back(static_cast<uint16_t>(n + pads));
    all.insert(all.end(), data.begin(), data.end());
    all.insert(all.end(), pads, PDF417_LATCH_TEXT);
    PDF417Codewords ec;
    // Must run after the length and the pads are in place, since the error correction covers them
    // too.
    PDF417_calcEC(all, level, ec);
    all.insert(all.end(), ec.begin(), ec.end());

    symbol.reserve(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        PDF417Codewords row;
        row.reserve(columns + 2);
        row.push_back(static_cast<uint16_t>(PDF417_getLeftRI(columns, rows, level, r)));
        // The codewords number exactly rows * columns after padding, so the last slice ends at the
        // end of the vector.
        row.insert(row.end(), all.begin() + r * columns, all.begin() + (r + 1) * columns);
        row.push_back(static_cast<uint16_t>(PDF417_getRightRI(columns, rows, level, r)));
        symbol.push_back(std::move(row));
    }
    return true;
}
