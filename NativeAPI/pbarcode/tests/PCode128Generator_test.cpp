// Code 128 and GS1-128.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "GS1.h"
#include "PBarcodeTables.h"
#include "PCode128Generator.h"

using namespace bctest;

namespace {

const int kGS1128 = 2, kCode128 = 4;
// Marks FNC1 inside a data string. The byte lies outside ASCII, so it cannot be mistaken for a
// character of a value the generators accept.
const std::string FNC1 = "\xE8";

// Like generatorFor for GS1-128, with the input form added. A test calls it when the FNC1 in front
// has to be forced (1) or left out (0).
std::unique_ptr<PAbstractBarcodeGenerator> gs1Generator(const std::string& value, int inputDataType)
{
    auto g = PBarcodeGeneratorsFactory::getGenerator(kGS1128);
    PPropertyBag bag = settingsFor(value);
    // Goes into the bag before setSettings(), so the generator sees the value and its input form
    // together and encodes once.
    bag.addValue(PString("InputDataType"), PVariant(inputDataType));
    g->setSettings(bag);
    return g;
}

// "30 31 1D" as ZXingReader lists bytes.
std::string hexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The loop variable must be unsigned: a byte above 0x7F in a signed char would give a negative
    // index into digits.
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        // High half first, then the low half: 0x1D gives "1D".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Builds the expected row straight from the pattern table. The list must be complete, with start,
// check and stop values; a value above 107 makes code128CodeForValue throw.
std::string patternOf(const std::vector<unsigned int>& values)
{
    std::string pattern;
    for (unsigned int v : values)
        pattern += code128CodeForValue(v);
    return pattern;
}

} // namespace

