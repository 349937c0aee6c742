#include "PDF417.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint16_t> CW;

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST(PDF417Encoder, ErrorCorrectionWorkedExample)
{
    // ISO/IEC 15438 worked example: data 5 453 178 121 239 at level 1.
    CW ec;
    PDF417_calcEC({5, 453, 178, 121, 239}, 1, ec);
    EXPECT_EQ(ec, (CW{452, 327, 657, 619}));
}

TEST(PDF417Encoder, CoefficientTables)
{
    // The standard's coefficient tables for levels 0 and 1.
    EXPECT_EQ(g_PDF417ECL[0][0], 27);
    EXPECT_EQ(g_PDF417ECL[0][1], 917);
    const uint16_t level1[] = {522, 568, 723, 809};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g_PDF417ECL[1][i], level1[i]) << i;
}

TEST(PDF417Encoder, CoefficientTablesAreGeneratorPolynomials)
{
    // ISO/IEC 15438 defines the level-L generator as (x - 3)(x - 3^2)..(x - 3^k) over GF(929),
    // k = 2^(L+1): every power 3^1..3^k must be a root of x^k + a[k-1] x^(k-1) + .. + a[0].
    for (uint32_t level = 0; level <= 8; ++level) {
        SCOPED_TRACE(level);
        const uint32_t k = 2u << level;
        const uint16_t* a = g_PDF417ECL[level];
        uint32_t root = 1;
        for (uint32_t r = 1; r <= k; ++r) {
            root = root * 3 % 929;
            uint32_t value = 1;  // Horner from the leading 1
            for (uint32_t i = k; i-- > 0;)
                value = (value * root + a[i]) % 929;
            EXPECT_EQ(value, 0u) << "root 3^" << r;
        }
    }
}

TEST(PDF417Encoder, ErrorCorrectionCount)
{
    // 2^(level+1) codewords per level (hand computation).
    struct Case { uint32_t level; size_t count; } cases[] = {{0, 2}, {1, 4}, {4, 32}, {8, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        CW ec;
        PDF417_calcEC({1, 2, 3}, c.level, ec);
        EXPECT_EQ(ec.size(), c.count);
    }
}

TEST(PDF417Encoder, ErrorCorrectionMakesACodewordAtEveryLevel)
{
    // Data then correction codewords, read as a polynomial over GF(929), vanish at every root
    // 3^1..3^k of the level's generator (ISO/IEC 15438): checked for data of several lengths,
    // including ones that are not a whole number of eight cells of the register.
    uint32_t seed = 12345;
    for (uint32_t level = 0; level <= 8; ++level) {
        for (size_t length : {1u, 5u, 63u, 300u}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(length) + " codewords");
            CW data;
            for (size_t i = 0; i < length; ++i) {
                seed = seed * 1103515245u + 12345u;
                data.push_back(static_cast<uint16_t>((seed >> 8) % 929));
            }
            CW ec;
            PDF417_calcEC(data, level, ec);
            ASSERT_EQ(ec.size(), size_t(2u << level));
            CW all = data;
            all.insert(all.end(), ec.begin(), ec.end());
            uint32_t root = 1;
            for (uint32_t r = 1; r <= (2u << level); ++r) {
                root = root * 3 % 929;
                uint32_t value = 0;
                for (uint16_t w : all)
                    value = (value * root + w) % 929;
                EXPECT_EQ(value, 0u) << "root 3^" << r;
            }
        }
    }
}

