#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <lodepng.h>

#include "PImage.h"
#include "PPainter.h"
#include "testsupport.h"

namespace {

const unsigned int kMaxBytes = 16777215;

PImage blank(unsigned int w, unsigned int h, unsigned int format, unsigned int color = 0)
{
    return PImage(w, h, PColor(color, PColor::Argb), format, kMaxBytes);
}

std::vector<unsigned char> bytesOf(const PImage& image)
{
    const PByteArray data = image.data();
    return std::vector<unsigned char>(data.constData(), data.constData() + data.size());
}

std::vector<unsigned char> pngOf(const PImage& image)
{
    PByteArray out;
    image.save(out, PString("png"));
    if (out.size() == 0)
        return {};
    return std::vector<unsigned char>(out.constData(), out.constData() + out.size());
}

uint32_t bigEndian32(const std::vector<unsigned char>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

bool fileExists(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

TEST(PImage, SizeCheck)
{
    struct Case {
        unsigned int w, h, format;
        bool accepted;
        unsigned long bytes;
        const char* source;
    } cases[] = {
        {2048, 2048, PImage::Rgba32, false, 0, "worked example: 16,777,216 bytes exceed the limit"},
        {2000, 2000, PImage::Rgba32, true, 16000000, "worked example: 16,000,000 bytes"},
        {2000, 2000, PImage::Mono1, true, 500000, "worked example: 500,000 bytes"},
        {4194303, 1, PImage::Rgba32, true, 16777212, "hand computation: the largest Rgba32 pixel count"},
        {4194304, 1, PImage::Rgba32, false, 0, "hand computation: one pixel more"},
        {134217720, 1, PImage::Mono1, true, 16777215, "worked example: the largest Mono1 pixel count"},
        {134217721, 1, PImage::Mono1, false, 0, "hand computation: one pixel more"},
        {0, 5, PImage::Rgba32, false, 0, "worked example: width 0"},
        {5, 0, PImage::Gray8, false, 0, "worked example: height 0"},
        {5, 5, 0x02, false, 0, "worked example: no depth flag"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, PImage::Rgba32, false, 0, "product that does not fit 64 bits is refused"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image = blank(k.w, k.h, k.format);
        if (k.accepted) {
            EXPECT_EQ(image.width(), k.w);
            EXPECT_EQ(image.height(), k.h);
            EXPECT_EQ(image.pixelFofmat(), k.format);
            EXPECT_EQ(image.data().size(), k.bytes);
        } else {
            EXPECT_EQ(image.width(), 0u);
            EXPECT_EQ(image.height(), 0u);
            EXPECT_EQ(image.bitsPerPixel(), 0u);
            EXPECT_EQ(image.pitch(), 0u);
            EXPECT_EQ(image.pixelFofmat(), 0u);
            EXPECT_EQ(image.data().size(), 0u);
        }
    }
    // Hand computation: 2^32−1 squared times 32 bits does not fit into 2^32−1 bytes.
    EXPECT_FALSE(PImage::checkForOverFlow(0xFFFFFFFFu, 0xFFFFFFFFu, 32, 0xFFFFFFFFu));
    EXPECT_TRUE(PImage::checkForOverFlow(2, 2, 8, 4));
    // Hand computation: zero bits fit into any number of bytes, 0 included.
    EXPECT_TRUE(PImage::checkForOverFlow(0, 5, 32, 0));
    EXPECT_TRUE(PImage::checkForOverFlow(5, 0, 32, 0));
    EXPECT_TRUE(PImage::checkForOverFlow(5, 5, 0, 0));
    EXPECT_FALSE(PImage::checkForOverFlow(2, 2, 8, 3));
}

TEST(PImage, Geometry)
{
    struct Case {
        unsigned int format, bpp, pitch;
        int type;
        const char* source;
    } cases[] = {
        {PImage::Mono1, 1, 2, 15, "10 wide, (10 + 7) / 8"},
        {PImage::Gray8, 8, 10, 15, "one byte per pixel"},
        {PImage::Rgba32, 32, 40, 15, "four bytes per pixel"},
        {0x400, 16, 20, 15, "16-bit flag alone"},
        {0x800, 24, 30, 15, "24-bit flag alone"},
        {0x1100, 32, 40, 15, "the largest depth flag wins"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image = blank(10, 3, k.format);
        EXPECT_EQ(image.bitsPerPixel(), k.bpp);
        EXPECT_EQ(image.pitch(), k.pitch);
        EXPECT_EQ(image.type(), k.type);
        EXPECT_EQ(image.size().width, 10u);
        EXPECT_EQ(image.size().height, 3u);
    }
}

// A moved-from picture reads as the null picture and takes notes and new pictures again; the
// picture moved into keeps the pixels and notes.
TEST(PImage, MovedFromPictureIsNull)
{
    PImage a = blank(9, 3, PImage::Mono1, 0xFF000000u);
    a.setNote(PString("k"), PString("v"));
    const std::vector<unsigned char> pixels = bytesOf(a);
    PImage b(std::move(a));
    PImage c;
    c = std::move(b);
    for (PImage* moved : {&a, &b}) {
        EXPECT_EQ(moved->width(), 0u);
        EXPECT_EQ(moved->height(), 0u);
        EXPECT_TRUE(moved->note(PString("k")).isEmpty());
        PByteArray out(reinterpret_cast<const unsigned char*>("keep"), 4);
        moved->save(out, PString("png"));
        EXPECT_EQ(out.size(), 4u);
        moved->setNote(PString("n"), PString("w"));
        EXPECT_EQ(moved->note(PString("n")).toStdString(), "w");
    }
    EXPECT_EQ(c.width(), 9u);
    EXPECT_EQ(bytesOf(c), pixels);
    EXPECT_EQ(c.note(PString("k")).toStdString(), "v");
    b = blank(4, 2, PImage::Mono1, 0xFFFFFFFFu);
    EXPECT_EQ(b.width(), 4u);
}

TEST(PImage, Mono1BitLayout)
{
    // Worked example: 10 × 3 has 4 bytes; (9, 0) is bit 9 (byte 1, 0x40), (0, 1) is bit 10 (byte 1, 0x20).
    PImage image = blank(10, 3, PImage::Mono1, 0xFF000000u);
    ASSERT_EQ(image.data().size(), 4u);
    EXPECT_EQ(image.pitch(), 2u);
    image.setPixel(9, 0, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(image), (std::vector<unsigned char>{0x00, 0x40, 0x00, 0x00}));
    image.setPixel(0, 1, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(image), (std::vector<unsigned char>{0x00, 0x60, 0x00, 0x00}));
    // Hand computation: the last pixel (9, 2) is bit 29, byte 3 mask 0x04.
    image.setPixel(9, 2, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(image)[3], 0x04);
}

TEST(PImage, Mono1PixelRule)
{
    struct Case {
        unsigned int color, reads;
        const char* source;
    } cases[] = {
        {0x00FFFFFFu, 0xFF000000u, "worked example: transparent white clears"},
        {0xFF000000u, 0xFF000000u, "worked example: opaque black clears"},
        {0xFF000001u, 0xFFFFFFFFu, "worked example: blue 1 sets"},
        {0x01000000u, 0xFF000000u, "alpha only: colour part zero clears"},
        {0x01000100u, 0xFFFFFFFFu, "smallest alpha with a colour part sets"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image = blank(3, 3, PImage::Mono1, 0xFFFFFFFFu);
        image.setPixel(1, 1, k.color);
        EXPECT_EQ(image.getPixel(1, 1), k.reads);
        EXPECT_EQ(image.getPixel(0, 0), 0xFFFFFFFFu);
    }
    // fill follows the same rule: every byte 0xFF or 0x00.
    PImage image = blank(10, 3, PImage::Mono1, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(image), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
    image.fill(0x00FFFFFFu);
    EXPECT_EQ(bytesOf(image), (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(PImage, ByteFormatsPixelBytes)
{
    // A PColor value 0xAARRGGBB lies in memory as BB GG RR AA.
    PImage rgba = blank(2, 1, PImage::Rgba32);
    rgba.setPixel(1, 0, 0x11223344u);
    EXPECT_EQ(bytesOf(rgba), (std::vector<unsigned char>{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(rgba.getPixel(1, 0), 0x11223344u);

    // An 8-bit pixel keeps the low byte and reads back as 0x000000vv.
    PImage gray = blank(2, 2, PImage::Gray8, 0xFFFFFF80u);
    EXPECT_EQ(bytesOf(gray), (std::vector<unsigned char>{0x80, 0x80, 0x80, 0x80}));
    gray.setPixel(0, 1, 0xABCDEF12u);
    EXPECT_EQ(gray.getPixel(0, 1), 0x12u);

    PImage sixteen = blank(2, 1, 0x400, 0x12345678u);
    EXPECT_EQ(bytesOf(sixteen), (std::vector<unsigned char>{0x78, 0x56, 0x78, 0x56}));
    EXPECT_EQ(sixteen.getPixel(1, 0), 0x5678u);

    // Worked example: fill on a 24-bit image changes nothing.
    PImage twentyFour = blank(2, 1, 0x800, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(twentyFour), (std::vector<unsigned char>(6, 0)));
}

TEST(PImage, OutsidePixels)
{
    PImage image = blank(4, 2, PImage::Rgba32, 0xFF00FF00u);
    const std::vector<unsigned char> before = bytesOf(image);
    const int points[][2] = {{-1, 0}, {4, 0}, {0, -1}, {0, 2}, {-2147483647 - 1, 0}, {2147483647, 1}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        EXPECT_EQ(image.getPixel(p[0], p[1]), 0u);
        image.setPixel(p[0], p[1], 0xFFFFFFFFu);
    }
    EXPECT_EQ(bytesOf(image), before);
}

TEST(PImage, DrawRectClipping)
{
    struct Case {
        int x, y;
        unsigned int w, h;
        std::vector<unsigned char> expected; // 4 × 4 Gray8, rows top first
        const char* source;
    } cases[] = {
        {-5, -5, 10, 10, std::vector<unsigned char>(16, 9), "worked example: covers the whole image"},
        {4, 0, 2, 2, std::vector<unsigned char>(16, 0), "worked example: touches the right edge only"},
        {0, 4, 2, 2, std::vector<unsigned char>(16, 0), "touches the bottom edge only"},
        {1, 1, 0, 2, std::vector<unsigned char>(16, 0), "zero width"},
        {1, 2, 2, 5,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 0, 0, 9, 9, 0},
         "hand computation: columns 1-2, rows 2-3"},
        {2147483600, 0, 4000000000u, 1, std::vector<unsigned char>(16, 0), "far outside, huge extent"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image = blank(4, 4, PImage::Gray8);
        image.drawRect(k.x, k.y, k.w, k.h, 0x55u, 9u);
        EXPECT_EQ(bytesOf(image), k.expected);
    }
    // The pen is not used and a Mono1 rectangle follows the pixel rule.
    PImage mono = blank(8, 1, PImage::Mono1, 0xFF000000u);
    mono.drawRect(2, 0, 3, 1, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(mono), (std::vector<unsigned char>{0x38}));
}

TEST(PImage, ChangeColor)
{
    PImage image = blank(3, 1, PImage::Rgba32, 0xFF0000FFu);
    image.setPixel(1, 0, 0xFF00FF00u);
    PImage& same = image.changeColor(PColor(0xFF0000FFu, PColor::Argb), PColor(0x00FFFFFFu, PColor::Argb));
    EXPECT_EQ(&same, &image);
    EXPECT_EQ(image.getPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(image.getPixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(image.getPixel(2, 0), 0x00FFFFFFu);

    // 8-bit pixels compare in their own width.
    PImage gray = blank(2, 1, PImage::Gray8, 0x10u);
    gray.changeColor(PColor(0xFFFFFF10u, PColor::Argb), PColor(0x20u, PColor::Argb));
    EXPECT_EQ(bytesOf(gray), (std::vector<unsigned char>{0x20, 0x20}));

    // 1-bit images are left unchanged.
    PImage mono = blank(8, 1, PImage::Mono1, 0xFFFFFFFFu);
    mono.changeColor(PColor(0xFFFFFFFFu, PColor::Argb), PColor(0xFF000000u, PColor::Argb));
    EXPECT_EQ(bytesOf(mono), (std::vector<unsigned char>{0xFF}));
}

TEST(PImage, NotesAndSharing)
{
    PImage image = blank(2, 2, PImage::Gray8);
    PImage copy(image);
    image.setNote(PString("ErrorText"), PString("bad"));
    EXPECT_EQ(copy.note(PString("ErrorText")), PString("bad"));
    EXPECT_TRUE(copy.note(PString("Description")).isEmpty());
    image.setNote(PString("ErrorText"), PString("worse"));
    EXPECT_EQ(copy.note(PString("ErrorText")), PString("worse"));

    copy.setPixel(1, 1, 7);
    EXPECT_EQ(image.getPixel(1, 1), 7u);

    PImage moved(std::move(copy));
    EXPECT_EQ(moved.getPixel(1, 1), 7u);
    EXPECT_EQ(copy.width(), 0u); // the moved-from image is null
    EXPECT_EQ(copy.pixelFofmat(), 0u);
}

TEST(PImage, FromBytesPaintsIntoCallersArray)
{
    PByteArray caller(static_cast<unsigned long>(8));
    {
        PImage image(2, 1, caller, PImage::Rgba32);
        ASSERT_EQ(image.width(), 2u);
        image.setPixel(0, 0, 0x11223344u);
        image.fill(0x01020304u);
        image.setPixel(1, 0, 0xA0B0C0D0u);
    }
    // Hand computation: fill 04 03 02 01 then pixel 1 as D0 C0 B0 A0.
    const std::vector<unsigned char> expected = {0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(std::vector<unsigned char>(caller.constData(), caller.constData() + 8), expected);

    // Drawn into by a painter: a 1-bit image's bit view writes the caller's bytes too.
    PByteArray monoBytes(static_cast<unsigned long>(4));
    const PByteArray callerCopy = monoBytes; // another holder of the same block
    {
        PImage mono(10, 3, monoBytes, PImage::Mono1);
        ASSERT_EQ(mono.width(), 10u);
        PPainter painter(&mono);
        painter.setBrush(PColor(0xFFFFFFFFu, PColor::Argb));
        painter.drawRect(0, 1, 10, 1);
    }
    // Hand computation: row 1 is bits 10 to 19: byte 1 masks 0x20..0x01, byte 2 masks 0x80..0x10.
    const std::vector<unsigned char> monoExpected = {0x00, 0x3F, 0xF0, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(monoBytes.constData(), monoBytes.constData() + 4), monoExpected);
    EXPECT_EQ(std::vector<unsigned char>(callerCopy.constData(), callerCopy.constData() + 4), monoExpected);
}

TEST(PImage, FromBytesCallerWritesStillDetach)
{
    PByteArray caller(static_cast<unsigned long>(4));
    PImage image(2, 2, caller, PImage::Gray8);
    caller.data()[0] = 0x77; // the array's own writing access copies first
    EXPECT_EQ(image.getPixel(0, 0), 0u);
    EXPECT_EQ(caller.constData()[0], 0x77);
}

TEST(PImage, FromBytesSizeCheck)
{
    struct Case {
        unsigned int w, h, format;
        unsigned long bytes;
        bool accepted;
        const char* source;
    } cases[] = {
        {2, 2, PImage::Rgba32, 16, true, "exactly enough bytes"},
        {2, 2, PImage::Rgba32, 15, false, "one byte short"},
        {10, 3, PImage::Mono1, 4, true, "30 bits in 4 bytes"},
        {10, 3, PImage::Mono1, 3, false, "30 bits do not fit 3 bytes"},
        {0, 0, PImage::Rgba32, 0, true, "a 0 × 0 image keeps the format"},
        {0, 2, PImage::Rgba32, 16, false, "width 0 alone"},
        {2, 2, 0x03, 64, false, "no depth flag"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image(k.w, k.h, PByteArray(static_cast<unsigned long>(k.bytes)), k.format);
        EXPECT_EQ(image.pixelFofmat(), k.accepted ? k.format : 0u);
        EXPECT_EQ(image.width(), k.accepted ? k.w : 0u);
    }
}

TEST(PImage, PngOfRgbaPixel)
{
    // Worked example: 0xFF0000FF saves as a pixel reading red 255, green 0, blue 0, alpha 255.
    PImage image = blank(1, 1, PImage::Rgba32, 0xFF0000FFu);
    const std::vector<unsigned char> png = pngOf(image);
    ASSERT_GT(png.size(), 33u);
    // PNG standard: IHDR data starts at byte 16; colour type 6, bit depth 8, no interlace.
    EXPECT_EQ(bigEndian32(png, 16), 1u);
    EXPECT_EQ(bigEndian32(png, 20), 1u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);

    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode_memory(&pixels, &w, &h, png.data(), png.size(), LCT_RGBA, 8), 0u);
    ASSERT_EQ(w, 1u);
    ASSERT_EQ(h, 1u);
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 4), (std::vector<unsigned char>{255, 0, 0, 255}));
    std::free(pixels);
}

TEST(PImage, PngOfMono1WithPngcheck)
{
    // A diagonal-ish pattern that crosses byte and row boundaries of the unpadded buffer.
    PImage image = blank(10, 3, PImage::Mono1, 0xFF000000u);
    const int white[][2] = {{0, 0}, {9, 0}, {0, 1}, {5, 1}, {9, 2}};
    for (const auto& p : white)
        image.setPixel(p[0], p[1], 0xFFFFFFFFu);

    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/mono.png";
    image.save(PString(path), PString("png"));
    ASSERT_TRUE(fileExists(path));
    const std::string file = testsupport::readFile(path);
    EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.end()), pngOf(image));

    if (testsupport::haveTool("pngcheck")) {
        const testsupport::RunResult r = testsupport::run({"pngcheck", "-v", path});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // pngcheck's report of the IHDR chunk.
        EXPECT_NE(r.out.find("10 x 3 image, 1-bit grayscale, non-interlaced"), std::string::npos) << r.out;
        // Signature, IHDR, IDAT, IEND and nothing else.
        EXPECT_NE(r.out.find("(3 chunks"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("chunk PLTE"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("chunk tRNS"), std::string::npos) << r.out;
    }

    // Decoded back by LodePNG: each PNG row holds 2 bytes (6 padding bits).
    const std::vector<unsigned char> png = pngOf(image);
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode_memory(&pixels, &w, &h, png.data(), png.size(), LCT_GREY, 8), 0u);
    ASSERT_EQ(w, 10u);
    ASSERT_EQ(h, 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(pixels[y * 10 + x], image.getPixel(x, y) == 0xFFFFFFFFu ? 255 : 0);
        }
    std::free(pixels);

    unsigned char* packed = nullptr;
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_GREY;
    state.info_raw.bitdepth = 1;
    ASSERT_EQ(lodepng_decode(&packed, &w, &h, &state, png.data(), png.size()), 0u);
    EXPECT_EQ(state.info_png.color.bitdepth, 1u);
    EXPECT_EQ(state.info_png.color.colortype, LCT_GREY);
    EXPECT_EQ(state.info_png.interlace_method, 0u);
    std::free(packed);
    lodepng_state_cleanup(&state);
}

// The chunks of a PNG file in order, as (type, data) pairs, read by the PNG standard's
// layout: 8-byte signature, then length, type, data and CRC per chunk.
std::vector<std::pair<std::string, std::vector<unsigned char>>> chunksOf(const std::vector<unsigned char>& png)
{
    std::vector<std::pair<std::string, std::vector<unsigned char>>> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian32(png, at);
        if (at + 12 + length > png.size())
            break;
        chunks.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                            std::vector<unsigned char>(png.begin() + at + 8, png.begin() + at + 8 + length));
        at += 12 + length;
    }
    return chunks;
}

TEST(PImage, PngOfMono1RowsArePaddedAndUnfiltered)
{
    PImage image = blank(10, 3, PImage::Mono1, 0xFF000000u);
    const int white[][2] = {{0, 0}, {9, 0}, {0, 1}, {5, 1}, {9, 2}};
    for (const auto& p : white)
        image.setPixel(p[0], p[1], 0xFFFFFFFFu);
    image.setNote(PString("ErrorText"), PString("notes stay out of the file"));
    const std::vector<unsigned char> png = pngOf(image);

    // Signature, IHDR, IDAT, IEND: no text or other ancillary chunks.
    const auto chunks = chunksOf(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    EXPECT_EQ(chunks[1].first, "IDAT");
    EXPECT_EQ(chunks[2].first, "IEND");

    // The zlib stream of IDAT inflated: per row one filter byte, then 2 bytes of pixels.
    // Hand computation from the white pixels, most significant bit first, 6 padding bits:
    // row 0 1000000001 -> 80 40, row 1 1000010000 -> 84 00, row 2 0000000001 -> 00 40;
    // filter 0 on every row since the bit depth is below 8.
    unsigned char* raw = nullptr;
    size_t rawSize = 0;
    ASSERT_EQ(lodepng_zlib_decompress(&raw, &rawSize, chunks[1].second.data(), chunks[1].second.size(),
                                      &lodepng_default_decompress_settings),
              0u);
    EXPECT_EQ(std::vector<unsigned char>(raw, raw + rawSize),
              (std::vector<unsigned char>{0, 0x80, 0x40, 0, 0x84, 0x00, 0, 0x00, 0x40}));
    std::free(raw);

    if (!testsupport::haveTool("pngcheck"))
        GTEST_SKIP() << "pngcheck not installed";
    const std::string path = testsupport::tempDir() + "/rows.png";
    image.save(PString(path), PString("png"));
    const testsupport::RunResult r = testsupport::run({"pngcheck", "-vv", path});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // pngcheck's row-filter report: three rows of its own computed length, all filter 0.
    EXPECT_NE(r.out.find("0 0 0 (3 out of 3)"), std::string::npos) << r.out;
}

TEST(PImage, PngOfGray8)
{
    PImage image = blank(3, 2, PImage::Gray8, 0x40u);
    image.setPixel(2, 1, 0xC8u);
    const std::vector<unsigned char> png = pngOf(image);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png[24], 8); // PNG standard: bit depth byte of IHDR
    EXPECT_EQ(png[25], 0); // greyscale
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode_memory(&pixels, &w, &h, png.data(), png.size(), LCT_GREY, 8), 0u);
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 6),
              (std::vector<unsigned char>{0x40, 0x40, 0x40, 0x40, 0x40, 0xC8}));
    std::free(pixels);
}

TEST(PImage, SaveWritesNothingItCannotEncode)
{
    struct Case {
        PImage image;
        const char* source;
    } cases[] = {
        {PImage(), "null image"},
        {blank(0, 4, PImage::Rgba32), "worked example: refused width 0"},
        {blank(2, 2, 0x400), "worked example: 16-bit writes nothing"},
        {blank(2, 2, 0x800), "worked example: 24-bit writes nothing"},
        {PImage(0, 0, PByteArray(), PImage::Rgba32), "0 × 0 from bytes"},
    };
    const std::string dir = testsupport::tempDir();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PByteArray out(reinterpret_cast<const unsigned char*>("keep"), 4);
        k.image.save(out, PString("png"));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.constData()), out.size()), "keep");

        const std::string path = dir + "/none" + std::to_string(n++) + ".png";
        k.image.save(PString(path), PString("png"));
        EXPECT_FALSE(fileExists(path));
    }
}

// Paints bars of 1 to 9 pixels with gaps of 1 to 5, from `margin` pixels left of the picture to
// `margin` pixels past its right side, rows high from top: one by one on `one`, as a batch on
// `batch`, and expects the same bytes.
template <typename Next>
void expectRandomBarsBatchedAsOneByOne(PImage& one, PImage& batch, Next& next, int margin, int top, unsigned int rows,
                                       unsigned int brush)
{
    std::vector<PDeviceRect> rects;
    for (int x = -margin; x < static_cast<int>(one.width()) + margin;) {
        const unsigned int run = 1 + next() % 9;
        rects.push_back({x, top, run, rows});
        x += static_cast<int>(run + 1 + next() % 5);
    }
    for (const PDeviceRect& r : rects)
        one.drawRect(r.x, r.y, r.width, r.height, 0u, brush);
    batch.drawRects(rects.data(), rects.size(), 0u, brush);
    EXPECT_EQ(bytesOf(batch), bytesOf(one));
}

} // namespace

// A batch paints what the same rectangles paint one by one: rows of bars on odd widths
// (each row at another bit phase), clipped and empty rectangles, mixed rows, both colours.
TEST(PImage, DrawRectsMatchesDrawRectOneByOne)
{
    struct Case {
        unsigned int w, h, format, background, brush;
        std::vector<PDeviceRect> rects;
        const char* source;
    } cases[] = {
        {410, 80, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u,
         {{0, 4, 16, 4}, {18, 4, 2, 4}, {24, 4, 6, 4}, {64, 4, 70, 4}, {390, 4, 20, 4}},
         "a row of bars on a 410-wide picture"},
        {13, 9, PImage::Mono1, 0xFF000000u, 0xFFFFFFFFu,
         {{0, 1, 1, 7}, {2, 1, 3, 7}, {6, 1, 7, 7}}, "white bars, 13 wide, every bit phase"},
        {77, 11, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u,
         {{-3, -2, 5, 20}, {70, -2, 40, 20}, {30, -2, 0, 20}, {100, -2, 4, 20}}, "clipped at every side"},
        {77, 11, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u,
         {{1, 0, 3, 2}, {5, 1, 3, 2}, {9, 0, 60, 11}}, "rectangles on different rows"},
        {64, 3, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u,
         {{0, 0, 64, 3}, {3, 0, 1, 3}}, "whole-byte width, overlapping"},
        {7, 5, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, {{6, 4, 1, 1}, {0, 4, 2, 1}}, "the last pixel"},
        {31, 6, PImage::Gray8, 0u, 9u, {{0, 1, 3, 4}, {5, 1, 30, 4}}, "gray bytes"},
        {31, 6, PImage::Rgba32, 0u, 0xFF112233u, {{0, 1, 3, 4}, {5, 1, 30, 4}}, "rgba pixels"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage one = blank(k.w, k.h, k.format, k.background);
        PImage batch = blank(k.w, k.h, k.format, k.background);
        for (const PDeviceRect& r : k.rects)
            one.drawRect(r.x, r.y, r.width, r.height, 0u, k.brush);
        batch.drawRects(k.rects.data(), k.rects.size(), 0u, k.brush);
        EXPECT_EQ(bytesOf(batch), bytesOf(one));
        EXPECT_NE(bytesOf(batch), bytesOf(blank(k.w, k.h, k.format, k.background)));
    }
}

// Pseudo-random rows of bars on many widths against the one-by-one result.
TEST(PImage, DrawRectsRandomRowsOfBars)
{
    unsigned int seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (unsigned int w = 1; w <= 140; ++w) {
        SCOPED_TRACE(w);
        const unsigned int h = 1 + next() % 12;
        const unsigned int brush = (w % 2) ? 0xFF000000u : 0xFFFFFFFFu;
        // The other colour (~brush of black is 0x00FFFFFF, which a 1-bit image reads as black).
        const unsigned int background = (w % 2) ? 0xFFFFFFFFu : 0xFF000000u;
        PImage one = blank(w, h, PImage::Mono1, background);
        PImage batch = blank(w, h, PImage::Mono1, background);
        const int top = static_cast<int>(next() % h) - 1;
        const unsigned int rows = 1 + next() % (h + 1);
        expectRandomBarsBatchedAsOneByOne(one, batch, next, 2, top, rows, brush);
    }
}

// Random module rows at random offsets (cut by either edge or wholly outside), modules of 1 to
// 40 pixels, both colours: what drawModuleRow paints against each dark run drawn one by one.
TEST(PImage, DrawModuleRowRandomRowsMatchTheirRuns)
{
    unsigned int seed = 9001;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 400; ++i) {
        const unsigned int w = 1 + next() % 300;
        const unsigned int h = 1 + next() % 20;
        const int64_t module = 1 + next() % (i % 4 == 0 ? 40 : 6);
        std::string row(1 + next() % 120, '0');
        for (char& c : row)
            c = (next() % 3) ? '1' : '0';
        const int64_t x = static_cast<int64_t>(next() % (w + 2 * row.size() * module)) - int64_t(row.size() * module);
        const int64_t top = static_cast<int64_t>(next() % (h + 4)) - 2;
        const int64_t bottom = top + 1 + next() % (h + 2);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(w) + " wide, module " +
                     std::to_string(module) + ", x " + std::to_string(x));
        const bool dark = next() & 1;
        const unsigned int brush = dark ? 0xFF000000u : 0xFFFFFFFFu;
        const unsigned int background = dark ? 0xFFFFFFFFu : 0xFF000000u;
        PImage direct = blank(w, h, PImage::Mono1, background);
        PImage one = blank(w, h, PImage::Mono1, background);
        EXPECT_TRUE(direct.drawModuleRow(reinterpret_cast<const unsigned char*>(row.data()), row.size(), x, module,
                                         top, bottom, brush));
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j] != '0')
                one.drawRect(static_cast<int>(x + int64_t(j) * module), static_cast<int>(top),
                             static_cast<unsigned int>(module), static_cast<unsigned int>(bottom - top), 0u, brush);
        EXPECT_EQ(bytesOf(direct), bytesOf(one));
    }
}

