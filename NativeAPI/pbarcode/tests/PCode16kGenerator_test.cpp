// Code 16K.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "PBarcodeTables.h"
#include "PCode16kGenerator.h"

using namespace bctest;

namespace {

const int kCode16k = 5;
const int kZintCode16k = 23;

std::vector<unsigned int> valuesOf(const std::string& text)
{
    std::vector<unsigned int> v;
    code16K_parseMessage(text, v);
    return v;
}

std::vector<unsigned int> pads(std::vector<unsigned int> v, std::size_t count, std::vector<unsigned int> tail)
{
    v.insert(v.end(), count, 103u);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

} // namespace

TEST(PCode16kGenerator, Validation)
{
    struct {
        std::string value;
        bool valid;
        unsigned int height;
        const char* comment;
    } data[] = {
        {"12", true, 5, "worked example: two rows"},
        {"Hello World", true, 7, "three rows"},
        {std::string(76, 'A'), true, 33, "76 letters: 79 values and one pad, sixteen rows"},
        // 77 letters come to 80 values, a multiple of five, which gets a further row of pads: 17.
        {std::string(77, 'A'), false, 0, "77 letters: seventeen rows"},
        {std::string(78, 'A'), false, 0, "too long"},
        {std::string(200, '7'), false, 0, "100 digit pairs: too long"},
        {"\x01\x02\x1f", true, 5, "control characters in code set A"},
        {"A\xC3\xA9", false, 0, "non-ASCII"},
        {"\x7f\xC2\x80", false, 0, "U+0080: UTF-8 bytes of 128 and above"},
        {"", false, 0, "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = generatorFor(kCode16k, d.value);
        EXPECT_EQ(g->isValid(), d.valid);
        EXPECT_EQ(g->codeIsRaw(), d.valid);
        // Code 16K has no human-readable text and shows no check characters.
        EXPECT_EQ(g->codeText().toStdString(), "");
        EXPECT_EQ(g->codeCS().toStdString(), "");
        if (!d.valid) {
            expectUnusable(*g);
            EXPECT_TRUE(valuesOf(d.value).empty());
            continue;
        }
        PBarcode b = g->generate();
        EXPECT_EQ(b.type(), kCode16k);
        EXPECT_EQ(b.width(), 80u);
        EXPECT_EQ(b.height(), d.height);
        EXPECT_EQ(b.data().size(), 80u * d.height);
        EXPECT_EQ(b.originData().toStdString(), d.value);
    }
}

TEST(PCode16kGenerator, SymbolValues)
{
    // Check characters by C1 = sum (i+1) x_i and C2 = sum i x_i + (N+1) C1, mod 107 (hand computations).
    struct {
        std::string value;
        std::vector<unsigned int> values;
        const char* comment;
    } data[] = {
        {"12", pads({2, 12}, 6, {98, 27}), "mode 2: pair 12, six pads"},
        {"A12", pads({5, 33, 12}, 5, {17, 33}), "mode 5: B value 33, then pair 12"},
        {"AB12", pads({6, 33, 34, 12}, 4, {80, 89}), "mode 6"},
        {"ab\tc", pads({1, 65, 66, 98, 73, 67}, 2, {78, 97}), "mode 1, shift for the tab"},
        {"ABCDEFG", pads({8, 33, 34, 35, 36, 37, 38, 39}, 5, {32, 26}), "7 values + 3 = 10: five pads, 3 rows"},
        // In code set C (where 98 is the pair 98) one character of A before a digit pair takes
        // the shift 104; two or more latch to A (101) and the next pairs back to C (99).
        {"1234\x01" "5678", pads({2, 12, 34, 104, 65, 56, 78}, 1, {33, 90}),
         "control character between pairs: shift 104, stay in C"},
        {"12\x1f" "34", pads({2, 12, 104, 95, 34}, 3, {76, 97}), "unit separator after the first pair"},
        {"12\x1f", pads({2, 12, 101, 95}, 4, {50, 92}), "no pair after it: latch to A"},
        {"1234\x01\x02" "5678", pads({9, 12, 34, 101, 65, 66, 99, 56, 78}, 4, {106, 16}),
         "two control characters between pairs: latch to A and back to C"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        EXPECT_EQ(valuesOf(d.value), d.values);
    }
}

TEST(PCode16kGenerator, SequenceLength)
{
    struct {
        const char* text;
        unsigned int position;
        int set;
        unsigned int length;
        const char* comment;
    } data[] = {
        {"12345", 0, 4, 2, "two pairs, one digit left"},
        {"12345", 1, 4, 2, "from the second digit"},
        {"A1", 0, 1, 2, "a last digit counts"},
        {"A12", 0, 1, 1, "a digit pair is left to code set C"},
        {"A1B", 0, 2, 3, "a digit before a non-digit counts"},
        {"ab", 0, 1, 0, "lower case is not in code set A"},
        {"\tX", 0, 2, 0, "control character is not in code set B"},
        {"\tX", 0, 1, 2, "both in code set A"},
        {"12", 0, 3, 0, "no such set"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        const std::string t = d.text;
        EXPECT_EQ(code16k_getSequenceLength(reinterpret_cast<const unsigned char*>(t.data()),
                                            static_cast<unsigned int>(t.size()), d.position, d.set),
                  d.length);
    }
}

TEST(PCode16kGenerator, MatrixLayout)
{
    PBarcode b = generatorFor(kCode16k, "Hello World")->generate();
    const std::vector<std::string> rows = rowsOf(b);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front(), std::string(80, '1'));
    EXPECT_EQ(rows.back(), std::string(80, '1'));
    const std::string between = std::string(5, '0') + std::string(70, '1') + std::string(5, '0');
    EXPECT_EQ(rows[2], between);
    EXPECT_EQ(rows[4], between);
    for (int r = 0; r < 3; ++r) {
        const std::string& row = rows[2 * r + 1];
        EXPECT_EQ(row.substr(0, 5), "00000");
        EXPECT_EQ(row.substr(5, 8), g_code16kStart[r]);
        EXPECT_EQ(row.substr(68, 7), g_code16kStop[r]);
        EXPECT_EQ(row.substr(75), "00000");
    }
}

TEST(PCode16kGenerator, AgainstZint)
{
    // No reader here decodes Code 16K. zint prints each data row as start, separator bar, five
    // characters and stop (70 modules), without our 5-module margins and without the bar lines.
    // Compared on values where the standard leaves no choice of encodation. Where it does, zint
    // and we choose differently, all valid symbols:
    //   "A12", "AB12": we start in mode 5/6 (code set C with one or two leading B characters),
    //     zint starts in code set B;
    //   "ab\tc": zint adds a latch to B after the shifted tab although it is still in B;
    //   "ABCDEFG": 10 characters with mode and checks get a third row of pads here, zint uses 2;
    //   "Code 16K!": we latch to C for the pair 16 and then to A, zint keeps the digits in B;
    //   "12\x1f" "34", "1234\x01" "5678": one character of A between pairs in code set C takes
    //     the shift 104 here, zint latches to A and back.
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    const std::string values[] = {
        "12", "A", "a", "AB", "ABC", "abc", "$%&", "123456", "1234567890", "ABCDEF", "Hello World",
        "99999999999999999999", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnop", std::string(76, 'A'),
        // Two control characters between digit pairs in code set C: Code A, the characters, Code C.
        "1234\x01\x02" "567890",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const std::vector<std::string> rows = rowsOf(generatorFor(kCode16k, value)->generate());
        const std::vector<std::string> zint = zintRows(kZintCode16k, value);
        ASSERT_EQ(zint.size() * 2 + 1, rows.size());
        for (std::size_t r = 0; r < zint.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_TRUE(sameModules(rows[2 * r + 1].substr(5, 70), zint[r]))
                << rows[2 * r + 1].substr(5, 70) << "\n"
                << zint[r];
        }
    }
}

TEST(PCode16kGenerator, SameValueKeepsBarcode)
{
    auto g = generatorFor(kCode16k, "12");
    PBarcode first = g->generate();
    g->setSettings(settingsFor("12"));
    EXPECT_TRUE(sameRecord(first, g->generate()));
    g->setSettings(settingsFor("34"));
    EXPECT_FALSE(sameRecord(first, g->generate()));
}
