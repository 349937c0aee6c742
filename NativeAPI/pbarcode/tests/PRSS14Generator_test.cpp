// GS1 DataBar Omnidirectional (RSS-14).
#include <random>

#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "PRSS14Generator.h"

using namespace bctest;

namespace {

// Two numberings of the same symbology: this one goes to generatorFor, the next one to zintRows,
// and they cannot be swapped.
const int kRSS14 = 12;
const int kZintDataBar = 29;

// Expands element widths into modules. Elements alternate, a space first, so even indexes give '0'
// and odd ones '1': widths 1, 3, 2 become 011100. The parameter type keeps it apart from the
// modulesOf in bctest, which takes a barcode.
std::string modulesOf(const std::vector<unsigned char>& elements)
{
    std::string modules;
    for (size_t i = 0; i < elements.size(); ++i)
        modules.append(elements[i], i % 2 == 0 ? '0' : '1');
    return modules;
}

// One value for each checksum 0 to 78 (mod 79 of the weighted widths), found by search, so that
// every finder pair the symbology uses is drawn at least once.
const char* const kOneValuePerChecksum[79] = {
    "9670620009436", "8332189375254", "7575484428161", "5643761230918", "6991450887192", "4297364101635",
    "0275017069054", "7751115688266", "0581021882042", "9539383526872", "5888894980369", "0662242287227",
    "5528663437781", "4543488145643", "0688659530032", "7832098493174", "7575663426518", "9793604918488",
    "0934576953674", "7470528674259", "0371313139421", "1192842364878", "8233857365279", "5240827299646",
    "4757867824890", "9703343035885", "1327092598400", "7139501825924", "4185800632183", "1726814114600",
    "6843546654860", "5002857886219", "7780013299053", "9642580401944", "6614926558652", "7026693798649",
    "1741520364635", "8992553916830", "6515708730479", "6675566224881", "7834755329265", "2194245320155",
    "3602407937535", "9907322951412", "7928209472747", "0566570368249", "1686333528633", "2262489155568",
    "0204918669677", "4188369765975", "9080978854881", "5465249041865", "4004864269373", "9877512856908",
    "6752778396490", "5544820971591", "2638675311015", "4106784333046", "8357345460609", "5608900215551",
    "1187803908852", "2303714700906", "1941193477188", "3129896619557", "9191468814974", "9136057892675",
    "3655550012039", "5455640246738", "6338625233250", "7363309389459", "5598674967908", "2812574633292",
    "1545416973414", "9395134552428", "4580866239343", "2433781402340", "2107420012008", "8163185276722",
    "5830607007670",
};

} // namespace

// The sums matter because the symbol has a fixed width: two guards of 2, two outside characters of
// 16, two inside characters of 15 and two finders of 15 make 96 modules. One wrong width would
// shift everything after it.
TEST(PRSS14Generator, CharacterTables)
{
    // Values 0 of the outside and inside characters as the width routine gives them.
    EXPECT_EQ(g_rss14OutsidePatterns[0], (std::array<unsigned char, 8>{1, 1, 1, 1, 2, 1, 8, 1}));
    EXPECT_EQ(g_rss14InsidePatterns[0], (std::array<unsigned char, 8>{1, 1, 1, 1, 1, 1, 2, 7}));
    // Every outside character is 16 modules wide, every inside character 15.
    for (const auto& c : g_rss14OutsidePatterns) {
        int sum = 0;
        for (unsigned char w : c)
            sum += w;
        ASSERT_EQ(sum, 16);
    }
    for (const auto& c : g_rss14InsidePatterns) {
        int sum = 0;
        for (unsigned char w : c)
            sum += w;
        ASSERT_EQ(sum, 15);
    }
}