// Rows of bars onto pixels of the other colour, whose painted bytes repeat once the rows come
// back to the same bit phase (every 1, 2, 4 or 8 rows): the whole picture, batches of 2 to
// many rows starting and ending at every bit phase, and the same with one pixel of the
// brush's colour somewhere under the rows, against the one-by-one result.
TEST(PImage, DrawRectsRowsOfBarsOverOneColour)
{
    unsigned int seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (unsigned int w : {7u, 8u, 9u, 12u, 13u, 14u, 64u, 97u, 284u, 351u, 410u, 418u, 465u, 2047u}) {
        for (int shape = 0; shape < 12; ++shape) {
            SCOPED_TRACE(std::to_string(w) + " wide, shape " + std::to_string(shape));
            const unsigned int h = 12 + next() % 60;
            const bool dark = shape % 2 == 0;
            const unsigned int brush = dark ? 0xFF000000u : 0xFFFFFFFFu;
            const unsigned int background = dark ? 0xFFFFFFFFu : 0xFF000000u;
            PImage one = blank(w, h, PImage::Mono1, background);
            PImage batch = blank(w, h, PImage::Mono1, background);
            // Shapes 0-1 the whole picture, the others rows starting and ending inside it.
            const int top = shape < 2 ? -1 : static_cast<int>(next() % 9);
            const unsigned int rows = shape < 2 ? h + 2 : 2 + next() % (h - 2 - static_cast<unsigned>(top));
            if (shape >= 8) {
                const int x = static_cast<int>(next() % w);
                const int y = std::max(top, 0) + static_cast<int>(next() % rows);
                one.setPixel(x, y, brush);
                batch.setPixel(x, y, brush);
            }
            expectRandomBarsBatchedAsOneByOne(one, batch, next, 1, top, rows, brush);
        }
    }
}

