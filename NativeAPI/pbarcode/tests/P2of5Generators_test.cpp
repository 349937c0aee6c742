// Standard 2 of 5, Interleaved 2 of 5 and ITF-14.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"

using namespace bctest;

namespace {
const int kStandard = 7, kInterleaved = 8, kITF14 = 11;
const int kZintIndustrial2of5 = 7;
}

TEST(P2of5Generators, Validation)
{
    struct {
        int type;
        const char* value;
        bool valid;
        bool raw;
        const char* text;
        const char* cs;
        unsigned int width;
        const char* comment;
    } data[] = {
        // 9*3+8+7*3+6+5*3+4+3*3 = 90, check digit 0; 14 x 8 + 15 modules.
        {kStandard, "9876543", true, true, "98765430", "0", 127, "worked example"},
        {kStandard, "98765430", true, true, "98765430", "0", 127, "carries its check digit"},
        // An even-length value is encoded as given: its last digit is not compared.
        {kStandard, "98765431", true, true, "98765431", "0", 127, "wrong check digit kept as given"},
        {kStandard, "1", false, false, "", "", 0, "too short"},
        {kStandard, "98a65", false, false, "", "", 0, "letter"},
        {kStandard, "9876\xC2\xB2", false, false, "", "", 0, "superscript two, non-ASCII"},
        {kStandard, "", false, false, "", "", 0, "empty"},
        // 2*3+4+6*3+8+0*3 = 36, check digit 4; 7 x 6 + 8 modules.
        {kInterleaved, "24680", true, true, "246804", "4", 50, "worked example"},
        {kInterleaved, "246804", true, true, "246804", "4", 50, "carries its check digit"},
        // 2*3+4+6*3 = 28, check digit 2; the given 8 is kept.
        {kInterleaved, "2468", true, true, "2468", "2", 36, "even length taken as carrying a check digit"},
        // An even-length value is encoded as given: its last digit is not compared.
        {kInterleaved, "246805", true, true, "246805", "4", 50, "wrong check digit kept as given"},
        {kInterleaved, "7", false, false, "", "", 0, "too short"},
        {kInterleaved, "24B80", false, false, "", "", 0, "letter"},
        {kInterleaved, "24\xD9\xA3" "80", false, false, "", "", 0, "Arabic-Indic digit three"},
        {kInterleaved, "", false, false, "", "", 0, "empty"},
        // GTIN-14 check digit of 1540014128876: 1*3+5+4*3+0+0+1*3+4+1*3+2+8*3+8+7*3+6 = 97, check 3.
        {kITF14, "1540014128876", true, true, "15400141288763", "3", 106, "worked example"},
        {kITF14, "15400141288763", true, true, "15400141288763", "3", 106, "carries its check digit"},
        {kITF14, "15400141288764", true, false, "15400141288764", "3", 106, "wrong check digit: valid, not raw"},
        {kITF14, "154001412887", false, false, "", "", 0, "too short"},
        {kITF14, "154001412887631", false, false, "", "", 0, "too long"},
        {kITF14, "15400141288X6", false, false, "", "", 0, "letter"},
        {kITF14, "15400141288\xC3\xA9", false, false, "", "", 0, "non-ASCII: 13 bytes"},
        {kITF14, "", false, false, "", "", 0, "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        auto g = generatorFor(d.type, d.value);
        const PBarcode b = expectLinearRecord(*g, d.type, d.value, d.valid, d.raw, d.text, d.cs);
        if (d.valid) {
            EXPECT_EQ(b.width(), d.width);
        }
    }
}

TEST(P2of5Generators, InterleavedEncodation)
{
    // Worked example: start 1010, then 2 (nwnnw) in bars interleaved with 4 (nnwnw) in spaces.
    PBarcode b = generatorFor(kInterleaved, "24680")->generate();
    EXPECT_EQ(rowOf(b).substr(0, 16), "1010101101001011");
    // Stop: wide bar of two modules, narrow space, narrow bar.
    EXPECT_EQ(rowOf(b).substr(46), "1101");
}

TEST(P2of5Generators, InterleavedReadBack)
{
    struct {
        int type;
        const char* value;
        const char* text;
    } data[] = {
        {kInterleaved, "24680", "246804"},
        {kInterleaved, "246804", "246804"},
        {kInterleaved, "1234567", "12345670"},
        // Weighted sum 193 (hand computation), check digit 7.
        {kInterleaved, "00123456789012345678901", "001234567890123456789017"},
        {kITF14, "1540014128876", "15400141288763"},
        {kITF14, "00012345600012", "00012345600012"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.value);
        PBarcode b = generatorFor(d.type, d.value)->generate();
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(readBack(b, Reader::ZXing, "ITF"), std::vector<std::string>{d.text});
        EXPECT_EQ(readBack(b, Reader::Zbar), std::vector<std::string>{d.text});
    }
}

TEST(P2of5Generators, StandardAgainstZint)
{
    // No reader here decodes Standard (industrial) 2 of 5, so the digits are compared with
    // zint's Industrial 2 of 5 (-b 7) of the same digits, check digit included. zint draws the
    // start and stop with wide bars of three modules (1110111010 and 1110101110); ours use
    // wide bars of two modules (11011010 and 1101011), so only the digit part is compared.
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    const char* values[] = {"9876543", "0123456789", "5", "31", "11111111111"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        auto g = generatorFor(kStandard, value);
        if (!g->isValid()) {
            EXPECT_STREQ(value, "5"); // a single digit is too short
            continue;
        }
        const std::string row = rowOf(g->generate());
        const std::vector<std::string> zint = zintRows(kZintIndustrial2of5, g->codeText().toStdString());
        ASSERT_EQ(zint.size(), 1u);
        const std::string digits = row.substr(8, row.size() - 15);
        EXPECT_EQ(row.substr(0, 8), "11011010");
        EXPECT_EQ(row.substr(row.size() - 7), "1101011");
        ASSERT_GE(zint[0].size(), digits.size() + 20);
        EXPECT_EQ(zint[0].substr(0, 10), "1110111010");
        EXPECT_EQ(zint[0].substr(10, digits.size()), digits);
        EXPECT_EQ(zint[0].substr(10 + digits.size(), 10), "1110101110");
    }
}
