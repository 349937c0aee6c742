#include "PDatamatrixGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dmtx.h>

#include "BarcodeTestUtil.h"
#include "GS1.h"
#include "PError.h"
#include "testsupport.h"

using namespace bctest;

namespace {

PPropertyBag bagOf(int codeType, const PString& value, const PVariant& inputDataType = PVariant())
{
    PPropertyBag bag;
    bag.addValue(PString("CodeType"), PVariant(codeType));
    bag.addValue(PString("CodeValue"), PVariant(value));
    if (inputDataType.isValid())
        bag.addValue(PString("InputDataType"), inputDataType);
    return bag;
}

PBarcode generated(int codeType, const std::string& value, const PVariant& inputDataType = PVariant())
{
    PDatamatrixGenerator gen;
    gen.setSettings(bagOf(codeType, PString(value), inputDataType));
    return gen.generate();
}

TEST(PDatamatrixGenerator, SizesAndShape)
{
    // Symbol sizes of ISO/IEC 16022 square symbols by data codeword capacity.
    struct Case { int type; std::string value; unsigned size; const char* source; } cases[] = {
        {18, "2468", 10, "two digit pairs = 2 codewords: 10 x 10 (3 data codewords)"},
        {18, "123456", 10, "three digit pairs = 3 codewords: 10 x 10"},
        {18, "ABCD", 12, "4 ASCII codewords: 12 x 12 (5 data codewords)"},
        {18, std::string(40, 'a'), 26, "40 ASCII codewords: 26 x 26 (44 data codewords)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const PBarcode barcode = generated(c.type, c.value);
        ASSERT_TRUE(barcode.isValid());
        EXPECT_EQ(barcode.type(), c.type);
        EXPECT_EQ(barcode.width(), c.size);
        EXPECT_EQ(barcode.height(), c.size);
        const auto rows = rowsOf(barcode);
        // Finder: solid left column and bottom row, no quiet zone.
        EXPECT_EQ(rows.back(), std::string(c.size, '1'));
        for (const auto& row : rows)
            EXPECT_EQ(row.front(), '1');
        // Timing: the top row alternates, starting dark.
        EXPECT_EQ(rows.front().substr(0, 4), "1010");
        EXPECT_EQ(modulesOf(barcode).find_first_not_of("01"), std::string::npos);
    }
}

TEST(PDatamatrixGenerator, EveryTypeDecodes)
{
    if (!testsupport::haveTool("ZXingReader") || !testsupport::haveTool("dmtxread"))
        GTEST_SKIP() << "ZXingReader or dmtxread missing";
    struct Case { int type; std::string value; const char* name; } cases[] = {
        {18, "Hello, Data Matrix 2026!", "ascii"},
        {19, "Base 256: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "base256"},
        {20, "text mode lower case 123", "text"},
        {21, "C40 MODE UPPER CASE 123", "c40"},
        {22, "X12*MODE>UPPER 123", "x12"},
        {23, "EDIFACT MODE: 123/ABC", "edifact"},
        {24, "plain ABC", "gs1-plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PBarcode barcode = generated(c.type, c.value);
        ASSERT_TRUE(barcode.isValid());
        const std::string path = writeSymbol(barcode, std::string("dm-") + c.name, 6);
        // Expected: the input itself, as both readers give it back.
        EXPECT_EQ(testsupport::readZXingBytes(path, "DataMatrix"), c.value);
        const auto dmtx = testsupport::readDmtx(path);
        ASSERT_EQ(dmtx.size(), 1u);
        EXPECT_EQ(dmtx[0], c.value);
    }
}

TEST(PDatamatrixGenerator, GS1)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    struct Case { std::string value; PVariant inputDataType; const char* identifier; std::string bytes;
                  const char* source; } cases[] = {
        {"(01)04006381333931", PVariant(0), "]d2", "0104006381333931",
         "bracketed text: FNC1 first, reported as GS1 (symbology identifier ]d2)"},
        {"(01)04006381333931(10)AB12(21)XYZ", PVariant(0), "]d2", "010400638133393110AB12\x1D" "21XYZ",
         "variable-length lot followed by more data: group separator"},
        {"0104006381333931", PVariant(1), "]d2", "0104006381333931",
         "InputDataType 1: raw element string led by FNC1"},
        {"ABC", PVariant(0), "]d1", "ABC", "no GS1 text: plain data, no FNC1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const PBarcode barcode = generated(24, c.value, c.inputDataType);
        ASSERT_TRUE(barcode.isValid());
        EXPECT_EQ(barcode.type(), 24);
        EXPECT_EQ(barcode.originData(), PString(c.value));
        const std::string path = writeSymbol(barcode, "dm-gs1", 6);
        const std::string report = testsupport::zxingReport(path, "DataMatrix");
        EXPECT_EQ(lineOf(report, "Identifier:"), c.identifier) << report;  // ZXingReader's report
        EXPECT_EQ(testsupport::readZXingBytes(path, "DataMatrix"), c.bytes);
    }
}

TEST(PDatamatrixGenerator, ByteE8IsDataOutsideGS1)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // U+8A9E has the UTF-8 lead byte 0xE8: it must come back as text, not as FNC1.
    const std::string value = "A\xE8\xAA\x9E" "B";
    const PBarcode barcode = generated(18, value);
    const std::string path = writeSymbol(barcode, "dm-e8", 6);
    const std::string report = testsupport::zxingReport(path, "DataMatrix");
    EXPECT_EQ(lineOf(report, "Identifier:"), "]d1") << report;
    EXPECT_EQ(testsupport::readZXingBytes(path, "DataMatrix"), value);
}

TEST(PDatamatrixGenerator, Failures)
{
    // X12 has no lower-case letters: no symbol.
    EXPECT_FALSE(generated(22, "abc").isValid());
    // Empty value: invalid.
    PDatamatrixGenerator gen;
    gen.setSettings(bagOf(18, PString("")));
    EXPECT_FALSE(gen.isValid());
    EXPECT_FALSE(gen.generate().isValid());
    // Too long for the largest square symbol (144 x 144 holds 1556 data codewords).
    EXPECT_FALSE(generated(19, std::string(1600, 'x')).isValid());
}

TEST(PDatamatrixGenerator, LargestSymbolsReadByZXing)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // ISO/IEC 16022 capacities: 132 x 132 holds 1304 data codewords, 144 x 144 holds 1558 in
    // ten blocks (eight of 156, two of 155) whose interleaving libdmtx gets wrong; such a symbol
    // is refused, so whatever comes out must be read by ZXingReader.
    struct Case {
        size_t length;
        unsigned size; // 0: refused
        const char* source;
    } cases[] = {
        {1304, 132, "1304 ASCII codewords: the full 132 x 132 symbol"},
        {1305, 0, "one more needs 144 x 144"},
        {1500, 0, "144 x 144"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string value(c.length, 'x');
        const PBarcode barcode = generated(18, value);
        if (barcode.isValid()) {
            const std::string path = writeSymbol(barcode, "dm-large", 3);
            EXPECT_EQ(testsupport::readZXingBytes(path, "DataMatrix"), value);
        }
        EXPECT_EQ(barcode.isValid(), c.size != 0);
        EXPECT_EQ(barcode.width(), c.size);
    }
}

// The modules libdmtx paints into a picture of one byte a pixel, top row first: the picture the
// generator used to read back.
std::string paintedByLibdmtx(const std::string& data, int scheme, bool gs1)
{
    DmtxEncode* enc = dmtxEncodeCreate();
    dmtxEncodeSetProp(enc, DmtxPropScheme, scheme);
    dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
    dmtxEncodeSetProp(enc, DmtxPropPixelPacking, DmtxPack8bppK);
    dmtxEncodeSetProp(enc, DmtxPropImageFlip, DmtxFlipNone);
    dmtxEncodeSetProp(enc, DmtxPropRowPadBytes, 0);
    if (gs1)
        dmtxEncodeSetProp(enc, DmtxPropFnc1, 232);
    std::vector<unsigned char> input(data.begin(), data.end());
    input.push_back(0);
    std::string modules;
    if (dmtxEncodeDataMatrix(enc, static_cast<int>(data.size()), input.data()) == DmtxPass && enc->image) {
        const DmtxImage* image = enc->image;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                modules += image->pxl[y * image->rowSizeBytes + x * image->bytesPerPixel] == 0 ? '1' : '0';
    }
    dmtxEncodeDestroy(&enc);
    return modules;
}

// The generator reads the module matrix without the picture: every square size up to 132 x 132,
// every scheme and GS1 data must come out as libdmtx paints them.
TEST(PDatamatrixGenerator, ModulesAsLibdmtxPaintsThem)
{
    struct Scheme {
        int type;
        int scheme;
        const char* alphabet;
    } schemes[] = {
        {18, DmtxSchemeAscii, "0123456789abcXYZ-./"}, {19, DmtxSchemeBase256, "aZ09!~{"},
        {20, DmtxSchemeText, "abcxyz 0129"},         {21, DmtxSchemeC40, "ABCXYZ 0129"},
        {22, DmtxSchemeX12, "ABCXYZ 0129*>"},         {23, DmtxSchemeEdifact, "ABC@^_ 0129"},
    };
    unsigned seed = 7;
    std::vector<unsigned> sizes;
    for (const Scheme& s : schemes) {
        const std::string alphabet = s.alphabet;
        for (size_t length = 1; length <= 1300; length += length < 60 ? 3 : 37) {
            std::string value;
            for (size_t i = 0; i < length; ++i) {
                seed = seed * 1103515245u + 12345u;
                value += alphabet[(seed >> 16) % alphabet.size()];
            }
            SCOPED_TRACE("type " + std::to_string(s.type) + ", " + std::to_string(length) + " characters");
            const std::string expected = paintedByLibdmtx(value, s.scheme, false);
            const PBarcode barcode = generated(s.type, value);
            if (expected.empty() || expected.size() > 132u * 132u) {
                EXPECT_FALSE(barcode.isValid());
                continue;
            }
            ASSERT_TRUE(barcode.isValid());
            EXPECT_EQ(modulesOf(barcode), expected);
            sizes.push_back(barcode.width());
        }
    }
    // GS1: FNC1 in front, a group separator after the variable-length element.
    const std::string gs1 = "(01)04006381333931(10)ABC123(21)XYZ";
    PError error;
    const std::string raw = text2gs1raw(gs1, &error);
    ASSERT_EQ(static_cast<unsigned char>(raw[0]), 232u);
    EXPECT_EQ(modulesOf(generated(24, gs1)), paintedByLibdmtx(raw, DmtxSchemeAscii, true));
    // The sweep reached the symbols with one, four and sixteen data regions.
    for (unsigned size : {10u, 26u, 32u, 52u, 64u, 132u})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
}

TEST(PDatamatrixGenerator, TypeAndCache)
{
    PDatamatrixGenerator gen;
    EXPECT_EQ(gen.type(), 18);
    gen.setSettings(bagOf(18, PString("CACHE")));
    EXPECT_TRUE(gen.isValid());
    EXPECT_TRUE(gen.codeIsRaw());
    EXPECT_TRUE(gen.codeText().isEmpty());
    EXPECT_TRUE(gen.codeCS().isEmpty());
    const PBarcode first = gen.generate();
    gen.setSettings(bagOf(18, PString("CACHE")));
    EXPECT_EQ(gen.generate().data().constData(), first.data().constData());
    // "InputDataType" alone is no change.
    gen.setSettings(bagOf(18, PString("CACHE"), PVariant(1)));
    EXPECT_EQ(gen.generate().data().constData(), first.data().constData());
    // "CodeType" alone is: C40 now, and the new type.
    gen.setSettings(bagOf(21, PString("CACHE")));
    EXPECT_EQ(gen.type(), 21);
    const PBarcode c40 = gen.generate();
    EXPECT_EQ(c40.type(), 21);
    EXPECT_NE(c40.data().constData(), first.data().constData());
    // GS1 data: "InputDataType" decides whether the value is a raw element string, so a change
    // of it alone is taken up; the symbol is then the one a new generator makes of it.
    gen.setSettings(bagOf(24, PString("0104006381333931"), PVariant(0)));
    const PBarcode plain = gen.generate();
    gen.setSettings(bagOf(24, PString("0104006381333931"), PVariant(1)));
    const PBarcode raw = gen.generate();
    EXPECT_NE(modulesOf(raw), modulesOf(plain));
    EXPECT_EQ(modulesOf(raw), modulesOf(generated(24, "0104006381333931", PVariant(1))));
    if (testsupport::haveTool("ZXingReader")) {
        const std::string report = testsupport::zxingReport(writeSymbol(raw, "dm-gs1-switch", 6), "DataMatrix");
        EXPECT_EQ(lineOf(report, "Identifier:"), "]d2") << report;  // ZXingReader: GS1 now
    }
    // Outside 18..24: that type, ASCII scheme.
    gen.setSettings(bagOf(40, PString("CACHE")));
    EXPECT_EQ(gen.generate().type(), 40);
}

} // namespace
