/*
 * Turns a value of 13 or 14 characters into a one-row symbol: the number is split over four
 * characters, their widths are looked up in tables built from the group tables, and a checksum
 * picks the two finders. onChange() starts a fresh record for a new value. isValid() runs
 * codeCS(), which checks the digits and sets the validity, and codeText() and generate() go on
 * only after that. Answers are cached in the record, so the const methods write to it.
 */
#include "PRSS14Generator.h"

#include <array>

#include "GS1DatabarWidths.h"
#include "pconversion.h"

namespace {

// Values first to last share one split of modules between odd and even elements; gsum is the
// group's first value and t the divisor that separates the two sub-values. Outside rows add up to
// 16 modules and inside rows to 15. A gap between ranges would leave all-zero widths in the table.
struct CharacterGroup {
    int first, last, gsum, t, oddModules, oddWidest, evenModules, evenWidest;
};

// DataBar Omnidirectional character groups; outside characters take the odd value from the
// quotient, inside characters from the remainder.
constexpr CharacterGroup g_outsideGroups[] = {
    {0, 160, 0, 1, 12, 8, 4, 1},
    {161, 960, 161, 10, 10, 6, 6, 3},
    {961, 2014, 961, 34, 8, 4, 8, 5},
    {2015, 2714, 2015, 70, 6, 3, 10, 6},
    {2715, 2840, 2715, 126, 4, 1, 12, 8},
};
constexpr CharacterGroup g_insideGroups[] = {
    {0, 335, 0, 4, 5, 2, 10, 7},
    {336, 1035, 336, 20, 7, 4, 8, 5},
    {1036, 1515, 1036, 48, 9, 6, 6, 3},
    {1516, 1596, 1516, 81, 11, 8, 4, 1},
};

template <size_t N, size_t G>
constexpr std::array<std::array<unsigned char, 8>, N> makePatterns(const CharacterGroup (&groups)[G], bool outside)
{
    std::array<std::array<unsigned char, 8>, N> table{};
    for (const CharacterGroup& g : groups) {
        for (int v = g.first; v <= g.last; ++v) {
            // Outside value 500 lies in the second group: 500 - 161 = 339 gives quotient 33 for
            // the odd widths and remainder 9 for the even ones.
            const int quotient = (v - g.gsum) / g.t;
            const int remainder = (v - g.gsum) % g.t;
            const int oddValue = outside ? quotient : remainder;
            const int evenValue = outside ? remainder : quotient;
            int odd[4] = {}, even[4] = {};
            getRSSwidths(oddValue, g.oddModules, 4, g.oddWidest, outside ? 1 : 0, odd);
            getRSSwidths(evenValue, g.evenModules, 4, g.evenWidest, outside ? 0 : 1, even);
            for (int i = 0; i < 4; ++i) {
                table[v][2 * i] = static_cast<unsigned char>(odd[i]);
                table[v][2 * i + 1] = static_cast<unsigned char>(even[i]);
            }
        }
    }
    return table;
}

// Weights 3 and 1 alternate from the left. For 0400638133393 the sum is 89, so the digit is 1; the
// outer % 10 turns 10 into 0 when the sum ends in 0.
int checkDigit(const std::string& digits)
{
    int sum = 0;
    for (int i = 0; i < 13; ++i)
        sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

} // namespace

// Compiled-in data: the initialisers are constant expressions.
const std::array<std::array<unsigned char, 8>, 2841> g_rss14OutsidePatterns = makePatterns<2841>(g_outsideGroups, true);
const std::array<std::array<unsigned char, 8>, 1597> g_rss14InsidePatterns = makePatterns<1597>(g_insideGroups, false);
const unsigned char g_rss14Weights[32] = {
    1, 3, 9, 27, 2, 6, 18, 54,       // left outside
    4, 12, 36, 29, 8, 24, 72, 58,    // left inside
    16, 48, 65, 37, 32, 17, 51, 74,  // right outside
    64, 34, 23, 69, 49, 68, 46, 59,  // right inside
};
const unsigned char g_rss14Finders[9][5] = {
    {3, 8, 2, 1, 1}, {3, 5, 5, 1, 1}, {3, 3, 7, 1, 1}, {3, 1, 9, 1, 1}, {2, 7, 4, 1, 1},
    {2, 5, 6, 1, 1}, {2, 3, 8, 1, 1}, {1, 5, 7, 1, 1}, {1, 3, 9, 1, 1},
};

std::vector<unsigned char> rss14_encodeValue(uint64_t value)
{
    // 4537077 is 2841 * 1597, the number of outside and inside pairs. 400638133393 gives left
    // 88303 and right 623062, hence c1 55, c2 468, c4 390 and c3 232.
    const uint64_t left = value / 4537077;
    const uint64_t right = value % 4537077;
    const unsigned c1 = static_cast<unsigned>(left / 1597);
    const unsigned c2 = static_cast<unsigned>(left % 1597);
    const unsigned c4 = static_cast<unsigned>(right / 1597);
    const unsigned c3 = static_cast<unsigned>(right % 1597);

    const unsigned char* chars[4] = {g_rss14OutsidePatterns[c1].data(), g_rss14InsidePatterns[c2].data(),
                                     g_rss14OutsidePatterns[c4].data(), g_rss14InsidePatterns[c3].data()};
    int k = 0;
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 8; ++j)
            k += chars[c][j] * g_rss14Weights[8 * c + j];
    // The second test below must see the already shifted number: 71 becomes 72 and then 73, while
    // 78 ends as 80, the pair (8,8).
    k %= 79;
    // The finder pairs (0,8) and (8,0) are not used: skip the combined values 8 and 72.
    if (k > 7)
        ++k;
    if (k > 71)
        ++k;
    const unsigned char* leftFinder = g_rss14Finders[k / 9];
    const unsigned char* rightFinder = g_rss14Finders[k % 9];

