// GS1 DataBar Expanded Stacked: binary string, symbol characters, rows and the generator.
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "GS1DatabarExpStackBinaryStringMaker.h"
#include "GS1DatabarExpStackDrawer.h"
#include "GS1DatabarExpStackSymbolSignsMaker.h"
#include "PGSDatabarExtendedStackedGenerator.h"

using namespace bctest;

namespace {

// The two numbers belong to different lists: 17 selects the generator in the factory, 81 is the
// symbology number given to zint with -b.
const int kExpandedStacked = 17;
const int kZintExpandedStacked = 81;

// Builds a generator with its settings already applied, ready for generate(). No drawing area is
// set here, so tests of automatic row counts fill their own property bag.
std::unique_ptr<PAbstractBarcodeGenerator> stackedGenerator(const std::string& value, int rows, int inputDataType = 0)
{
    auto g = PBarcodeGeneratorsFactory::getGenerator(kExpandedStacked);
    PPropertyBag bag = settingsFor(value);
    // Passed through unchanged. The property is not just a count: 0 asks for automatic rows and
    // 101 names a sizing method, as the tests further down show.
    bag.addValue(PString("GS1DatabarRowCount"), PVariant(rows));
    bag.addValue(PString("InputDataType"), PVariant(inputDataType));
    g->setSettings(bag);
    return g;
}

// One letter for each module line of the barcode: R for a symbol row, S for a separator line. Two
// rows with three separators between them read RSSSR.
std::string rsPattern(const PBarcode& b)
{
    return b.customProps(PString("RSPattern"), PVariant()).toPString().toStdString();
}

// Returns "failed" when the maker refuses the input. That word cannot be mistaken for an expected
// result, which holds just 0 and 1.
std::string binaryOf(const std::string& elementString)
{
    GS1DatabarExpStackBinaryStringMaker maker;
    std::string binary;
    return maker.BuildBinaryString(elementString, binary) ? binary : "failed";
}

// A picture as a renderer draws the symbol: symbol rows tall, separator lines one module high.
std::string drawStacked(const PBarcode& b)
{
    // The counter gives each picture its own file name, so a later picture does not overwrite an
    // earlier one.
    static int counter = 0;
    const std::string path = testsupport::tempDir() + "/stacked" + std::to_string(++counter) + ".pgm";
    const std::vector<std::string> lines = rowsOf(b);
    // The pattern is indexed with the line number in the loop below, so it must have a letter for
    // each line. RSSSR becomes 20 + 3 + 20 = 43 picture lines.
    const std::string pattern = rsPattern(b);
    std::vector<std::string> picture;
    for (size_t i = 0; i < lines.size(); ++i)
        for (int n = pattern[i] == 'R' ? 20 : 1; n > 0; --n)
            picture.push_back(lines[i]);
    // An empty path tells the caller that the picture could not be written.
    return testsupport::writePgm(path, picture, 3, 3, 12) ? path : std::string();
}

// zint expects application identifiers in square brackets. The replacement touches parentheses in
// the data as well, so values passed here should use them around identifiers only. The argument is
// a copy, so the caller's text stays as it was.
std::string bracketsForZint(std::string text)
{
    for (char& c : text)
        c = c == '(' ? '[' : c == ')' ? ']' : c;
    return text;
}

} // namespace

