// GetBarcode pictures of every type id under a few settings, compared by the hash of their
// decoded pixels with the table in PixelsUnchangedTable.h. The table is the picture of the
// renderers as they were when it was written: work on speed (encoders, PNG output) must leave
// every pixel as it was. Run with TESSARY_PIXEL_TABLE=<file> to write a fresh table.
//
// Quarter turns 180 and 270, logos, CodeAuto and MakeBarcode are kept out on purpose: their
// pictures are expected to change with fixes of their own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lodepng.h>

#include "AddInHost.h"
#include "AddInTestUtil.h"

using namespace addinhost;

namespace {

struct PixelCase {
    int type;
    const char* value;
};

struct PixelSetting {
    int width, height;
    int rotation;
    bool textVisible;
    bool transparent; // false: 1-bit picture; true: 32-bit picture
};

struct PixelHash {
    const char* key;
    uint64_t hash;
};

#include "PixelsUnchangedTable.h"

const PixelCase kCases[] = {
    {0, "9638507"},
    {1, "400638133393"},
    {2, "(01)04006381333931"},
    {3, "CODE39"},
    {4, "Code 128 pixels"},
    {5, "Code 16K pixels 0123456789"},
    {6, "PDF417 pixels 0123456789"},
    {7, "9876543"},
    {8, "24680"},
    {9, "Code39 ext"},
    {10, "CODE93"},
    {11, "1234567890123"},
    {12, "0401234567890"},
    {13, "A123456B"},
    {14, "400638133393112"},
    {15, "400638133393112345"},
    {16, "QR pixels"},
    {16, "https://example.com/tessary/barcode?id=0123456789&more=ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {17, "(01)98898765432106(3202)012345"},
    {17, "(01)98898765432106(3202)012345(15)991231(10)ABC123"},
    {18, "DM ascii"},
    {18, "Tessary Data Matrix 0123456789 Tessary Data Matrix 0123456789 Tessary Data Matrix"},
    {19, "DM base 256"},
    {20, "dm text"},
    {21, "DM C40"},
    {22, "DM X12"},
    {23, "DM EDIFACT"},
    {24, "(01)04006381333931"},
};

// Odd widths on purpose (the turned frames are given tall): 1-bit rows then do not end on a byte boundary.
const PixelSetting kSettings[] = {
    {301, 157, 0, true, false},  {301, 157, 0, false, false}, {157, 301, 90, true, false},
    {157, 301, 90, false, false}, {480, 320, 0, true, false},  {320, 480, 90, false, false},
    {299, 203, 0, true, true},   {203, 299, 90, false, true},
};

std::string keyOf(int index, const PixelCase& c, const PixelSetting& s)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "t%d#%d %dx%d r%d %s %s", c.type, index, s.width, s.height, s.rotation,
                  s.textVisible ? "text" : "notext", s.transparent ? "rgba" : "mono");
    return buffer;
}

// FNV-1a over the decoded size and RGBA pixels; 0 when the bytes are not a PNG.
uint64_t pixelHash(const std::string& png, std::string* why)
{
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_decode_memory(&pixels, &width, &height,
                                                 reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                                                 LCT_RGBA, 8);
    if (error) {
        *why = lodepng_error_text(error);
        std::free(pixels);
        return 0;
    }
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](unsigned char b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (unsigned v : {width, height})
        for (int shift = 0; shift < 32; shift += 8)
            mix(static_cast<unsigned char>(v >> shift));
    const size_t n = size_t(width) * height * 4;
    for (size_t i = 0; i < n; ++i)
        mix(pixels[i]);
    std::free(pixels);
    return h;
}

TEST(PixelsUnchanged, EveryTypeUnderFixedSettings)
{
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> object = addintest::connect(library);
    ASSERT_TRUE(object);

    std::map<std::string, uint64_t> expected;
    for (const PixelHash& row : kPixelHashes)
        expected[row.key] = row.hash;

    const char* tablePath = std::getenv("TESSARY_PIXEL_TABLE");
    std::vector<std::pair<std::string, uint64_t>> seen;

    int index = 0;
    for (const PixelCase& c : kCases) {
        for (const PixelSetting& s : kSettings) {
            const std::string key = keyOf(index, c, s);
            SCOPED_TRACE(key + " value " + c.value);
            ASSERT_EQ(object->setProp("CodeType", Value::fromInt(c.type)), Status::Ok);
            ASSERT_EQ(object->setProp("CodeAuto", Value::fromBool(false)), Status::Ok);
            ASSERT_EQ(object->setProp("CodeValue", Value::fromText(c.value)), Status::Ok);
            ASSERT_EQ(object->setProp("Width", Value::fromInt(s.width)), Status::Ok);
            ASSERT_EQ(object->setProp("Height", Value::fromInt(s.height)), Status::Ok);
            ASSERT_EQ(object->setProp("CanvasRotation", Value::fromInt(s.rotation)), Status::Ok);
            ASSERT_EQ(object->setProp("TextVisible", Value::fromBool(s.textVisible)), Status::Ok);
            ASSERT_EQ(object->setProp("BgTransparent", Value::fromBool(s.transparent)), Status::Ok);
            ASSERT_EQ(object->setProp("Font", Value::fromText("default")), Status::Ok);
            ASSERT_EQ(object->setProp("FontSize", Value::fromInt(12)), Status::Ok);
            const CallResult call = object->call("GetBarcode", {});
            ASSERT_EQ(call.status, Status::Ok);
            ASSERT_TRUE(call.hasResult);
            ASSERT_EQ(call.result.type, TV_BLOB);
            Value result;
            ASSERT_EQ(object->getProp("Result", &result), Status::Ok);
            // Every case is a good picture, not an error picture.
            EXPECT_EQ(result.integer, 0);
            std::string why;
            const uint64_t hash = pixelHash(call.result.bytes, &why);
            EXPECT_NE(hash, 0u) << why;
            seen.emplace_back(key, hash);
            if (!tablePath) {
                const auto it = expected.find(key);
                ASSERT_NE(it, expected.end()) << "no row in the table";
                EXPECT_EQ(hash, it->second);
            }
        }
        ++index;
    }

    if (tablePath) {
        FILE* out = std::fopen(tablePath, "w");
        ASSERT_TRUE(out);
        std::fprintf(out, "// Written by PixelsUnchanged_test with TESSARY_PIXEL_TABLE set: hashes of the decoded\n"
                          "// pixels of the pictures the renderers drew when the table was made.\n"
                          "const PixelHash kPixelHashes[] = {\n");
        for (const auto& row : seen)
            std::fprintf(out, "    {\"%s\", 0x%016llxull},\n", row.first.c_str(),
                         static_cast<unsigned long long>(row.second));
        std::fprintf(out, "};\n");
        std::fclose(out);
    }
}

} // namespace
