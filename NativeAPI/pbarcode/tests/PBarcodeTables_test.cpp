// Symbol pattern tables.
#include <algorithm>

#include <gtest/gtest.h>

#include "PBarcodeTables.h"
#include "PError.h"

namespace {

// Counts runs of '1' rather than single modules: a '1' adds one only at the start or after a '0'.
// "1101" gives 2, and an empty string gives 0.
int bars(const std::string& modules)
{
    int n = 0;
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (modules[i] == '1' && (i == 0 || modules[i - 1] == '0'))
            ++n;
    return n;
}

} // namespace

TEST(PBarcodeTables, Code128Accessor)
{
    // ISO/IEC 15417: stop 2331112; value 0 is 212222.
    EXPECT_EQ(code128CodeForValue(106), "1100011101011");
    EXPECT_EQ(code128CodeForValue(0), "11011001100");
    // Start A/B/C: 211412, 211214, 211232.
    EXPECT_EQ(code128CodeForValue(103), "11010000100");
    EXPECT_EQ(code128CodeForValue(104), "11010010000");
    EXPECT_EQ(code128CodeForValue(105), "11010011100");
    // Index 107 answers eleven light modules instead of an error, so the first rejected value is
    // 108.
    EXPECT_EQ(code128CodeForValue(107), std::string(11, '0'));
    // Caught by hand because both the code and the message of the PError are compared. FAIL() ends
    // the test if nothing is thrown.
    try {
        code128CodeForValue(108);
        FAIL() << "no error for 108";
    } catch (const PError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message().toStdString(), "unknown code128 code point");
    }
}

// The loop ends at 105 because value 106, the stop, has 13 modules and ends with a dark one, so it
// would break the size and last-module checks.
TEST(PBarcodeTables, Code128CharactersHaveThreeBarsInElevenModules)
{
    // ISO/IEC 15417: every symbol character is 11 modules of three bars and three spaces.
    for (unsigned int v = 0; v < 106; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(g_code128Table[v].size(), 11u);
        // Bars and spaces alternate, so three bars with a dark first and a light last module also
        // mean exactly three spaces.
        EXPECT_EQ(bars(g_code128Table[v]), 3);
        EXPECT_EQ(g_code128Table[v].front(), '1');
        EXPECT_EQ(g_code128Table[v].back(), '0');
    }
}

TEST(PBarcodeTables, Interleaved2of5Accessor)
{
    // Indexes 10 and 11 hold finished modules for start and stop, while the digits 0 to 9 hold
    // element widths of 1 or 2. A caller must expand only the digits.
    EXPECT_EQ(interleaved2of5CodePoint(10), "1010");
    EXPECT_EQ(interleaved2of5CodePoint(11), "1101");
    // Past the end this accessor answers an empty string, unlike code128CodeForValue, which
    // throws.
    EXPECT_EQ(interleaved2of5CodePoint(12), "");
    // ISO/IEC 16390: 0 = nnwwn, 1 = wnnnw, 9 = nwnwn; every digit has two wide elements.
    EXPECT_EQ(interleaved2of5CodePoint(0), "11221");
    EXPECT_EQ(interleaved2of5CodePoint(1), "21112");
    EXPECT_EQ(interleaved2of5CodePoint(9), "12121");
    for (unsigned int d = 0; d < 10; ++d) {
        const std::string& w = interleaved2of5CodePoint(d);
        // Two wide elements of five give 3*1 + 2*2 = 7 modules per digit.
        EXPECT_EQ(std::count(w.begin(), w.end(), '2'), 2) << d;
    }
}

TEST(PBarcodeTables, Code16kCharactersAreCode128Exchanged)
{
    for (unsigned int v = 0; v < 106; ++v) {
        SCOPED_TRACE(v);
        // Inverts a copy, since the Code 128 table is shared with the other tests. For value 0,
        // 11011001100 becomes 00100110011.
        std::string inverted = g_code128Table[v];
        for (char& c : inverted)
            c = c == '1' ? '0' : '1';
        EXPECT_EQ(g_code16kTable[v], inverted);
    }
    EXPECT_EQ(g_code16kTable[0], "00100110011");
    // Value 106: the six elements 233111 of the Code 128 stop, beginning with a space.
    EXPECT_EQ(g_code16kTable[106], "00111000101");
}

TEST(PBarcodeTables, Code16kStartAndStop)
{
    EXPECT_EQ(g_code16kStart[0], "11100101");
    EXPECT_EQ(g_code16kStart[7], "11101001");
    // Start patterns repeat after eight rows, but the stop patterns are shifted by four in the
    // second half. Rows 0 and 8 therefore share a start and differ in the stop, which keeps the
    // pairs apart.
    EXPECT_EQ(g_code16kStart[8], g_code16kStart[0]);
    EXPECT_EQ(g_code16kStart[15], g_code16kStart[7]);
    EXPECT_EQ(g_code16kStop[0], "0001101");
    // Rows 8 to 15 use the stop patterns 4, 5, 6, 7, 0, 1, 2, 3.
    EXPECT_EQ(g_code16kStop[8], g_code16kStop[4]);
    EXPECT_EQ(g_code16kStop[12], g_code16kStop[0]);
    EXPECT_EQ(g_code16kStop[15], g_code16kStop[3]);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(g_code16kStart[r].size(), 8u);
        EXPECT_EQ(g_code16kStop[r].size(), 7u);
    }
}