TEST(PRSS14Generator, Validation)
{
    // The first 13 characters decide validity; a fourteenth only decides whether the code is raw.
    // The check digit is always computed from the 13, with weights 3 and 1 in turn from the left:
    // 0400638133393 sums to 89, so the digit is 1. This is why cs stays 1 beside a given 7 or x.
    struct {
        const char* value;
        bool valid;
        bool raw;
        const char* text;
        const char* cs;
        const char* comment;
    } data[] = {
        {"0400638133393", true, true, "04006381333931", "1", "GTIN of the EAN-13 worked example 4006381333931"},
        {"0000000000055", true, true, "00000000000550", "0", "hand computation: 5*1 + 5*3 = 20, check 0"},
        {"04006381333931", true, true, "04006381333931", "1", "carries its own right check digit"},
        {"04006381333937", true, false, "04006381333937", "1", "wrong check digit: kept and shown as given"},
        {"0400638133393x", true, false, "0400638133393x", "1", "letter as fourteenth character"},
        {"040063813339", false, false, "", "", "12 digits"},
        {"040063813339312", false, false, "", "", "15 digits"},
        {"04006381A3393", false, false, "", "", "letter among the first 13"},
        {"04006381333\xC3\xA9", false, false, "", "", "non-ASCII among the first 13: 13 bytes"},
        {"", false, false, "", "", "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        auto g = generatorFor(kRSS14, d.value);
        EXPECT_EQ(g->type(), kRSS14);
        EXPECT_EQ(g->isValid(), d.valid);
        EXPECT_EQ(g->codeIsRaw(), d.raw);
        EXPECT_EQ(g->codeText().toStdString(), d.text);
        EXPECT_EQ(g->codeCS().toStdString(), d.cs);
        if (!d.valid)
            expectUnusable(*g);
    }
}

TEST(PRSS14Generator, Barcode)
{
    // A wrong check digit is used on purpose: the texts keep the 7, cs holds the computed 1, and
    // the bars depend on neither. The number passed to the encoder drops the leading zero, which
    // would make it an octal literal.
    auto g = generatorFor(kRSS14, "04006381333937");
    const PBarcode b = g->generate();
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(b.type(), kRSS14);
    EXPECT_EQ(b.width(), 96u);
    EXPECT_EQ(b.height(), 1u);
    EXPECT_EQ(b.displayText().toStdString(), "04006381333937");
    EXPECT_EQ(b.originData().toStdString(), "04006381333937");
    EXPECT_EQ(b.cs().toStdString(), "1");
    // The symbol encodes the first 13 digits only.
    EXPECT_EQ(rowOf(b), modulesOf(rss14_encodeValue(400638133393ULL)));
    EXPECT_TRUE(sameRecord(b, g->generate()));

    // Zero is a value like the others and still fills the whole width. The symbol has 46 elements,
    // so the last index, 45, is odd and therefore a bar.
    const std::string zero = modulesOf(rss14_encodeValue(0));
    EXPECT_EQ(zero.size(), 96u);
    EXPECT_EQ(zero.front(), '0');  // begins with a space
    EXPECT_EQ(zero.back(), '1');   // ends with a bar
}

TEST(PRSS14Generator, FinderPairOfChecksum71)
{
    // Checksum 71 takes the finder pair (8,1), as zint draws it for this value; the pair (8,0)
    // is not one the symbology uses.
    const std::vector<unsigned char> e = rss14_encodeValue(2812574633292ULL);
    // Two guard elements and eight of the outside character come first, so the left finder starts
    // at 10. Its five elements and the two inside characters of eight each lead to 31, where the
    // right finder starts.
    const std::vector<unsigned char> leftFinder(e.begin() + 10, e.begin() + 15);
    const std::vector<unsigned char> rightFinder(e.begin() + 31, e.begin() + 36);
    EXPECT_EQ(leftFinder, (std::vector<unsigned char>{1, 3, 9, 1, 1}));   // finder 8
    EXPECT_EQ(rightFinder, (std::vector<unsigned char>{1, 1, 5, 5, 3}));  // finder 1, reversed
}

TEST(PRSS14Generator, SameAsZint)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    // The seed is fixed, so the same hundred values are compared on every run.
    std::mt19937_64 random(20261221);
    // The first two are the lowest and highest values of 13 digits.
    std::vector<std::string> values{"0000000000000", "9999999999999", "0400638133393"};
    for (int i = 0; i < 100; ++i) {
        // The remainder has 13 digits at most, so the padding count below cannot wrap around. A
        // remainder of 55 gets eleven zeros in front, which keeps the length the generator
        // requires.
        std::string value = std::to_string(random() % 10000000000000ULL);
        values.push_back(std::string(13 - value.size(), '0') + value);
    }
    values.insert(values.end(), std::begin(kOneValuePerChecksum), std::end(kOneValuePerChecksum));
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        auto g = generatorFor(kRSS14, value);
        const std::vector<std::string> zint = zintRows(kZintDataBar, value);
        // A linear symbol gives a single row; stopping here also protects the access to zint[0].
        ASSERT_EQ(zint.size(), 1u);
        EXPECT_TRUE(sameModules(rowOf(g->generate()), zint[0])) << rowOf(g->generate()) << "\n" << zint[0];
    }
}

TEST(PRSS14Generator, ReadersDecode)
{
    const bool zbar = testsupport::haveTool("zbarimg");
    const bool zxing = testsupport::haveTool("ZXingReader");
    // One reader is enough to run the test, and each reader found is checked on its own.
    if (!zbar && !zxing)
        GTEST_SKIP() << "no reader";
    std::vector<std::string> values{"0400638133393", "0000000000000", "9999999999999"};
    values.insert(values.end(), std::begin(kOneValuePerChecksum), std::end(kOneValuePerChecksum));
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        auto g = generatorFor(kRSS14, value);
        // Readers report 14 digits, so the 13 of the input are not enough to compare with. For
        // 0400638133393 the text is 04006381333931, and zbarimg puts 01 in front of it.
        const std::string gtin = g->codeText().toStdString();
        if (zbar) {  // zbarimg reports the element string with its AI
            EXPECT_EQ(readBack(g->generate(), Reader::Zbar), std::vector<std::string>{"01" + gtin});
        }
        if (zxing) {
            EXPECT_EQ(readBack(g->generate(), Reader::ZXing, "DataBar"), std::vector<std::string>{gtin});
        }
    }
}