    std::vector<unsigned char> elements{1, 1};
    elements.insert(elements.end(), chars[0], chars[0] + 8);
    elements.insert(elements.end(), leftFinder, leftFinder + 5);
    // Inner and outer characters face the finder from opposite sides, so this one runs backwards;
    // in the right half the finder and the outside character do.
    for (int j = 7; j >= 0; --j)
        elements.push_back(chars[1][j]);
    elements.insert(elements.end(), chars[3], chars[3] + 8);
    for (int j = 4; j >= 0; --j)
        elements.push_back(rightFinder[j]);
    for (int j = 7; j >= 0; --j)
        elements.push_back(chars[2][j]);
    elements.push_back(1);
    elements.push_back(1);
    return elements;
}

struct PRSS14GeneratorPrivate {
    // -1 not checked, 0 invalid, 1 valid.
    int validity = -1;
    PString checkDigit;
    PString text;
    std::string encoded;
    PBarcode barcode;
    PString value;
};

PRSS14Generator::PRSS14Generator() : PAbstractBarcodeGenerator(12), d(new PRSS14GeneratorPrivate) {}

PRSS14Generator::~PRSS14Generator() = default;

void PRSS14Generator::onChange()
{
    const PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PRSS14GeneratorPrivate();
    d->value = value;
    d->encoded = player::toupper(value.toStdString());
}

PString PRSS14Generator::codeCS() const
{
    if (d->checkDigit.size() != 0)
        return d->checkDigit;
    const std::string& e = d->encoded;
    if (e.size() != 13 && e.size() != 14)
        return PString();
    // A fourteenth character is not looked at here; codeIsRaw() compares it with the computed
    // digit.
    for (int i = 0; i < 13; ++i)
        if (e[i] < '0' || e[i] > '9')
            return PString();
    d->checkDigit = PString(std::string(1, static_cast<char>('0' + checkDigit(e))));
    d->validity = 1;
    return d->checkDigit;
}

bool PRSS14Generator::isValid() const
{
    if (d->validity < 0) {
        // Set before the call so that a failure is remembered; codeCS() raises it to 1 on success.
        d->validity = 0;
        codeCS();
    }
    return d->validity == 1;
}

bool PRSS14Generator::codeIsRaw() const
{
    if (!isValid())
        return false;
    if (d->encoded.size() == 13)
        return true;
    return d->encoded.substr(13) == codeCS().toStdString();
}

PString PRSS14Generator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->encoded.size() == 13 ? PString(d->value.toStdString() + codeCS().toStdString()) : d->value;
    return d->text;
}

PBarcode PRSS14Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // The validity check has proved these 13 characters to be digits, so stoull can parse them and
    // the value stays below 10^13.
    const uint64_t value = std::stoull(codeText().toStdString().substr(0, 13));
    std::string modules;
    const std::vector<unsigned char> elements = rss14_encodeValue(value);
    // Widths alternate from a space at index 0, and the 46 of them add up to 96 modules.
    for (size_t i = 0; i < elements.size(); ++i)
        modules.append(elements[i], i % 2 == 0 ? '0' : '1');
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