TEST(PDF417Encoder, TextCompaction)
{
    struct Case { std::string text; CW expected; const char* source; } cases[] = {
        {"A", {28}, "A value 0, pad 28: 0*30+28"},
        {"a", {810}, "latch 27 then 0: 27*30+0"},
        {";", {29 * 30 + 0}, "final ';' from Alpha: shift 29, value 0"},
        {"PDF417", {453, 178, 121, 238}, "worked example PDF417"},
        {"987654321", {849, 247, 185, 123, 61}, "worked example: latch 28 and digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        CW out;
        ASSERT_TRUE(PDF417_packText(c.text, 0, static_cast<uint32_t>(c.text.size()), out));
        EXPECT_EQ(out, c.expected);
    }
    CW out;
    EXPECT_FALSE(PDF417_packText("", 0, 0, out));
    EXPECT_FALSE(PDF417_packText("a\x01", 0, 2, out));  // control byte is byte-only
}

// A one-character shift appends the shift and the character's value to what is there; the last
// character may take a latch instead; nothing is written where neither serves.
TEST(PDF417Encoder, TextShiftOfOneCharacter)
{
    struct Case {
        const char* text;
        uint32_t position;
        uint16_t current, target;
        bool ok;
        CW expected;
        const char* source;
    } cases[] = {
        {"A;B", 1, PDF417_ALPHA, PDF417_PUNCT, true, {5, 29, 0}, "Alpha to Punctuation: shift 29, ';' is 0"},
        {"a;", 1, PDF417_LOWER, PDF417_PUNCT, true, {5, 29, 0}, "the last character shifts too"},
        {"Ab", 1, PDF417_ALPHA, PDF417_LOWER, true, {5, 27, 1}, "no shift to Lower: the last one latches, 27"},
        {"aB", 1, PDF417_LOWER, PDF417_ALPHA, true, {5, 27, 1}, "Lower to Alpha: shift 27, 'B' is 1"},
        {"A;a", 1, PDF417_ALPHA, PDF417_PUNCT, false, {5}, "the next character is not Alpha"},
        {";b", 1, PDF417_PUNCT, PDF417_LOWER, false, {5}, "Punctuation has neither shift nor latch to Lower"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        CW out{5};
        const std::string text = c.text;
        EXPECT_EQ(PDF417_tryTextShift(text, c.position, static_cast<uint32_t>(text.size()), c.current, c.target, out),
                  c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PDF417Encoder, NumericCompaction)
{
    CW out;
    ASSERT_TRUE(PDF417_packNumeric("9876543210", 0, 10, out));
    // Hand computation: 19876543210 in base 900.
    EXPECT_EQ(out, (CW{27, 238, 848, 10}));

    const std::string d44(44, '1');
    ASSERT_TRUE(PDF417_packNumeric(d44, 0, 44, out));
    EXPECT_EQ(out.size(), 15u);  // 44 digits: 44/3+1 codewords

    ASSERT_TRUE(PDF417_packNumeric(d44 + "9", 0, 45, out));
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out.back(), 19);  // the number "19" for a final 9
    ASSERT_TRUE(PDF417_packNumeric(d44 + "0", 0, 45, out));
    EXPECT_EQ(out.back(), 10);

    EXPECT_FALSE(PDF417_packNumeric("12a", 0, 3, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(PDF417_packNumeric("", 0, 0, out));
}

TEST(PDF417Encoder, ByteCompaction)
{
    CW out;
    // Hand computation: 0x010203040506 = 1108152157446 = 1,620,89,74,846 in base 900.
    ASSERT_TRUE(PDF417_packByte(bytes({1, 2, 3, 4, 5, 6, 200}), 0, 7, out));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out, (CW{1, 620, 89, 74, 846, 200}));
    EXPECT_FALSE(PDF417_packByte("", 0, 0, out));
}

TEST(PDF417Encoder, MessageSegmentation)
{
    const std::string six(6, '\xC0'), seven(7, '\xC0');
    struct Case { std::string message; CW prefix; size_t size; const char* source; } cases[] = {
        {"AB9876543210", {1, 902, 27, 238, 848, 10}, 6, "worked example AB + ten digits"},
        {std::string(12, '1'), {902}, 6, "12 digits: numeric 6 against text 7"},
        {std::string(9, '1'), {}, 5, "9 digits stay text: 5 against 5, latch + 9 values = 5 cw"},
        {std::string(8, '1'), {902}, 4, "8 digits numeric: 4 against 5; 1 + 8/3+1"},
        {six, {924}, 6, "six high bytes: 924 and five codewords"},
        {seven, {901}, 7, "seven high bytes: 901, five codewords, one byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        CW out;
        PDF417_packMessage(c.message, 0, static_cast<uint32_t>(c.message.size()), out);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_EQ(CW(out.begin(), out.begin() + c.prefix.size()), c.prefix);
    }
    CW out;
    PDF417_packMessage(seven, 0, 7, out);
    EXPECT_EQ(out.back(), 0xC0);  // the seventh byte's own value
}

TEST(PDF417Encoder, TextAfterByteSegment)
{
    // After a byte segment, runs of 1-4 or 6 letters cost less as bytes (own 901/924 marker),
    // runs of 5 or 7 go back to text after 900 (hand computation of the two costs).
    struct Case { int letters; uint16_t marker; } cases[] = {
        {1, 901}, {4, 901}, {5, 900}, {6, 924}, {7, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        const std::string message = std::string(1, '\x80') + std::string(c.letters, 'A');
        CW out;
        PDF417_packMessage(message, 0, static_cast<uint32_t>(message.size()), out);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[0], 901);
        EXPECT_EQ(out[1], 0x80);
        EXPECT_EQ(out[2], c.marker);
    }
}

TEST(PDF417Encoder, RowIndicators)
{
    // Worked example PDF417: 3 columns, 3 rows, level 1.
    const uint32_t left[] = {0, 5, 2}, right[] = {2, 0, 5};
    for (uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(PDF417_getLeftRI(3, 3, 1, r), left[r]);
        EXPECT_EQ(PDF417_getRightRI(3, 3, 1, r), right[r]);
    }
    // Row 3 starts the next group of three: base 30.
    EXPECT_EQ(PDF417_getLeftRI(3, 6, 1, 3), 30u + 5 / 3);
}

TEST(PDF417Encoder, ConvertWorkedExample)
{
    uint32_t columns = 0, rows = 0;
    PDF417Symbol symbol;
    ASSERT_TRUE(PDF417_convertMessage("PDF417", columns, rows, 1, symbol));
    EXPECT_EQ(columns, 3u);
    EXPECT_EQ(rows, 3u);
    // Worked example rows: indicator, three codewords, indicator.
    const PDF417Symbol expected = {{0, 5, 453, 178, 2}, {5, 121, 238, 572, 0}, {2, 533, 89, 97, 5}};
    EXPECT_EQ(symbol, expected);
}

TEST(PDF417Encoder, ConvertSizes)
{
    // "ABCDEFGHIJKLMNOPQRS" packs into 10 text codewords (19 letters + pad = 20 values).
    const std::string ten = "ABCDEFGHIJKLMNOPQRS";
    {
        CW data;
        PDF417_packMessage(ten, 0, static_cast<uint32_t>(ten.size()), data);
        ASSERT_EQ(data.size(), 10u);
    }
    struct Case { uint32_t columns, rows; bool ok; uint32_t outColumns, outRows; uint16_t descriptor;
                  const char* source; } cases[] = {
        {4, 0, true, 4, 4, 12, "x=15, 4 columns: one pad, descriptor 12, 4 rows"},
        {0, 0, true, 3, 5, 11, "x=15 automatic: 3 columns, 5 rows, no pads"},
        {3, 5, true, 3, 5, 11, "both given and fitting"},
        {3, 4, false, 0, 0, 0, "both given, too few rows for 15 codewords"},
        {30, 0, true, 30, 3, 0, "30 columns accepted (rows raised to 3)"},
        {31, 0, false, 0, 0, 0, "31 columns fail"},
        {0, 2, false, 0, 0, 0, "2 rows fail"},
        {0, 91, false, 0, 0, 0, "91 rows fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        uint32_t columns = c.columns, rows = c.rows;
        PDF417Symbol symbol;
        ASSERT_EQ(PDF417_convertMessage(ten, columns, rows, 1, symbol), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(symbol.empty());
            continue;
        }
        EXPECT_EQ(columns, c.outColumns);
        EXPECT_EQ(rows, c.outRows);
        ASSERT_EQ(symbol.size(), rows);
        for (const auto& row : symbol)
            EXPECT_EQ(row.size(), columns + 2);
        if (c.descriptor) {
            EXPECT_EQ(symbol[0][1], c.descriptor);
        }
    }
}

TEST(PDF417Encoder, NeverFewerThanThreeRows)
{
    // "A" at level 0 needs x = 1 + 1 + 2 = 4 codewords: two columns of two rows would be
    // below the standard's minimum of three rows.
    uint32_t columns = 0, rows = 0;
    PDF417Symbol symbol;
    ASSERT_TRUE(PDF417_convertMessage("A", columns, rows, 0, symbol));
    EXPECT_EQ(columns, 2u);
    EXPECT_EQ(rows, 3u);
    // Descriptor counts itself, the data and the pads: 6 slots less 2 EC codewords.
    EXPECT_EQ(symbol[0][1], 4);
}

TEST(PDF417Encoder, ConvertLimits)
{
    uint32_t columns = 0, rows = 0;
    PDF417Symbol symbol;
    EXPECT_FALSE(PDF417_convertMessage("A", columns, rows, 9, symbol));  // level 9
    // 1,000 bytes need over 800 data codewords: with level 8's 512 EC codewords over 928.
    const std::string big(1000, '\xF0');
    columns = rows = 0;
    EXPECT_FALSE(PDF417_convertMessage(big, columns, rows, 8, symbol));
    EXPECT_TRUE(symbol.empty());
    columns = rows = 0;
    EXPECT_TRUE(PDF417_convertMessage(big, columns, rows, 2, symbol));
}

} // namespace