// Tall rows of bars (every bit phase many times over) onto pixels that are not all one colour,
// against the one-by-one result; the batch may end on the last byte of the picture.
TEST(PImage, DrawRectsTallRowsOfBarsOverMixedPixels)
{
    unsigned int seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (unsigned int w : {1u, 7u, 8u, 13u, 64u, 97u, 351u, 418u, 465u, 2047u}) {
        SCOPED_TRACE(w);
        const unsigned int h = 16 + next() % 50;
        const bool dark = next() & 1;
        const unsigned int brush = dark ? 0xFF000000u : 0xFFFFFFFFu;
        const unsigned int background = dark ? 0xFFFFFFFFu : 0xFF000000u;
        PImage one = blank(w, h, PImage::Mono1, background);
        PImage batch = blank(w, h, PImage::Mono1, background);
        for (unsigned int i = 0; i < w * h / 5; ++i) {
            const int x = static_cast<int>(next() % w), y = static_cast<int>(next() % h);
            one.setPixel(x, y, brush);
            batch.setPixel(x, y, brush);
        }
        const int top = static_cast<int>(next() % 4) - 2;
        const unsigned int rows = h + 3 - static_cast<unsigned>(top < 0 ? 0 : top);
        std::vector<PDeviceRect> rects;
        for (int x = -1; x < static_cast<int>(w) + 1;) {
            const unsigned int run = 1 + next() % 9;
            rects.push_back({x, top, run, rows});
            x += static_cast<int>(run + 1 + next() % 5);
        }
        rects.push_back({static_cast<int>(w) - 1, top, 2, rows}); // the last column, past the edge
        for (const PDeviceRect& r : rects)
            one.drawRect(r.x, r.y, r.width, r.height, 0u, brush);
        batch.drawRects(rects.data(), rects.size(), 0u, brush);
        EXPECT_EQ(bytesOf(batch), bytesOf(one));
    }
}
