// Image loaders: extension dispatch, TIFF through libtiff, everything else through stb_image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <tiffio.h>

#include "LectorinTestImages.h"
#include "png_chunks.h"

using namespace lectorintest;
using lectorin::GreyImage;

namespace {

// The photometric tag of grey (one sample) or RGB (three) pages; MINISWHITE is 0.
constexpr int kBySamples = -1;

struct TiffPage {
    uint32_t width;
    uint32_t height;
    uint16_t samples;      // 1 grey, 3 RGB
    std::vector<unsigned char> data;  // top row first
    int photometric = kBySamples;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;        // 0: one strip
    uint16_t orientation = 0;         // 0: no tag
    uint32_t tile = 0;                // tiles of tile x tile pixels instead of strips
    uint16_t bits = 8;                // below 8 the top bits of each value are packed, rows to whole bytes
    uint16_t fillOrder = 0;           // 0: no tag
};

bool writeTiff(const std::string& path, const std::vector<TiffPage>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    for (const TiffPage& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        if (page.fillOrder)
            TIFFSetField(tif, TIFFTAG_FILLORDER, page.fillOrder);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     page.photometric != kBySamples ? page.photometric
                                                    : (page.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        if (page.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (page.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile);
            const size_t row = size_t(page.width) * page.samples;
            std::vector<unsigned char> block(size_t(page.tile) * page.tile * page.samples, 0);
            for (uint32_t ty = 0; ty < page.height; ty += page.tile)
                for (uint32_t tx = 0; tx < page.width; tx += page.tile) {
                    for (uint32_t y = 0; y < page.tile; ++y)
                        for (uint32_t x = 0; x < page.tile * page.samples; ++x)
                            block[y * page.tile * page.samples + x] =
                                ty + y < page.height && tx * page.samples + x < row
                                    ? page.data[(ty + y) * row + tx * page.samples + x]
                                    : 0;
                    TIFFWriteTile(tif, block.data(), tx, ty, 0, 0);
                }
            TIFFWriteDirectory(tif);
            continue;
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip ? page.rowsPerStrip : page.height);
        if (!page.data.empty()) {
            const size_t row = size_t(page.width) * page.samples;
            std::vector<unsigned char> packed((row * page.bits + 7) / 8);
            for (uint32_t y = 0; y < page.height; ++y) {
                const unsigned char* values = page.data.data() + y * row;
                if (page.bits < 8) {
                    std::fill(packed.begin(), packed.end(), 0);
                    for (size_t x = 0; x < row; ++x) {
                        const size_t bit = x * page.bits;
                        packed[bit / 8] |= static_cast<unsigned char>((values[x] >> (8 - page.bits)) << (8 - page.bits - bit % 8));
                    }
                    values = packed.data();
                }
                TIFFWriteScanline(tif, const_cast<unsigned char*>(values), y, 0);
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// A little-endian TIFF of one uncompressed 8-bit grey strip that declares any size and holds
// one byte of data (written by hand: libtiff refuses to write what it cannot hold).
std::string declaredSizeTiff(uint32_t width, uint32_t height, uint16_t samples = 1, uint16_t compression = 1)
{
    std::string b = "II*";
    b.push_back('\0');
    auto u16le = [&b](uint32_t v) { b.push_back(char(v & 0xFF)); b.push_back(char((v >> 8) & 0xFF)); };
    auto u32le = [&](uint32_t v) { u16le(v & 0xFFFF); u16le(v >> 16); };
    u32le(8);
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    const struct { uint16_t tag, type; uint32_t value; } entries[] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, compression},
        {262, 3, 1},     {273, 4, dataAt}, {277, 3, samples}, {278, 4, height}, {279, 4, 1},
    };
    u16le(9);
    for (const auto& e : entries) {
        u16le(e.tag);
        u16le(e.type);
        u32le(1);
        u32le(e.value);
    }
    u32le(0);
    b.push_back('\x7F');
    return b;
}

GreyImage load(const std::string& path)
{
    return lectorin::loadGreyImage(u16(path));
}

// What the RGBA reader makes of a file: (R + G + B) / 3 of its raster, bottom row first, or the
// loader's text for a page it cannot read.
GreyImage throughRgba(const std::string& path)
{
    GreyImage im;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        im.error = u16("No image file or bad format");
        return im;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    if (TIFFReadRGBAImage(tif, w, h, raster.data(), 0) == 0) {
        im.error = u16("Failed to read image");
    } else {
        for (uint32_t px : raster)
            im.pixels.push_back(static_cast<unsigned char>((TIFFGetR(px) + TIFFGetG(px) + TIFFGetB(px)) / 3));
        im.width = w;
        im.height = h;
    }
    TIFFClose(tif);
    return im;
}

// The page written to `path` reads with no error, its size and the given grey pixels.
void expectRead(const std::string& path, const TiffPage& page, const std::vector<unsigned char>& grey)
{
    const GreyImage im = load(path);
    EXPECT_EQ(u8(im.error), "");
    EXPECT_EQ(im.width, int64_t(page.width));
    EXPECT_EQ(im.height, int64_t(page.height));
    EXPECT_EQ(im.pixels, grey);
}

std::vector<unsigned char> noise(size_t n, uint32_t seed)
{
    std::vector<unsigned char> v(n);
    for (unsigned char& c : v) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<unsigned char>(seed >> 23);
    }
    return v;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(ImageLoaders, ExtensionPicksTheLoader)
{
    // Only the exact text "tif" after the last '.' (or the whole path without a '.') picks libtiff.
    struct Case {
        const char* path;
        bool tiff;
    } cases[] = {
        {"scan.tif", true},        {"scan.TIF", false},     {"scan.tiff", false},   {"scan.Tif", false},
        {"scan.png", false},       {"scan.tif.png", false}, {"scan.png.tif", true}, {"tif", true},
        {"dir.tif/scan", false},   {"scan.", false},        {"", false},            {".tif", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<lectorin::ImageLoader> loader(lectorin::createImageLoader(u16(c.path)));
        EXPECT_EQ(dynamic_cast<lectorin::TiffLoader*>(loader.get()) != nullptr, c.tiff);
        EXPECT_EQ(dynamic_cast<lectorin::StbiLoader*>(loader.get()) != nullptr, !c.tiff);
    }
}

TEST(ImageLoaders, TiffComesOutBottomRowFirst)
{
    const std::string dir = testsupport::tempDir();
    struct Case {
        const char* name;
        std::vector<TiffPage> pages;
        int64_t width, height;
        std::vector<unsigned char> grey;
        const char* why;
    } cases[] = {
        {"column", {{1, 2, 1, {0, 255}}}, 1, 2, {255, 0}, "top black, bottom white: the bottom row comes first"},
        {"rgb", {{2, 1, 3, {10, 20, 40, 255, 255, 254}}}, 2, 1, {23, 254}, "(10+20+40)/3 = 23, (255+255+254)/3 = 254"},
        {"grey values", {{4, 1, 1, {0, 1, 128, 254}}}, 4, 1, {0, 1, 128, 254}, "8-bit grey read through RGBA unchanged"},
        {"two pages", {{2, 1, 1, {7, 9}}, {3, 3, 1, std::vector<unsigned char>(9, 100)}}, 2, 1, {7, 9},
         "only the first page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(writeTiff(path, c.pages));
        const GreyImage im = load(path);
        EXPECT_EQ(u8(im.error), "");
        EXPECT_EQ(im.width, c.width);
        EXPECT_EQ(im.height, c.height);
        EXPECT_EQ(im.pixels, c.grey);
    }
}

TEST(ImageLoaders, TiffGreyOfWholeRows)
{
    const std::string dir = testsupport::tempDir();
    // One pixel for every channel sum 0 .. 765, and the grey value the sum gives.
    std::vector<unsigned char> everySum, everyThird;
    for (int sum = 0; sum <= 765; ++sum) {
        everySum.push_back(static_cast<unsigned char>(std::min(sum, 255)));
        everySum.push_back(static_cast<unsigned char>(std::clamp(sum - 255, 0, 255)));
        everySum.push_back(static_cast<unsigned char>(std::max(sum - 510, 0)));
        everyThird.push_back(static_cast<unsigned char>(sum / 3));
    }
    // Two rows of 20 grey pixels: bottom row first, each row left to right.
    std::vector<unsigned char> twoRows, bottomFirst;
    for (int i = 0; i < 40; ++i)
        twoRows.push_back(static_cast<unsigned char>(i * 6));
    bottomFirst.assign(twoRows.begin() + 20, twoRows.end());
    bottomFirst.insert(bottomFirst.end(), twoRows.begin(), twoRows.begin() + 20);
    struct Case {
        const char* name;
        TiffPage page;
        std::vector<unsigned char> grey;
        const char* why;
    } cases[] = {
        {"every_sum", {766, 1, 3, everySum}, everyThird, "(R+G+B)/3 truncated, for every sum 0 .. 765"},
        {"two_rows", {20, 2, 1, twoRows}, bottomFirst, "rows of 20 grey pixels, the bottom row first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(writeTiff(path, {c.page}));
        expectRead(path, c.page, c.grey);
    }
}

TEST(ImageLoaders, TiffPagesReadAsTheRgbaReaderReadsThem)
{
    // Grey pages in strips are read strip by strip; the rest goes through the RGBA reader. Either
    // way the grey image is the one the RGBA reader gives.
    const std::string dir = testsupport::tempDir();
    struct Case {
        const char* name;
        TiffPage page;
    } cases[] = {
        {"lzw_strips", {37, 29, 1, noise(37 * 29, 1), kBySamples, COMPRESSION_LZW, 4}},
        {"deflate_strips", {37, 29, 1, noise(37 * 29, 2), kBySamples, COMPRESSION_ADOBE_DEFLATE, 5}},
        {"packbits", {12, 3, 1, noise(12 * 3, 3), kBySamples, COMPRESSION_PACKBITS}},
        {"white_is_zero", {16, 7, 1, noise(16 * 7, 4), PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 2}},
        {"top_left", {9, 6, 1, noise(9 * 6, 5), kBySamples, COMPRESSION_NONE, 0, ORIENTATION_TOPLEFT}},
        {"bottom_left", {9, 6, 1, noise(9 * 6, 6), kBySamples, COMPRESSION_NONE, 0, ORIENTATION_BOTLEFT}},
        {"tiles", {40, 20, 1, noise(40 * 20, 7), kBySamples, COMPRESSION_LZW, 0, 0, 16}},
        {"rgb_lzw", {13, 5, 3, noise(13 * 5 * 3, 8), kBySamples, COMPRESSION_LZW, 2}},
        // Below 8 bits, rows that end inside a byte.
        {"bilevel_g4", {37, 29, 1, noise(37 * 29, 9), PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, 0, 0, 1}},
        {"bilevel_black_is_zero", {45, 11, 1, noise(45 * 11, 10), kBySamples, COMPRESSION_PACKBITS, 4, 0, 0, 1}},
        {"bilevel_low_bit_first", {19, 6, 1, noise(19 * 6, 11), kBySamples, COMPRESSION_NONE, 0, 0, 0, 1, FILLORDER_LSB2MSB}},
        {"two_bits", {13, 5, 1, noise(13 * 5, 12), kBySamples, COMPRESSION_LZW, 2, 0, 0, 2}},
        {"four_bits_white_is_zero", {11, 6, 1, noise(11 * 6, 13), PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0, 0, 0, 4}},
        {"four_bits_bottom_left", {11, 6, 1, noise(11 * 6, 14), kBySamples, COMPRESSION_NONE, 0, ORIENTATION_BOTLEFT, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(writeTiff(path, {c.page}));
        const GreyImage expected = throughRgba(path);
        ASSERT_EQ(u8(expected.error), "");
        expectRead(path, c.page, expected.pixels);
    }
    // A strip that declares 12 bytes and holds one: the page reads as the RGBA reader reads it.
    writeBytes(dir + "/short.tif", declaredSizeTiff(4, 3));
    const GreyImage expected = throughRgba(dir + "/short.tif");
    const GreyImage im = load(dir + "/short.tif");
    EXPECT_EQ(u8(im.error), u8(expected.error));
    EXPECT_EQ(im.pixels, expected.pixels);
    EXPECT_EQ(im.width, expected.width);
}

TEST(ImageLoaders, StbFormatsKeepTopRowFirst)
{
    const std::string dir = testsupport::tempDir();
    struct Case {
        const char* name;
        int width, height, channels;
        std::vector<unsigned char> data;
        std::vector<unsigned char> grey;
        const char* why;
    } cases[] = {
        {"grey.png", 6, 1, 1, {0, 1, 127, 128, 254, 255}, {0, 1, 127, 128, 254, 255}, "one channel kept as it is"},
        {"column.png", 1, 2, 1, {0, 255}, {0, 255}, "top row first"},
        {"grey_alpha.png", 2, 1, 2, {50, 0, 200, 255}, {50, 200}, "first of two channels, alpha unused"},
        {"rgb.png", 2, 1, 3, {10, 20, 40, 1, 1, 2}, {23, 1}, "(10+20+40)/3 = 23, (1+1+2)/3 = 1 truncated"},
        {"rgba.png", 1, 1, 4, {90, 60, 30, 0}, {60}, "(90+60+30)/3 = 60, alpha unused"},
        {"rgb.bmp", 2, 1, 3, {255, 0, 0, 0, 0, 255}, {85, 85}, "BMP through stb_image: 255/3 = 85"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir + "/" + c.name;
        const std::string ext = path.substr(path.size() - 3);
        if (ext == "png")
            ASSERT_TRUE(stbi_write_png(path.c_str(), c.width, c.height, c.channels, c.data.data(), c.width * c.channels));
        else
            ASSERT_TRUE(stbi_write_bmp(path.c_str(), c.width, c.height, c.channels, c.data.data()));
        const GreyImage im = load(path);
        EXPECT_EQ(u8(im.error), "");
        EXPECT_EQ(im.width, c.width);
        EXPECT_EQ(im.height, c.height);
        EXPECT_EQ(im.pixels, c.grey);
    }
}

// Whole, cut short and with headers that claim more rows than the file holds: every file gives
// what stb_image's load-by-file-name call makes of it (the grey rule applied), or its failure.
TEST(ImageLoaders, StbFilesReadAsTheFileNameCallReadsThem)
{
    const std::string dir = testsupport::tempDir();
    const std::vector<unsigned char> rgb = noise(7 * 5 * 3, 21);
    ASSERT_TRUE(stbi_write_bmp((dir + "/odd.bmp").c_str(), 7, 5, 3, rgb.data()));
    ASSERT_TRUE(stbi_write_tga((dir + "/odd.tga").c_str(), 7, 5, 3, rgb.data()));
    ASSERT_TRUE(stbi_write_jpg((dir + "/odd.jpg").c_str(), 7, 5, 3, rgb.data(), 90));
    ASSERT_TRUE(stbi_write_png((dir + "/odd.png").c_str(), 7, 5, 3, rgb.data(), 7 * 3));
    auto bytesOf = [&](const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A 24-bit BMP header, 1 pixel wide and `rows` high, with no pixel bytes behind it: every
    // row's padding is a skip past the end.
    auto tallBmp = [](uint32_t rows) {
        std::string b = std::string("BM") + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0\x01\0\0\0", 12);
        for (int i = 0; i < 4; ++i)
            b += char((rows >> (8 * i)) & 0xFF);
        b += std::string("\x01\0\x18\0", 4) + std::string(24, '\0');
        return b;
    };
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (const char* name : {"odd.bmp", "odd.tga", "odd.jpg", "odd.png"}) {
        const std::string whole = bytesOf(name);
        ASSERT_FALSE(whole.empty()) << name;
        for (size_t cut : {whole.size(), whole.size() - 1, whole.size() / 2, size_t(60), size_t(20)})
            cases.push_back({std::to_string(cut) + "-" + name, whole.substr(0, std::min(cut, whole.size()))});
    }
    cases.push_back({"tall.bmp", tallBmp(100000)});
    cases.push_back({"tall-padded.bmp", tallBmp(3000) + std::string(5, '\x7F')});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        writeBytes(path, c.bytes);
        if (!lectorin::pngChunksFitFile(path))
            continue;
        int w = 0, h = 0, n = 0;
        unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 0);
        const GreyImage im = load(path);
        if (c.name == "tall.bmp") {
            EXPECT_NE(data, nullptr) << "stb_image reads past the end as black";
            EXPECT_EQ(h, 100000);
        }
        if (!data) {
            EXPECT_EQ(u8(im.error), "No image file or bad format");
            continue;
        }
        std::vector<unsigned char> grey(size_t(w) * size_t(h));
        for (size_t i = 0; i < grey.size(); ++i) {
            const unsigned char* px = data + i * size_t(n);
            grey[i] = n >= 3 ? static_cast<unsigned char>((px[0] + px[1] + px[2]) / 3) : px[0];
        }
        stbi_image_free(data);
        EXPECT_EQ(u8(im.error), "");
        EXPECT_EQ(im.width, w);
        EXPECT_EQ(im.height, h);
        EXPECT_TRUE(im.pixels == grey);
    }
}

TEST(ImageLoaders, UnreadableFilesGiveTheirErrorText)
{
    const std::string dir = testsupport::tempDir();
    ASSERT_TRUE(writeTiff(dir + "/page.tif", {{2, 2, 1, {0, 0, 0, 0}}}));
    for (const char* copy : {"/page.TIF", "/page.tiff"}) {
        std::ifstream in(dir + "/page.tif", std::ios::binary);
        std::ofstream(dir + copy, std::ios::binary) << in.rdbuf();
    }
    ASSERT_TRUE(stbi_write_png((dir + "/picture.png").c_str(), 1, 1, 1, "\x80", 1));
    {
        std::ifstream in(dir + "/picture.png", std::ios::binary);
        std::ofstream(dir + "/picture.tif", std::ios::binary) << in.rdbuf();
    }
    writeBytes(dir + "/garbage.png", "not a picture at all");
    writeBytes(dir + "/empty.tif", "");
    // Declared sizes past what the engine indexes (2^31 - 1 pixels, sides up to 2^30 - 1): refused
    // before the width x height x 4 raster is asked for. No pixel data is written.
    writeBytes(dir + "/huge.tif", declaredSizeTiff(100000, 100000));
    writeBytes(dir + "/wide.tif", declaredSizeTiff(4294967295u, 1));
    writeBytes(dir + "/sides.tif", declaredSizeTiff(1u << 30, 1));
    writeBytes(dir + "/tall.tif", declaredSizeTiff(1, 4294967295u));
    writeBytes(dir + "/tiny.tif", declaredSizeTiff(1, 1));
    // 5 x 64001 pixels in one strip of 6145 samples a pixel: a raster of 1.3 MB, a strip of 2 GB.
    // LZW, as libtiff cuts a single uncompressed strip into small ones itself.
    writeBytes(dir + "/samples.tif", declaredSizeTiff(5, 64001, 6145, COMPRESSION_LZW));
    // 2^15 x 2^14 = 2^29 pixels is within the engine's limits, but its raster of 2^31 bytes is
    // one past what a 32-bit size holds.
    writeBytes(dir + "/raster.tif", declaredSizeTiff(1u << 15, 1u << 14));
    // Log-luminance needs SGILog compression, which the RGBA reader insists on.
    ASSERT_TRUE(writeTiff(dir + "/logl.tif", {{2, 2, 1, {1, 2, 3, 4}, PHOTOMETRIC_LOGL}}));

    struct Case {
        const char* file;
        const char* error;
        const char* why;
    } cases[] = {
        {"/missing.tif", "No image file or bad format", "missing, TIFF loader"},
        {"/missing.png", "No image file or bad format", "missing, stb_image loader"},
        {"/page.TIF", "No image file or bad format", "TIFF under .TIF goes to stb_image, which has no TIFF"},
        {"/page.tiff", "No image file or bad format", "TIFF under .tiff likewise"},
        {"/picture.tif", "No image file or bad format", "PNG under .tif goes to libtiff"},
        {"/garbage.png", "No image file or bad format", "bytes that are no picture"},
        {"/empty.tif", "No image file or bad format", "empty file"},
        {"/huge.tif", "Memory allocation failed", "10^10 pixels"},
#if SIZE_MAX > 0xFFFFFFFFu
        {"/wide.tif", "Memory allocation failed", "2^32 - 1 pixels in one row"},
        {"/sides.tif", "Memory allocation failed", "a side of 2^30"},
        {"/tall.tif", "Memory allocation failed", "2^32 - 1 rows"},
#else
        // libtiff's 32-bit build finds the strip size of such a row past its own sizes and
        // refuses the directory when the file is opened.
        {"/wide.tif", "No image file or bad format", "2^32 - 1 pixels in one row"},
        {"/sides.tif", "Memory allocation failed", "a side of 2^30"},
        {"/tall.tif", "No image file or bad format", "2^32 - 1 rows"},
        {"/raster.tif", "Memory allocation failed", "a raster of 2^31 bytes"},
#endif
        {"/samples.tif", "Memory allocation failed", "a strip out of all proportion to the picture"},
        {"/logl.tif", "Failed to read image", "opened, but the RGBA reader refuses it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const GreyImage im = load(dir + c.file);
        EXPECT_EQ(u8(im.error), c.error);
        EXPECT_EQ(im.width, 0);
        EXPECT_EQ(im.height, 0);
        EXPECT_TRUE(im.pixels.empty());
    }
    // The good file of the same folder still reads: nothing above leaked into it.
    EXPECT_EQ(u8(load(dir + "/page.tif").error), "");
    // The hand-made header itself is sound: at 1 x 1 its one byte (0x7F) reads back.
    const GreyImage tiny = load(dir + "/tiny.tif");
    EXPECT_EQ(u8(tiny.error), "");
    EXPECT_EQ(tiny.pixels, std::vector<unsigned char>{0x7F});
}

TEST(ImageLoaders, PngChunksPastTheFileAreRefusedUnread)
{
    // The 6 x 1 grey picture of StbFormatsKeepTopRowFirst and the files made from it.
    const std::string dir = testsupport::tempDir();
    const unsigned char* row = testsupport::kPngChunkRow;
    const testsupport::PngChunkFiles files = testsupport::pngChunkFiles(dir);
    const std::string &good = files.good, &claims = files.claims, &second = files.second;
    ASSERT_EQ(good.size(), 72u);
    ASSERT_EQ(good.substr(33, 8), std::string("\0\0\0\x0F" "IDAT", 8));
    ASSERT_EQ(claims.size(), 71u);
    const std::string ancillary = good.substr(0, 33) + std::string("\x40\0\0\0" "tEXt", 8) + good.substr(33);

    struct Case {
        const char* file;
        std::string bytes;
        const char* error;
        const char* why;
    } cases[] = {
        {"/claims.png", claims, "No image file or bad format", "IDAT claims 0x6000000F bytes of a 71-byte file"},
        {"/claims.jpg", claims, "No image file or bad format", "the contents decide, not the extension"},
        {"/second.png", second, "No image file or bad format", "a second IDAT claims 2^31 - 1 bytes"},
        {"/ancillary.png", ancillary, "No image file or bad format", "an ancillary chunk claims 1 GiB"},
        {"/trailing.png", good + std::string(64, '\xFF'), "", "bytes after IEND are not walked"},
        {"/short-crc.png", good.substr(0, 71), "", "IEND's CRC cut short: its length (0) still fits"},
        {"/copy.png", good, "", "the picture itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeBytes(dir + c.file, c.bytes);
        EXPECT_EQ(lectorin::pngChunksFitFile(dir + c.file), *c.error == '\0');
        GreyImage im;
        const int64_t growth = testsupport::peakMemoryGrowth([&] {
            im = load(dir + c.file);
            if (u8(im.error) != c.error)
                std::_Exit(1);
        });
        // Before the check stb_image asked for 1.5 GiB here; the loader's own vectors are tiny.
        ASSERT_GE(growth, 0) << "wrong answer in the child";
        EXPECT_LT(growth, int64_t(256) << 20);
        im = load(dir + c.file);
        EXPECT_EQ(u8(im.error), c.error);
        if (*c.error == '\0')
            EXPECT_EQ(im.pixels, std::vector<unsigned char>(row, row + 6));
        else
            EXPECT_TRUE(im.pixels.empty());
    }
}

TEST(ImageLoaders, SizeCheckHasNoOverflow)
{
    // Hand computation: 46341^2 = 2147488281 > 2^31 - 1; 46340^2 = 2147395600 fits.
    struct Case {
        int64_t w, h;
        bool ok;
    } cases[] = {
        {1, 1, true},          {46340, 46340, true},      {46341, 46341, false},
        {0, 10, false},        {10, 0, false},            {-1, -1, false},
        {(1 << 30) - 1, 2, true}, {1 << 30, 1, false},    {INT64_MAX, INT64_MAX, false},
        {2147483647, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(lectorin::imageSizeAcceptable(c.w, c.h), c.ok);
    }
}

// A 1-bit fax page whose strips are damaged (found by fuzzing): the first strip decodes with
// lines libtiff leaves unwritten, a later one fails. The page is what the RGBA reader makes of
// the file on a handle of its own, not of the buffers the strip road left behind.
TEST(ImageLoaders, DamagedFaxStripsReadAsTheRgbaReaderReadsThem)
{
    static const char bytes[] =
        "\x49\x49\x2a\x00\x6a\x00\x00\x00\x26\xa8\x5d\x08\x11\xf3\xe6\xb9\xac\x1d\x74\x09\x04\x77\x41\x58"
        "\xd8\xa7\x41\x02\x80\xb2\xa2\x11\x43\xa0\x4d\x35\x5a\x49\x14\xe9\x02\x40\x8b\xef\x10\x08\x26\xf6"
        "\x47\x40\x81\x0b\x84\xaf\x62\x15\x04\x17\x12\xe8\x20\xae\x96\x12\xd8\x69\xa4\x16\xec\x8f\x84\x15"
        "\xb4\x1e\xaa\xda\x49\x24\x10\x45\xf8\xbf\x84\x0a\xa2\x92\x09\xc1\x25\x6d\x56\x91\xc7\x6a\xa1\x05"
        "\x10\x98\x41\x08\x44\x74\x2c\x00\x40\x04\x09\x00\x00\x00\x03\x00\x01\x00\x00\x00\x1d\x00\x00\x00"
        "\x01\x01\x03\x00\x01\x00\x00\x00\x0d\x7f\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00"
        "\x03\x01\x03\x00\x01\x00\x00\x00\x04\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x00\x00\x00\x00"
        "\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x01\x00\x60\x60\x00\x27\xb4\x80\x01\x00\x00\x00"
        "\x16\x01\x03\x00\x01\x00\x00\x00\x1c\x00\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x62\x00\x00\x00"
        "\x00\x00\x00\x00";
    const std::string path = testsupport::tempDir() + "/damaged-fax.tif";
    writeBytes(path, std::string(bytes, sizeof bytes - 1));
    const GreyImage want = throughRgba(path);
    ASSERT_EQ(u8(want.error), "");
    const GreyImage got = load(path);
    EXPECT_EQ(u8(got.error), "");
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_TRUE(got.pixels == want.pixels);
}

TEST(ImageLoaders, SmallPageInLargeTilesReads)
{
    // A 64 x 64 RGB page in one LZW tile of 4096 x 4096 (48 MiB decoded): tiles may reach past
    // the page, and libtiff's RGBA reader reads such a page whole.
    const std::string dir = testsupport::tempDir();
    const TiffPage page{64, 64, 3, noise(64 * 64 * 3, 21), kBySamples, COMPRESSION_LZW, 0, 0, 4096};
    const std::string path = dir + "/large_tile.tif";
    ASSERT_TRUE(writeTiff(path, {page}));
    const GreyImage expected = throughRgba(path);
    ASSERT_EQ(u8(expected.error), "");
    expectRead(path, page, expected.pixels);
}