TEST(PCode128Generator, SymbolValues)
{
    struct {
        std::string data;
        bool gs1;
        // The whole symbol: start, code set switches, data, check value and stop. The check value
        // is the start plus each following value times its position, mod 103: for "A", 103 + 1*33
        // = 136, which leaves 33.
        std::vector<unsigned int> values;
        // Eleven modules per value and two more for the stop: four values give 4*11 + 2 = 46.
        size_t modules;
        const char* comment;
    } data[] = {
        {"A", false, {103, 33, 33, 106}, 46, "worked example: Start A, 33, check 33"},
        {"ab", false, {104, 65, 66, 95, 106}, 57, "worked example: Start B"},
        {"1234", false, {105, 12, 34, 82, 106}, 57, "worked example: Start C"},
        {"123", false, {105, 12, 101, 19, 67, 106}, 68, "worked example: odd digit run ends in set A"},
        {"X12Y", false, {103, 56, 99, 12, 101, 57, 52, 106}, 90, "worked example: pair between letters in C"},
        {"", false, {103, 0, 106}, 35, "empty data: Start A, check 0, Stop"},
        {"a\t", false, {104, 65, 101, 73, 75, 106}, 68,
         "hand computation: tab needs set A, 9 + 64; 104 + 65 + 2*101 + 3*73 = 590, mod 103 = 75"},
        {FNC1 + "0104006381333931", true, {103, 102, 99, 1, 4, 0, 63, 81, 33, 39, 31, 26, 106}, 145,
         "worked example: GS1-128 (01)04006381333931"},
        {"ABC", true, {103, 33, 34, 35, 0, 106}, 68, "hand computation: 103+33+68+105 = 309 = 3*103"},
        {FNC1 + "ABC", true, {103, 102, 33, 34, 35, 101, 106}, 79, "hand computation: 513 mod 103 = 101"},
        {FNC1 + "10AB\x1D" "17", true, {103, 102, 99, 10, 101, 33, 34, 93, 99, 17, 21, 106}, 134,
         "hand computation: group separator is 93 in set A; weighted sum 2802, mod 103 = 21"},
        // Two FNC1 in a row while set C is current: FNC1 keeps its value 102 in set C.
        {"12" + FNC1 + FNC1 + "34", true, {105, 12, 102, 101, 102, 99, 34, 83, 106}, 101,
         "hand computation: weighted sum 1731, mod 103 = 83"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        std::vector<unsigned int> values;
        // The ASSERT ends the test on an exception, so the comparisons below do not run on an
        // empty list.
        ASSERT_NO_THROW(values = code128SymbolValues(d.data, d.gs1));
        EXPECT_EQ(values, d.values);
        EXPECT_EQ(code128PatternForValues(values).size(), d.modules);
    }
}

TEST(PCode128Generator, CodeSetRules)
{
    struct {
        unsigned char c;
        // The set in force before the character. The two result columns hold the set each rule
        // picks for it, once for Code 128 and once for GS1-128.
        unsigned int current;
        unsigned int code128;
        unsigned int ean128;
        const char* comment;
    } data[] = {
        {'a', CODE128_A, CODE128_B, CODE128_B, "lower case needs B"},
        {'A', CODE128_B, CODE128_B, CODE128_B, "upper case stays in B"},
        {'A', CODE128_C, CODE128_A, CODE128_A, "leaving C goes to A"},
        {'\t', CODE128_B, CODE128_A, CODE128_A, "control character needs A"},
        {0xE8, CODE128_B, CODE128_B, CODE128_B, "FNC1 byte keeps B"},
        {0xE8, CODE128_C, CODE128_A, CODE128_C, "FNC1 keeps C only in GS1-128"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        // The one-character form decides without looking ahead, so it cannot know whether a digit
        // pair follows.
        EXPECT_EQ(code128CodeTable(d.c, d.current), d.code128);
        EXPECT_EQ(ean128CodeTable(d.c, d.current), d.ean128);
    }
    // The two-character form looks ahead: a digit pair moves to set C, while a digit followed by a
    // letter stays in the current set.
    EXPECT_EQ(code128CodeTable('1', '2', CODE128_A), static_cast<unsigned int>(CODE128_C));
    EXPECT_EQ(code128CodeTable('1', 'A', CODE128_B), static_cast<unsigned int>(CODE128_B));
    // FNC1 followed by another FNC1 stays in set C. This gives the 102 without a switch for the
    // first FNC1 of "12", FNC1, FNC1, "34".
    EXPECT_EQ(ean128CodeTable(0xE8, 0xE8, CODE128_C), static_cast<unsigned int>(CODE128_C));
    // FNC1 followed by a digit leaves set C for A, which is the 101 before the second 102 in that
    // same example; the pair "34" then needs a 99 to return to C.
    EXPECT_EQ(ean128CodeTable(0xE8, '1', CODE128_C), static_cast<unsigned int>(CODE128_A));
    // With FNC1 the next character decides: 'a' exists only in set B, so the switch comes before
    // the FNC1.
    EXPECT_EQ(ean128CodeTable(0xE8, 'a', CODE128_A), static_cast<unsigned int>(CODE128_B));
    // A digit in front of FNC1 has no partner to form a pair, so it cannot be encoded in set C.
    EXPECT_EQ(ean128CodeTable('1', 0xE8, CODE128_C), static_cast<unsigned int>(CODE128_A));
}

TEST(PCode128Generator, Validation)
{
    struct {
        int type;
        std::string value;
        bool valid;
        // What codeText() answers. For bracketed GS1 input the brackets go away and FNC1 and group
        // separators do not appear; input that does not parse keeps its brackets.
        const char* text;
        const char* comment;
    } data[] = {
        {kCode128, "ab", true, "ab", "plain text"},
        {kCode128, "a\tb\x7F", true, "a\tb\x7F", "control characters and DEL are ASCII"},
        {kCode128, "", false, "", "empty"},
        {kCode128, "ab\xD0\x97", false, "", "Cyrillic letter"},
        {kGS1128, "(01)04006381333931", true, "0104006381333931", "worked example: no brackets, no FNC1"},
        {kGS1128, "(01)04006381333931(10)ABC(17)201231", true, "010400638133393110ABC17201231",
         "no group separator in the text"},
        {kGS1128, "ABC", true, "ABC", "not bracketed: plain data"},
        {kGS1128, "(01)0400638133393", true, "(01)0400638133393", "malformed: encoded byte for byte"},
        {kGS1128, "\t\x1D", false, "", "no printable character"},
        {kGS1128, "", false, "", "empty"},
        {kGS1128, "AB\xD0\x97", false, "", "Cyrillic letter"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = generatorFor(d.type, d.value);
        // The type is answered for rejected values too.
        EXPECT_EQ(g->type(), d.type);
        EXPECT_EQ(g->isValid(), d.valid);
        EXPECT_EQ(g->codeIsRaw(), d.valid);
        EXPECT_EQ(g->codeText().toStdString(), d.text);
        // The check value belongs to the symbol alone and is not reported as a check digit, even
        // for valid values.
        EXPECT_EQ(g->codeCS().toStdString(), "");
        if (!d.valid)
            expectUnusable(*g);
    }
}

TEST(PCode128Generator, Patterns)
{
    struct {
        int type;
        std::string value;
        // Takes effect only in the GS1-128 rows; for Code 128 it is a filler.
        int inputDataType;
        std::vector<unsigned int> values;
        const char* comment;
    } data[] = {
        {kCode128, "X12Y", 0, {103, 56, 99, 12, 101, 57, 52, 106}, "worked example"},
        {kGS1128, "(01)04006381333931", 0, {103, 102, 99, 1, 4, 0, 63, 81, 33, 39, 31, 26, 106}, "worked example"},
        {kGS1128, "ABC", 0, {103, 33, 34, 35, 0, 106}, "worked example: plain data without FNC1"},
        {kGS1128, "ABC", 1, {103, 102, 33, 34, 35, 101, 106}, "worked example: FNC1 first with InputDataType"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = d.type == kGS1128 ? gs1Generator(d.value, d.inputDataType) : generatorFor(d.type, d.value);
        const PBarcode b = g->generate();
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(b.type(), d.type);
        EXPECT_EQ(b.height(), 1u);
        // The full row is compared, so a wrong switch, check value or stop shows up even if the
        // text is right.
        EXPECT_EQ(rowOf(b), patternOf(d.values));
        EXPECT_EQ(b.width(), patternOf(d.values).size());
        // originData() keeps the brackets as entered, whereas displayText() follows codeText() and
        // has none.
        EXPECT_EQ(b.originData().toStdString(), d.value);
        EXPECT_EQ(b.displayText().toStdString(), g->codeText().toStdString());
        EXPECT_EQ(b.cs().toStdString(), "");
        // A second generate() without new settings must return the same record.
        EXPECT_TRUE(sameRecord(b, g->generate()));
    }
}

TEST(PCode128Generator, InputDataTypeKeepsBrackets)
{
    // The FNC1 put in front keeps the value from being read as bracketed text.
    auto g = gs1Generator("(01)04006381333931", 1);
    EXPECT_TRUE(g->isValid());
    // The added FNC1 is not visible in the text.
    EXPECT_EQ(g->codeText().toStdString(), "(01)04006381333931");
    // The brackets are expected as ordinary encoded characters after the FNC1.
    EXPECT_EQ(rowOf(g->generate()), patternOf(code128SymbolValues(FNC1 + "(01)04006381333931", true)));
}

TEST(PCode128Generator, InputDataTypeChangeRebuilds)
{
    // The same value under another input form is encoded anew: ABC without, then with FNC1.
    auto g = PBarcodeGeneratorsFactory::getGenerator(kGS1128);
    PPropertyBag bag = settingsFor("ABC");
    // Starts with the plain form, so the first pattern has no 102 after Start A.
    bag.addValue(PString("InputDataType"), PVariant(0));
    g->setSettings(bag);
    EXPECT_EQ(rowOf(g->generate()), patternOf({103, 33, 34, 35, 0, 106}));
    // Only this key changes and the value stays "ABC". A cache that compared the value alone would
    // hand back the old pattern.
    bag.setValue(PString("InputDataType"), PVariant(1));
    g->setSettings(bag);
    EXPECT_EQ(rowOf(g->generate()), patternOf({103, 102, 33, 34, 35, 101, 106}));
}

TEST(PCode128Generator, NewValueRebuilds)
{
    auto g = generatorFor(kCode128, "ab");
    const PBarcode first = g->generate();
    // Setting an equal value keeps the record, then a different one forces a new encoding, here
    // from set B to set C.
    g->setSettings(settingsFor("ab"));
    EXPECT_TRUE(sameRecord(first, g->generate()));
    g->setSettings(settingsFor("1234"));
    EXPECT_EQ(rowOf(g->generate()), patternOf({105, 12, 34, 82, 106}));
}

TEST(PCode128Generator, ZXingReadsCode128)
{
    // The reader is an external program; without it the test is skipped, not failed.
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // The values cover digit pairs between letters, an odd digit run, mixed runs and the printable
    // characters at the end of ASCII.
    for (const char* value : {"ab", "X12Y", "123", "Hello, World! 0123456789", "a1b22c333d4444", "~{}|`"}) {
        SCOPED_TRACE(value);
        auto g = generatorFor(kCode128, value);
        EXPECT_EQ(readBack(g->generate(), Reader::ZXing, "Code128"), std::vector<std::string>{value});
    }
}

TEST(PCode128Generator, ZXingReadsGS1128)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    struct {
        const char* value;
        // The variable-length batch field (10) is closed by 0x1D because another AI follows; (01)
        // has a fixed length and needs none. The literal is split after \x1D, or the digits behind
        // it would be read as part of the escape.
        std::string elementString;  // as the GS1 rules spell the raw data, group separators included
        const char* comment;
    } data[] = {
        {"(01)04006381333931", "0104006381333931", "worked example"},
        {"(01)04006381333931(10)ABC123(17)201231", "010400638133393110ABC123\x1D" "17201231",
         "variable field followed by another AI"},
        {"(00)106141411234567897(21)ab-12/x", "0010614141123456789721ab-12/x", "SSCC and serial"},
        {"(7240)ABC", "7240ABC", "AI 7240 with its digits"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = generatorFor(kGS1128, d.value);
        const PBarcode b = g->generate();
        ASSERT_TRUE(b.isValid());
        // Each row overwrites the same image, which works because the report is read before the
        // next row starts.
        const std::string path = testsupport::tempDir() + "/gs1128.pgm";
        // A linear symbol is a single row of modules, so the row is repeated to give the reader an
        // image with height.
        ASSERT_TRUE(testsupport::writePgm(path, testsupport::repeatRow(rowOf(b), 40), 3, 3, 12));
        const std::string report = testsupport::zxingReport(path, "Code128");
        // Compares bytes rather than text so that a group separator counts too. The closing
        // newline makes the match reach the end of the list, so extra bytes at the end would fail.
        EXPECT_NE(report.find("Bytes:      " + hexBytes(d.elementString) + "\n"), std::string::npos) << report;
        // ]C1 is the symbology identifier for Code 128 with FNC1 in first position, which proves
        // that the reader saw GS1-128 and not plain Code 128 with the same digits.
        EXPECT_NE(report.find("Identifier: ]C1"), std::string::npos) << report;
        EXPECT_NE(report.find("Content:    GS1"), std::string::npos) << report;
    }
}