TEST(PBarcodeTables, CodabarLengths)
{
    // ANSI/AIM BC3 examples.
    EXPECT_EQ(g_codabarTable[0], "101010011");
    EXPECT_EQ(g_codabarTable[12], "1101011011"); // ':'
    EXPECT_EQ(g_codabarTable[16], "1011001001"); // 'A'
    // Seven elements with two wide ones take 9 modules, with three wide ones 10. The border lies
    // at index 12, the ':' entry.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(g_codabarTable[i].size(), i < 12 ? 9u : 10u) << i;
    EXPECT_EQ(g_codabarTable[15].size(), 10u); // '+'
}

TEST(PBarcodeTables, Code39And93Examples)
{
    // ISO/IEC 16388 and ANSI/AIM BC5 examples.
    EXPECT_EQ(g_aszCode39Table[0], "100010101110111");  // '-'
    EXPECT_EQ(g_aszCode39Table[3], "101000111011101");  // '0'
    EXPECT_EQ(g_aszCode39Table[42], "100010111011101"); // '*'
    // Nine elements, three of them three modules wide, give 6 + 9 = 15 modules.
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ(g_aszCode39Table[i].size(), 15u) << i;
    EXPECT_EQ(g_code93Table[0], "100010100");
    EXPECT_EQ(g_code93Table[47], "101011110");
    EXPECT_EQ(g_code93Table[48], "1010111101");
    // Entry 48 stays out of the loop: it is entry 47 with one more closing bar, so it has 10
    // modules instead of 9.
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(g_code93Table[i].size(), 9u) << i;
    EXPECT_EQ(g_dull_string, "");
}

TEST(PBarcodeTables, EanSets)
{
    // ISO/IEC 15420: set C is set A with bars and spaces exchanged, set B is set C reversed.
    EXPECT_EQ(g_aszEAN8TableLeftOdd[0], "0001101");
    EXPECT_EQ(g_aszEAN8TableLeftEven[0], "0100111");
    EXPECT_EQ(g_aszEAN8TableRightAny[0], "1110010");
    for (int d = 0; d < 10; ++d) {
        // Derives both other sets from set A. For digit 0, 0001101 inverted is 1110010 (set C),
        // and that reversed is 0100111 (set B).
        std::string c = g_aszEAN8TableLeftOdd[d];
        for (char& m : c)
            m = m == '1' ? '0' : '1';
        EXPECT_EQ(g_aszEAN8TableRightAny[d], c) << d;
        EXPECT_EQ(g_aszEAN8TableLeftEven[d], std::string(c.rbegin(), c.rend())) << d;
    }
    // Leading digit 1: AABABB, 9: ABBABA (positions 2 to 6 here).
    const unsigned char one[5] = {0, 1, 0, 1, 1};
    const unsigned char nine[5] = {1, 1, 0, 1, 0};
    for (int i = 0; i < 5; ++i) {
        // The row is the leading digit, 0 stands for set A and 1 for set B. Column i belongs to
        // position i + 2, as position 1 uses set A for every leading digit.
        EXPECT_EQ(g_EAN13ABParity[0][i], 0);
        EXPECT_EQ(g_EAN13ABParity[1][i], one[i]);
        EXPECT_EQ(g_EAN13ABParity[9][i], nine[i]);
    }
    // GS1 five-digit add-on: 0 BBAAA, 1 BABAA, 9 AABAB.
    const unsigned char a0[5] = {1, 1, 0, 0, 0}, a1[5] = {1, 0, 1, 0, 0}, a9[5] = {0, 0, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        // Same coding of the sets, but here column 0 is the first add-on digit, so nothing is left
        // out.
        EXPECT_EQ(g_EAN13Addon5Parity[0][i], a0[i]);
        EXPECT_EQ(g_EAN13Addon5Parity[1][i], a1[i]);
        EXPECT_EQ(g_EAN13Addon5Parity[9][i], a9[i]);
    }
}

TEST(PBarcodeTables, Standard2of5)
{
    EXPECT_STREQ(g_standard2of5Table[10], "11011010");
    EXPECT_STREQ(g_standard2of5Table[11], "1101011");
    for (int d = 0; d < 10; ++d) {
        // The table holds C strings; the std::string copy is needed for size() and bars().
        const std::string p = g_standard2of5Table[d];
        EXPECT_EQ(p.size(), 14u) << d;
        EXPECT_EQ(bars(p), 5) << d;
    }
}