// The expected strings are split by field: linkage flag, encoding method, two symbol-length bits,
// then data. The first length bit is 1 for an odd number of symbol characters, so 5 and 7
// characters give 10 while the 36- and 60-bit rows, with 4 and 6, give 00.
TEST(GS1DatabarExpStackBinaryStringMaker, Encodation)
{
    struct {
        std::string elementString;
        // A numeric pair takes 7 bits holding 11 x first + second + 8: pair 10 is 19 or 0010011,
        // pair 12 is 21 or 0010101. A final single digit counts FNC1 as 10, so 3 gives 33 + 10 + 8
        // = 51 or 0110011. The GTIN's own check digit is not encoded. The total is a multiple of
        // 12, the bits of one data character.
        std::string binary;
        const char* comment;
    } data[] = {
        {"0104006381333931",
         "0" "1" "10" "0000" "0110010000" "1001111110" "0010000101" "0110001001",
         "hand computation: method 1, indicator digit 0, groups 400 638 133 393, no padding; 5 symbol characters"},
        {"10ABC123",
         "0" "00" "00" "0010011" "0000" "100000" "100001" "100010" "00110" "00111" "01000" "00100001000",
         "worked example: pair 10, latch, A B C 1 2 3 alphanumeric, padding in alphanumeric mode"},
        {"123", "0" "00" "00" "0010101" "0110011" "0000" "00100" "00100" "001",
         "hand computation: final digit 3 with FNC1 in 7 bits, numeric padding to 36 bits"},
        {"010400638133393110AB",
         "0" "1" "10" "0000" "0110010000" "1001111110" "0010000101" "0110001001"
         "0010011" "0000" "100000" "100001" "0",
         "hand computation: GTIN then batch AB, one bit of alphanumeric padding; 7 symbol characters"},
        {"21a!",
         "0" "00" "00" "0011111" "0000" "00100" "1011010" "11101000",
         "hand computation: ISO/IEC 646 latch, a is 90 in 7 bits, ! from the table; 36 bits, no padding"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        EXPECT_EQ(binaryOf(d.elementString), d.binary);
    }
}

TEST(GS1DatabarExpStackBinaryStringMaker, FinalDigitInFourBits)
{
    // Seven pairs leave 54 bits; with 6 bits left the final digit 5 takes 4 bits (5 + 1).
    const std::string binary = binaryOf("123456789012345");
    // The header takes 5 bits and seven pairs take 49, and 60 is the next multiple of 12. The
    // check is fatal because substr(54) would throw on a shorter result such as "failed".
    ASSERT_EQ(binary.size(), 60u);
    EXPECT_EQ(binary.substr(54, 4), "0110");
    EXPECT_EQ(binary.substr(58), "00");
}

// Inputs the maker must refuse instead of encoding something else. The limit of 252 bits is 21
// data characters of 12 bits; the 90 letters alone would need 630 bits at 7 bits each.
TEST(GS1DatabarExpStackBinaryStringMaker, Failures)
{
    struct {
        // The literal with the group separator is split after \x1D because a hex escape takes in
        // all hex digits that follow, and 10A would become part of it. The separator is the
        // sixteenth byte, where the last GTIN digit belongs.
        std::string elementString;
        const char* comment;
    } data[] = {
        {"10AB#C", "hash sign"},
        {"10AB[C", "opening square bracket"},
        {"10AB{", "byte above 122"},
        {"10AB\xC3\xA9", "non-ASCII bytes"},
        {"91" + std::string(90, 'a'), "more than 252 bits"},
        // The GTIN digits are compressed arithmetically; a separator among them would be garbage.
        {"010400638133393\x1D" "10A", "group separator inside the compressed GTIN"},
        {"0104006381A33931", "letter inside the compressed GTIN"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        EXPECT_EQ(binaryOf(d.elementString), "failed");
    }
}

TEST(GS1DatabarExpStackSymbolSignsMaker, Characters)
{
    // Every character is 17 modules wide with four odd and four even elements.
    for (int value = 0; value <= 4191; ++value) {
        // Cleared for each value, so widths left by the previous one cannot make up the sum.
        GS1DatabarExpStackSymbolSign sign{};
        GS1DatabarExpStackSymbolSignsMaker::CalcSymbolSign(value, sign);
        int sum = 0;
        for (int w : sign)
            sum += w;
        // Stops at the first wrong value and names it, instead of reporting thousands of failures.
        ASSERT_EQ(sum, 17) << value;
    }
    // Weight rows of a symbol of 5 characters, finders A1 B2 B1 (hand computation).
    EXPECT_EQ(GS1DatabarExpStackSymbolSignsMaker::CalcTable14Row(5, 0), 0);
    // Characters 1 and 2 stand left and right of finder B2 and take rows 5 and 6; character 3
    // stands left of B1 and takes row 3. Character 0 is right of A1, whose left side belongs to
    // the check character.
    EXPECT_EQ(GS1DatabarExpStackSymbolSignsMaker::CalcTable14Row(5, 1), 5);
    EXPECT_EQ(GS1DatabarExpStackSymbolSignsMaker::CalcTable14Row(5, 2), 6);
    EXPECT_EQ(GS1DatabarExpStackSymbolSignsMaker::CalcTable14Row(5, 3), 3);

    std::vector<GS1DatabarExpStackSymbolSign> signs;
    int count = 0;
    // 48 zero bits make four data characters of value 0; the four bits after them do not fill a
    // fifth.
    EXPECT_TRUE(GS1DatabarExpStackSymbolSignsMaker::MakeDataSymbolSigns(std::string(48, '0') + "0101", signs, count));
    EXPECT_EQ(count, 4);  // the rest shorter than 12 bits is ignored
    GS1DatabarExpStackSymbolSign check{};
    // The check character is computed from the finished data characters, so it has to come after
    // MakeDataSymbolSigns and before the elements are assembled.
    GS1DatabarExpStackSymbolSignsMaker::MakeCheckSymbolSign(signs, count, check);
    std::vector<int> elements;
    GS1DatabarExpStackSymbolSignsMaker::MakeBarcodeElements(signs, count, check, elements);
    // Three finders of 5 elements, four data characters of 8, the check character of 8 and two
    // guards of 2 make 59.
    EXPECT_EQ(elements.size(), 3u * 5 + 4 * 8 + 8 + 4);
    // The left guard takes elements 0 and 1 and the check character 2 to 9, so finder A1 starts at
    // 10 with widths 1 8 4 1 1.
    EXPECT_EQ(std::vector<int>(elements.begin() + 10, elements.begin() + 15), (std::vector<int>{1, 8, 4, 1, 1}));
}

// A pair is 17 + 15 + 17 = 49 modules and the guards add 4: one pair per row is 53 wide, two are
// 102. In one row, 3 pairs without the last right character give 49 + 49 + 32 + 4 = 134.
TEST(PGSDatabarExtendedStackedGenerator, RowsAndPattern)
{
    struct {
        std::string value;
        // The requested count, which is not always the drawn one: 5 pairs in 4 rows need 5 / 4
        // rounded up, 2 per row, and so fill 2, 2 and 1.
        int rows;
        unsigned int width;
        const char* pattern;
        const char* comment;
    } data[] = {
        {"(01)04006381333931", 2, 102, "RSSSR", "3 pairs in 2 rows: 2 pairs, then the shifted last row"},
        {"(01)04006381333931", 1, 134, "R", "one row: the last pair has no right character"},
        {"(01)04006381333931", 3, 53, "RSSSRSSSR", "one pair per row"},
        {"(01)04006381333931(10)AB", 2, 102, "RSSSR", "4 pairs in 2 rows: both full"},
        {"(01)04006381333931(10)ABCDEF", 4, 102, "RSSSRSSSRS",
         "5 pairs in 4 rows: 3 rows drawn, the last drawn row keeps its bottom separator"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = stackedGenerator(d.value, d.rows);
        const PBarcode b = g->generate();
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(b.type(), kExpandedStacked);
        EXPECT_EQ(b.width(), d.width);
        // The height counts module lines, separators included, so it equals the pattern's length
        // and not the number of symbol rows.
        EXPECT_EQ(b.height(), std::string(d.pattern).size());
        EXPECT_EQ(rsPattern(b), d.pattern);
        EXPECT_EQ(b.displayText().toStdString(), d.value);
        EXPECT_EQ(b.originData().toStdString(), d.value);
        // The symbol's check character is not a digit of the text, so no check digit is reported.
        EXPECT_EQ(b.cs().toStdString(), "");
        EXPECT_TRUE(sameRecord(b, g->generate()));
    }

    // The shifted last row begins with a two-module space; the first row with a one-module one.
    const std::vector<std::string> lines = rowsOf(stackedGenerator("(01)04006381333931", 2)->generate());
    // Fatal, because lines[4] below would be out of range in a shorter symbol.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 2), "01");
    EXPECT_EQ(lines[4].substr(0, 3), "001");
}

// Bad input must come out as an invalid barcode, without an exception. Since the generator itself
// still reports valid, callers have to look at the result of generate().
TEST(PGSDatabarExtendedStackedGenerator, Unusable)
{
    struct {
        std::string value;
        int rows;
        const char* comment;
    } data[] = {
        {"(01)04006381333931", 4, "more rows than pairs"},
        {"(01)04006381333931(10)ABC123(17)201231(21)XYZ12345678", 9, "nine rows never fit"},
        {"ABC", 2, "not GS1 text"},
        {"(01)0400638133393", 2, "malformed GS1 text"},
        {"(10)AB#C", 2, "character outside the encodable set"},
        {"(91)" + std::string(90, 'a'), 2, "too long"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = stackedGenerator(d.value, d.rows);
        EXPECT_TRUE(g->isValid());  // all checks happen when the symbol is built
        EXPECT_EQ(g->codeText().toStdString(), d.value);
        // Declared outside the macro so that the result can be examined after the call.
        PBarcode b;
        EXPECT_NO_THROW(b = g->generate());
        EXPECT_FALSE(b.isValid());
    }
    // Kept out of the table because the loop expects isValid() to be true before generation; the
    // empty value goes through the shared check instead.
    auto empty = stackedGenerator("", 2);
    expectUnusable(*empty);
}

TEST(PGSDatabarExtendedStackedGenerator, RawInputAndRowChange)
{
    // With "InputDataType" the value is already a raw element string.
    const PBarcode bracketed = stackedGenerator("(01)04006381333931(10)AB", 2)->generate();
    // The last argument sets "InputDataType" to 1. This is the bracketed value with its
    // parentheses removed, so both must give identical rows.
    const PBarcode raw = stackedGenerator("010400638133393110AB", 2, 1)->generate();
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(rowsOf(raw), rowsOf(bracketed));

    // The same value under another input form is taken anew: plain text is no GS1 data, the
    // same text marked as raw is.
    auto marked = stackedGenerator("010400638133393110AB", 2, 0);
    EXPECT_FALSE(marked->generate().isValid());
    PPropertyBag rawBag = settingsFor("010400638133393110AB");
    rawBag.addValue(PString("GS1DatabarRowCount"), PVariant(2));
    rawBag.addValue(PString("InputDataType"), PVariant(1));
    // Only the input form differs from the failed attempt. A generator that compared just the
    // value would keep the invalid result here.
    marked->setSettings(rawBag);
    EXPECT_EQ(rowsOf(marked->generate()), rowsOf(bracketed));

    auto g = stackedGenerator("(01)04006381333931", 2);
    EXPECT_EQ(g->generate().height(), 5u);
    PPropertyBag bag = settingsFor("(01)04006381333931");
    bag.addValue(PString("GS1DatabarRowCount"), PVariant(1));
    // Going from two rows to one must rebuild the symbol: 5 lines become 1 although the value is
    // unchanged.
    g->setSettings(bag);
    EXPECT_EQ(g->generate().height(), 1u);
}

// Sizes assumed by the table: r rows are 37 x r - 3 modules high, so 34, 71 and 108 for 1, 2 and 3
// rows. For 3 pairs on 400 x 300, two rows allow 400 / 102 = 3 across and 300 / 71 = 4 down, hence
// scale 3.
TEST(GS1DatabarExpStackSizesCalculator, AutomaticRowCount)
{
    struct {
        int method;
        // The limits are tried one module short: 52 is below the 53 of a single pair, and a height
        // of 33 is below the 34 of a single row. At 120 two pairs fit with 102 modules, and 9
        // pairs then need 5 rows.
        int width;
        int height;
        // The rows agree with one more character being added and the sum paired: 4 + 1 = 5
        // characters make 3 pairs, 16 + 1 = 17 make 9.
        int d;
        bool found;
        int rows;
        const char* comment;
    } data[] = {
        {100, 400, 300, 4, true, 2, "hand computation: scales 2, 3, 2 for 3, 2, 1 rows"},
        {101, 400, 300, 4, true, 2, "hand computation: scale 3 needs 2 rows, scale 4 does not fit"},
        {102, 1000, 1000, 16, true, 3, "9 pairs: 3 per row"},
        {102, 200, 1000, 16, true, 3, "3 pairs fit the width: still 3 per row"},
        {102, 120, 1000, 16, true, 5, "2 pairs fit the width: 5 rows"},
        {100, 52, 300, 4, false, 0, "not even one pair fits the width"},
        {100, 400, 33, 4, false, 0, "not one row fits the height"},
        {100, std::numeric_limits<int>::min(), 300, 4, false, 0, "the least width: no pair, no overflow"},
        {101, 400, std::numeric_limits<int>::max(), 4, true, 3, "the largest height: as for any tall area"},
        {103, 400, 300, 4, false, 0, "unknown method"},
        {2, 0, 0, 4, true, 2, "fixed row count ignores the size"},
        {9, 0, 0, 40, false, 0, "nine rows are too high"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        GS1DatabarExpStackSizesCalculator sizes;
        // Starting at -1 shows that a failed calculation really writes 0 to rows. The pair count
        // and scale are taken but not compared.
        int rows = -1, pairs = 0, scale = 0;
        EXPECT_EQ(sizes.CalcSizes(d.method, d.width, d.height, d.d, rows, pairs, scale), d.found);
        EXPECT_EQ(rows, d.rows);
    }
}

// The same case as the first row of the table above, now through the generator's settings, to show
// that it hands the area on to the calculation.
TEST(PGSDatabarExtendedStackedGenerator, AutomaticRowsFromSize)
{
    // Row count 0: best scale on the drawing area.
    auto g = PBarcodeGeneratorsFactory::getGenerator(kExpandedStacked);
    PPropertyBag bag = settingsFor("(01)04006381333931");
    bag.addValue(PString("GS1DatabarRowCount"), PVariant(0));
    bag.addValue(PString("Width"), PVariant(400));
    bag.addValue(PString("Height"), PVariant(300));
    g->setSettings(bag);
    EXPECT_EQ(rsPattern(g->generate()), "RSSSR");
}

TEST(PGSDatabarExtendedStackedGenerator, AutomaticRowsFollowANewArea)
{
    // The same value and automatic rows on a new drawing area: the row count is chosen again.
    // Best scale for 3 pairs (hand computation): 400 x 300 gives scales 2, 3, 2 for 3, 2, 1
    // rows, so 2 rows; 500 x 40 leaves room for one row only (37 x 1 - 3 < 40).
    const std::string value = "(01)04006381333931";
    // Builds a full bag each time, so two calls with equal arguments give equal settings and a
    // difference comes from the named argument alone.
    auto settingsOf = [&](int rows, int width, int height) {
        PPropertyBag bag = settingsFor(value);
        bag.addValue(PString("GS1DatabarRowCount"), PVariant(rows));
        bag.addValue(PString("Width"), PVariant(width));
        bag.addValue(PString("Height"), PVariant(height));
        return bag;
    };
    auto g = PBarcodeGeneratorsFactory::getGenerator(kExpandedStacked);
    g->setSettings(settingsOf(0, 400, 300));
    const PBarcode first = g->generate();
    EXPECT_EQ(rsPattern(first), "RSSSR");
    // Equal settings, area included, must leave the record as it was.
    g->setSettings(settingsOf(0, 400, 300));
    EXPECT_TRUE(sameRecord(first, g->generate()));
    // Nothing but the area changes. Two rows would need 71 modules of height, more than 40, so one
    // row remains.
    g->setSettings(settingsOf(0, 500, 40));
    EXPECT_EQ(rsPattern(g->generate()), "R");

    // A fixed row count does not look at the area: the barcode is kept.
    g->setSettings(settingsOf(2, 400, 300));
    const PBarcode fixed = g->generate();
    // A two-row symbol is 102 modules wide and would not fit 100, so an unchanged record shows
    // that the area was not consulted.
    g->setSettings(settingsOf(2, 100, 100));
    EXPECT_TRUE(sameRecord(fixed, g->generate()));
}

// For 160 x 300, scale 2 leaves 80 modules across, one pair per row, and 3 rows take 216 in
// height; scale 3 would need 324. With 400 x 300, scale 4 leaves 100 across, again one pair per
// row, and 3 rows would need 432.
TEST(PGSDatabarExtendedStackedGenerator, MethodSettingsReadTheArea)
{
    // "GS1DatabarRowCount" 101 names the simple method, which sizes 3 pairs on the area (hand
    // computation): 400 x 300 allows scale 3 at 2 rows, scale 4 fits no row count, so 2 rows;
    // 160 x 300 allows scale 2 at 3 rows only; without an area no row count fits.
    struct {
        int width, height;
        // An empty pattern stands for an expected invalid barcode.
        const char* pattern;
    } data[] = {{400, 300, "RSSSR"}, {160, 300, "RSSSRSSSR"}, {0, 0, ""}};
    for (const auto& c : data) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto g = PBarcodeGeneratorsFactory::getGenerator(kExpandedStacked);
        PPropertyBag bag = settingsFor("(01)04006381333931");
        bag.addValue(PString("GS1DatabarRowCount"), PVariant(101));
        bag.addValue(PString("Width"), PVariant(c.width));
        bag.addValue(PString("Height"), PVariant(c.height));
        g->setSettings(bag);
        const PBarcode code = g->generate();
        // Tests the first character of the pattern, which is the terminator when the pattern is
        // empty.
        EXPECT_EQ(code.isValid(), *c.pattern != 0);
        if (code.isValid()) {
            EXPECT_EQ(rsPattern(code), c.pattern);
        }
    }
}

// Compares module by module with an independent encoder, which finds deviations that a tolerant
// reader would accept. The test is skipped where the tool is not installed.
TEST(PGSDatabarExtendedStackedGenerator, SameAsZint)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    // Symbols whose last row holds at least two characters, where zint adds no padding character.
    struct {
        std::string value;
        int rows;
        // zint is given the number of pairs per row and not the number of rows, so this has to
        // match the layout that the row count gives here.
        int zintColumns;
        const char* comment;
    } data[] = {
        {"(01)04006381333931", 1, 3, "GTIN only"},
        {"(10)ABC123", 1, 3, "method 00"},
        {"(21)Hello World!", 1, 5, "ISO/IEC 646 characters"},
        {"(10)A(21)12B", 1, 5, "group separator in alphanumeric data"},
        {"(01)04006381333931(10)ABC123(17)201231", 3, 2, "three rows"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        const std::vector<std::string> ours = rowsOf(stackedGenerator(d.value, d.rows)->generate());
        auto r = testsupport::run({"zint", "-b", std::to_string(kZintExpandedStacked), "--cols=" + std::to_string(d.zintColumns),
                                   "-d", bracketsForZint(d.value), "--dump"});
        std::vector<std::string> zint;
        std::string row;
        // The dump writes four modules as one hex digit and one symbol line as one text line.
        // Characters other than hex digits and line ends are skipped, and blank lines add no row.
        for (char c : r.out) {
            if (c == '\n') {
                if (!row.empty())
                    zint.push_back(row);
                row.clear();
            } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                // The casts matter because the character functions are undefined for negative
                // values. A becomes 10 and then 1010, highest bit first.
                const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
                for (int bit = 3; bit >= 0; --bit)
                    row += (v >> bit) & 1 ? '1' : '0';
            }
        }
        // Keeps the last row when the output does not end in a line break.
        if (!row.empty())
            zint.push_back(row);
        // Fatal, because the loop indexes both lists with the same number.
        ASSERT_EQ(ours.size(), zint.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            // Hex digits come in fours, so 102 modules arrive as 104 characters; plain string
            // equality would fail on the filler.
            EXPECT_TRUE(sameModules(ours[i], zint[i])) << ours[i] << "\n" << zint[i];
        }
    }
}

TEST(PGSDatabarExtendedStackedGenerator, ZbarReads)
{
    if (!testsupport::haveTool("zbarimg"))
        GTEST_SKIP() << "zbarimg missing";
    // zbarimg reads one- and two-row stacked symbols (zint's of three rows or more neither).
    struct {
        std::string value;
        int rows;
        // What zbar reports: identifiers without parentheses and a group separator after a
        // variable-length field that another field follows. The batch (10) needs one before (17),
        // while the date (17) before (21) has a fixed length and needs none.
        std::string elementString;
        const char* comment;
    } data[] = {
        {"(01)04006381333931", 1, "0104006381333931", "GTIN, one row"},
        {"(01)04006381333931", 2, "0104006381333931", "GTIN, shifted last row"},
        {"(01)04006381333931(10)AB", 2, "010400638133393110AB", "two full rows"},
        {"(01)04006381333931(10)ABC123(17)201231", 2, "010400638133393110ABC123\x1D" "17201231",
         "separator after the batch"},
        {"(01)04006381333931(10)ABC123(17)201231(21)XYZ12345678", 2,
         "010400638133393110ABC123\x1D" "1720123121XYZ12345678", "five pairs per row"},
        {"(11)201231(3103)001250(10)B9", 2, "11201231310300125010B9", "method 00 with numeric data"},
        {"(21)Hello World!", 2, "21Hello World!", "ISO/IEC 646 characters"},
        {"(10)12345678901234567890(21)ABCDEF", 2, "1012345678901234567890\x1D" "21ABCDEF", "separator in numeric data"},
        {"(7240)ABC", 1, "7240ABC", "AI 7240 with its digits"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        const PBarcode b = stackedGenerator(d.value, d.rows)->generate();
        ASSERT_TRUE(b.isValid());
        // The picture has tall symbol rows, since the barcode itself stores each row as a single
        // line of modules.
        EXPECT_EQ(testsupport::readZbar(drawStacked(b)), std::vector<std::string>{d.elementString});
    }
}

// ZXingReader reports the identifiers in parentheses, so the result is compared with the input
// value itself and no separate element string is needed.
TEST(PGSDatabarExtendedStackedGenerator, ZXingReadsOneRow)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // A one-row symbol is a DataBar Expanded symbol. zbarimg stays in alphanumeric mode after a
    // group separator there, so these values are read with ZXingReader.
    struct {
        std::string value;
        const char* comment;
    } data[] = {
        {"(10)A(21)12B", "separator in alphanumeric data"},
        {"(10)a(21)12b", "separator in ISO/IEC 646 data"},
        {"(01)04006381333931(10)ABC123(17)201231", "GTIN, batch and date"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        const PBarcode b = stackedGenerator(d.value, 1)->generate();
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(testsupport::readZXing(drawStacked(b), "DataBarExpanded"), std::vector<std::string>{d.value});
    }
}

// Symbols built in parallel must equal those built beforehand on one thread; shared mutable state
// in the makers or the factory could show up as a mismatch.
TEST(PGSDatabarExtendedStackedGenerator, ThreadsBuildTheSameSymbols)
{
    const std::vector<std::string> values = {"(01)04006381333931(10)ABC123(17)201231", "(21)Hello World!",
                                             "(10)12345678901234567890(21)ABCDEF", "(01)04006381333931"};
    std::vector<std::vector<std::string>> expected;
    for (const auto& v : values)
        expected.push_back(rowsOf(stackedGenerator(v, 2)->generate()));
    // One counter per thread, so no lock is needed. The threads only count, and the comparison is
    // made on the main thread.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset t makes the threads start on different values: at i = 0 they build
                // values 0, 1, 2 and 3 side by side.
                const size_t k = static_cast<size_t>(i + t) % values.size();
                if (rowsOf(stackedGenerator(values[k], 2)->generate()) != expected[k])
                    ++mismatches[t];
            }
        });
    // The counters may be read only after all threads have ended, and the threads hold references
    // to local variables of this test.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
