// Data Matrix in ASCII encodation: our placement against libdmtx's own encoder, module by
// module, over every square size up to 132 x 132 and the kinds of bytes ASCII encodes
// differently (digit pairs, upper shift, FNC1).
#include "DatamatrixAscii.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <dmtx.h>

namespace {

// libdmtx's symbol at one pixel a module, no margin, read back as '1' dark / '0' light.
bool libdmtxModules(const std::string& data, bool fnc1, std::string* modules, int* size)
{
    DmtxEncode* enc = dmtxEncodeCreate();
    dmtxEncodeSetProp(enc, DmtxPropScheme, DmtxSchemeAscii);
    dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
    dmtxEncodeSetProp(enc, DmtxPropPixelPacking, DmtxPack8bppK);
    dmtxEncodeSetProp(enc, DmtxPropImageFlip, DmtxFlipNone);
    if (fnc1)
        dmtxEncodeSetProp(enc, DmtxPropFnc1, 0xE8);
    std::vector<unsigned char> input(data.begin(), data.end());
    input.push_back(0);
    const bool ok = dmtxEncodeDataMatrix(enc, static_cast<int>(data.size()), input.data()) == DmtxPass && enc->image;
    if (ok) {
        const DmtxImage* image = enc->image;
        modules->assign(static_cast<size_t>(image->width) * image->height, '0');
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                (*modules)[static_cast<size_t>(y) * image->width + x] =
                    image->pxl[static_cast<size_t>(y) * image->rowSizeBytes + x * image->bytesPerPixel] == 0 ? '1' : '0';
        *size = image->width;
    }
    dmtxEncodeDestroy(&enc);
    return ok;
}

void expectSameAsLibdmtx(const std::string& data, bool fnc1)
{
    std::string ours, theirs;
    int oursSize = 0, theirsSize = 0;
    ASSERT_TRUE(libdmtxModules(data, fnc1, &theirs, &theirsSize));
    ASSERT_TRUE(datamatrixAsciiModules(data, fnc1, &ours, &oursSize));
    EXPECT_EQ(oursSize, theirsSize);
    EXPECT_EQ(ours, theirs);
}

TEST(DatamatrixAscii, EverySquareSizeAsLibdmtx)
{
    // Lengths that fill each size exactly and one codeword less (pads), in letters (one
    // codeword each); the data capacities are those of libdmtx's symbol table.
    for (int sizeIdx = DmtxSymbol10x10; sizeIdx <= DmtxSymbol132x132; ++sizeIdx) {
        const int capacity = dmtxGetSymbolAttribute(DmtxSymAttribSymbolDataWords, sizeIdx);
        for (int length : {capacity, capacity - 1}) {
            SCOPED_TRACE("size index " + std::to_string(sizeIdx) + ", length " + std::to_string(length));
            std::string data;
            for (int i = 0; i < length; ++i)
                data.push_back(static_cast<char>('A' + i % 26));
            expectSameAsLibdmtx(data, false);
        }
    }
}

TEST(DatamatrixAscii, MixedBytesAsLibdmtx)
{
    // Random data over digits (pairs), letters, control bytes and bytes above 127 (upper
    // shift), with and without FNC1: the reference is libdmtx's encoder.
    std::mt19937 rng(12);
    const std::string alphabet = "0123456789012345678901234567890123456789ABCxyz /\x1d\x01\x7f";
    for (int round = 0; round < 300; ++round) {
        const bool fnc1 = round % 2 == 1;
        const int length = 1 + static_cast<int>(rng() % 400);
        std::string data;
        if (fnc1)
            data.push_back(static_cast<char>(0xE8));
        for (int i = 0; i < length; ++i) {
            const unsigned r = rng() % 100;
            if (r < 5)
                data.push_back(static_cast<char>(0x80 + rng() % 128));
            else if (fnc1 && r < 8)
                data.push_back(static_cast<char>(0xE8));
            else
                data.push_back(alphabet[rng() % alphabet.size()]);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameAsLibdmtx(data, fnc1);
    }
}

TEST(DatamatrixAscii, LargestSquareAndOneCodewordMore)
{
    // 1304 data codewords are the capacity of 132 x 132 (ISO/IEC 16022 table 7); one more
    // needs 144 x 144, which is refused.
    std::string modules;
    int size = 0;
    EXPECT_TRUE(datamatrixAsciiModules(std::string(1304, 'A'), false, &modules, &size));
    EXPECT_EQ(size, 132);
    EXPECT_FALSE(datamatrixAsciiModules(std::string(1305, 'A'), false, &modules, &size));
    // Digit pairs: 2608 digits are 1304 codewords.
    EXPECT_TRUE(datamatrixAsciiModules(std::string(2608, '7'), false, &modules, &size));
    EXPECT_EQ(size, 132);
}

} // namespace
