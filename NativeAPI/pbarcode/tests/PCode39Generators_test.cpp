// Code 39, Code 39 Extended and Code 93.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "PBarcodeTables.h"
#include "PCode39ExGenerator.h"
#include "PCode93Generator.h"

using namespace bctest;

namespace {
// Type codes given to generatorFor, which the finished barcode must report from type().
const int kCode39 = 3, kCode39Ex = 9, kCode93 = 10;
// zint has its own numbering: Code 39 Extended is 9 in both lists, but Code 39 is 3 above and 8
// here, so the two sets must not be mixed.
const int kZintCode39 = 8, kZintCode39Ex = 9, kZintCode93 = 25;
}

TEST(PCode39Generators, Validation)
{
    struct {
        int type;
        const char* value;
        bool valid;
        // Total modules of the row. Invalid rows carry 0, which is not compared because the loop
        // leaves them early. For the shifted "b" in Code 93 the start, shift, letter, C and K take
        // 9 modules each and the stop takes 10 with its closing bar: 45 + 10 = 55.
        unsigned int width;
        const char* comment;
    } data[] = {
        // 16 x (n + 2) - 1 modules.
        {kCode39, "abc-1", true, 111, "lower case is upper-cased"},
        {kCode39, "CODE 39 $%+./-", true, 16 * 16 - 1, "every punctuation character"},
        {kCode39, "A*B", false, 0, "'*' is the start/stop character"},
        {kCode39, "A_B", false, 0, "character outside the set"},
        {kCode39, "A\xC3\xA9" "B", false, 0, "non-ASCII"},
        {kCode39, "", false, 0, "empty"},
        {kCode39Ex, "a", true, 63, "two characters for one byte"},
        {kCode39Ex, "A*b", true, 16 * 7 - 1, "'*' as /J, b as +B: five characters"},
        {kCode39Ex, "A\xC3\xA9" "B", false, 0, "non-ASCII has no full-ASCII form"},
        {kCode39Ex, "", false, 0, "empty"},
        // TEST93: six values, C and K, start and stop: 9 x 9 + 10.
        {kCode93, "TEST93", true, 91, "worked example"},
        {kCode93, "b", true, 9 * 5 + 10, "shifted lower case"},
        {kCode93, "\xD0\x96", false, 0, "Cyrillic letter, no Code 93 form"},
        {kCode93, "", false, 0, "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        auto g = generatorFor(d.type, d.value);
        EXPECT_EQ(g->isValid(), d.valid);
        EXPECT_EQ(g->codeIsRaw(), d.valid);
        EXPECT_EQ(g->codeCS().toStdString(), "");
        // An invalid value must leave no usable barcode, so the size and text checks below do not
        // apply to it.
        if (!d.valid) {
            expectUnusable(*g);
            continue;
        }
        // The text stays as given: no upper-casing, no start/stop, no check characters.
        EXPECT_EQ(g->codeText().toStdString(), d.value);
        PBarcode b = g->generate();
        EXPECT_EQ(b.type(), d.type);
        EXPECT_EQ(b.width(), d.width);
        EXPECT_EQ(b.height(), 1u);
        // For "abc-1" this is still the lower-case input, although the bars encode ABC-1.
        EXPECT_EQ(b.displayText().toStdString(), d.value);
        EXPECT_EQ(b.originData().toStdString(), d.value);
    }
}

TEST(PCode39Generators, Encodation)
{
    // These are positions in this table, not Code 39 check values: 'A' is at 13 and the letters
    // follow in order, so 'V' is at 13 + 21 = 34. Position 42 holds the start/stop character.
    const std::string star = g_aszCode39Table[42];
    const std::string plus = g_aszCode39Table[43];
    const std::string letterA = g_aszCode39Table[13];
    // Start, '+', 'A', stop with one-module gaps: 4 x 15 + 3.
    EXPECT_EQ(rowOf(generatorFor(kCode39Ex, "a")->generate()), star + "0" + plus + "0" + letterA + "0" + star);
    // abc-1 is encoded as ABC-1.
    EXPECT_EQ(rowOf(generatorFor(kCode39, "abc-1")->generate()), rowOf(generatorFor(kCode39, "ABC-1")->generate()));
    // Full-ASCII pairs: at sign %V and '[' %K differ, as do '`' %W and '{' %P.
    EXPECT_NE(code39ExGetCodeForSymbol('@'), code39ExGetCodeForSymbol('['));
    EXPECT_NE(code39ExGetCodeForSymbol('`'), code39ExGetCodeForSymbol('{'));
    // The pair comes back with the gap between its two characters but none at its ends: 15 + 1 +
    // 15 = 31 modules.
    EXPECT_EQ(code39ExGetCodeForSymbol('@'), g_aszCode39Table[41] + "0" + g_aszCode39Table[34]); // % V
    // A byte above 127 has no pair and gives an empty string.
    EXPECT_EQ(code39ExGetCodeForSymbol(200), "");

    // TEST93: C = 41 and K = 6 by the weights 1..20 and 1..15 from the right (hand computation).
    std::string expected = g_code93Table[47];
    // The data values are followed by C and then K, because K also covers C. From the right, C is
    // 3x1 + 9x2 + 29x3 + 28x4 + 14x5 + 29x6 = 464, which is 41 mod 47; K starts with 41x1 and
    // comes to 617, which is 6 mod 47.
    for (unsigned int v : {29u, 14u, 28u, 29u, 9u, 3u, 41u, 6u})
        expected += g_code93Table[v];
    // Start and stop have separate entries, 47 and 48, since the stop is one module longer.
    expected += g_code93Table[48];
    EXPECT_EQ(rowOf(generatorFor(kCode93, "TEST93")->generate()), expected);
}

TEST(PCode39Generators, Code93Translation)
{
    // Values 43 to 46 are the shifts ($), (%), (/) and (+), and letters start at A = 10. So 'b'
    // becomes 46, 11: the (+) shift and B. The count is the function's return value, and v1 is a
    // filler where it is below 2.
    struct {
        unsigned char byte;
        int count;
        unsigned int v0, v1;
        const char* comment;
    } data[] = {
        {'7', 1, 7, 0, "digit"},
        {'Z', 1, 35, 0, "letter"},
        {' ', 1, 38, 0, "space"},
        {'b', 2, 46, 11, "(+)B"},
        {0, 2, 44, 30, "NUL: (%)U"},
        {'@', 2, 44, 31, "(%)V"},
        {'`', 2, 44, 32, "(%)W"},
        {'$', 2, 45, 13, "(/)D, never the single value 39"},
        {'%', 2, 45, 14, "(/)E"},
        {'+', 2, 45, 20, "(/)K"},
        {'/', 2, 45, 24, "(/)O"},
        {1, 2, 43, 10, "($)A"},
        {127, 2, 44, 29, "DEL: (%)T"},
        {128, 0, 0, 0, "outside 7-bit ASCII"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        unsigned int v[2] = {0, 0};
        // A wrong count ends the test here, since the values below are compared according to it.
        ASSERT_EQ(code93TranslateSymbol(d.byte, v), d.count);
        if (d.count > 0) {
            EXPECT_EQ(v[0], d.v0);
        }
        if (d.count > 1) {
            EXPECT_EQ(v[1], d.v1);
        }
    }
}

TEST(PCode39Generators, ReadBack)
{
    struct {
        int type;
        const char* value;
        const char* format;
        // What the readers must report, which differs from the input where the symbol holds other
        // characters: in "Hello, World!" the 'e' reads as +E, the comma as /L and '!' as /A, while
        // 'H' and the space stay single.
        const char* text;
        const char* comment;
    } data[] = {
        {kCode39, "abc-1", "Code39", "ABC-1", "readers see the upper-cased data"},
        {kCode39, "CODE 39 $%+./-", "Code39", "CODE 39 $%+./-", "punctuation"},
        {kCode39, "0123456789", "Code39", "0123456789", "digits"},
        // Neither reader applies the full-ASCII table: they report the Code 39 characters.
        {kCode39Ex, "a@[`{~", "Code39", "+A%V%K%W%P%S", "full-ASCII pairs"},
        {kCode39Ex, "Hello, World!", "Code39", "H+E+L+L+O/L W+O+R+L+D/A", "mixed"},
        {kCode93, "TEST93", "Code93", "TEST93", "worked example"},
        {kCode93, "a$b%c+/", "Code93", "a$b%c+/", "shifts"},
        {kCode93, "Code 93 full ASCII: {|}~", "Code93", "Code 93 full ASCII: {|}~", "long mixed"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        PBarcode b = generatorFor(d.type, d.value)->generate();
        ASSERT_TRUE(b.isValid());
        // Comparing with a list of one entry also fails when a reader finds no symbol or more than
        // one.
        EXPECT_EQ(readBack(b, Reader::ZXing, d.format), std::vector<std::string>{d.text});
        EXPECT_EQ(readBack(b, Reader::Zbar), std::vector<std::string>{d.text});
    }
}

TEST(PCode39Generators, AgainstZint)
{
    // zint draws Code 39 with a wide-to-narrow ratio of 2 where ours is 3, so the rows are
    // compared as sequences of narrow and wide elements; the full-ASCII mapping of Code 39
    // Extended is checked this way against an encoder of its own.
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    struct {
        int type;
        int zint;
        // The values are C strings, so NUL cannot appear here; its Code 93 pair is checked in
        // Code93Translation.
        const char* value;
    } data[] = {
        {kCode39, kZintCode39, "ABC-1"},
        {kCode39Ex, kZintCode39Ex, "a"},
        {kCode39Ex, kZintCode39Ex, "Hello, World! @[`{~"},
        {kCode39Ex, kZintCode39Ex, "\x01\x1f\x7f !\"#&'()*,:;<=>?\\]^_|}"},
        {kCode93, kZintCode93, "TEST93"},
        {kCode93, kZintCode93, "Hello, World! \x01\x7f"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.value);
        PBarcode b = generatorFor(d.type, d.value)->generate();
        ASSERT_TRUE(b.isValid());
        const std::vector<std::string> zint = zintRows(d.zint, d.value);
        // This must stop the test before zint[0] is read, as an empty result has no first row.
        ASSERT_EQ(zint.size(), 1u);
        EXPECT_EQ(narrowWide(rowOf(b)), narrowWide(zint[0]));
    }
}

TEST(PCode39Generators, SameValueKeepsBarcode)
{
    for (int type : {kCode39, kCode39Ex, kCode93}) {
        SCOPED_TRACE(type);
        auto g = generatorFor(type, "ABC");
        // The first barcode is held while an equal value is set again, so the record from before
        // can be compared with the one generated afterwards.
        PBarcode first = g->generate();
        g->setSettings(settingsFor("ABC"));
        EXPECT_TRUE(sameRecord(first, g->generate()));
    }
}
