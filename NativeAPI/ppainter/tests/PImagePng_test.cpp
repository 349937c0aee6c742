// PNG output across row widths that do and do not end on a byte boundary: the decoded pixels,
// the header and the scanlines are checked against LodePNG's decoder, LodePNG's own encoder
// and pngcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <lodepng.h>

#include "PImage.h"
#include "testsupport.h"

namespace {

const unsigned int kMaxBytes = 16777215;

std::vector<unsigned char> pngOf(const PImage& image)
{
    PByteArray out;
    image.save(out, PString("png"));
    return std::vector<unsigned char>(out.constData(), out.constData() + out.size());
}

uint32_t bigEndian32(const std::vector<unsigned char>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Inflated IDAT data: the filtered scanlines the file carries.
std::vector<unsigned char> scanlinesOf(const std::vector<unsigned char>& png)
{
    std::vector<unsigned char> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = bigEndian32(png, at);
        if (at + 12 + length > png.size())
            break;
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
            idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    unsigned char* raw = nullptr;
    size_t rawSize = 0;
    if (lodepng_zlib_decompress(&raw, &rawSize, idat.data(), idat.size(), &lodepng_default_decompress_settings) != 0)
        return {};
    std::vector<unsigned char> out(raw, raw + rawSize);
    std::free(raw);
    return out;
}

// LodePNG's own encoding of the same pixels with its default settings.
std::vector<unsigned char> lodepngReference(const PImage& image, LodePNGColorType type, unsigned depth)
{
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = type;
    state.info_raw.bitdepth = depth;
    state.info_png.color.colortype = type;
    state.info_png.color.bitdepth = depth;
    state.encoder.auto_convert = 0;
    unsigned char* encoded = nullptr;
    size_t size = 0;
    const unsigned error =
        lodepng_encode(&encoded, &size, image.data().constData(), image.width(), image.height(), &state);
    std::vector<unsigned char> out;
    if (!error)
        out.assign(encoded, encoded + size);
    std::free(encoded);
    lodepng_state_cleanup(&state);
    return out;
}

struct Format {
    unsigned int code;
    LodePNGColorType type;
    unsigned depth;
    unsigned channels; // of the decoded 8-bit pixels
};

const Format kFormats[] = {
    {PImage::Mono1, LCT_GREY, 1, 1},
    {PImage::Gray8, LCT_GREY, 8, 1},
    {PImage::Rgba32, LCT_RGBA, 8, 4},
};

// Random pixels, with runs so that the filters and the compressor have something to find.
PImage randomImage(unsigned w, unsigned h, const Format& f, std::mt19937& rng)
{
    PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), f.code, kMaxBytes);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            unsigned int color = rng();
            if (f.code == PImage::Mono1)
                color = (color & 1) ? 0xFFFFFFFFu : 0xFF000000u;
            else if (rng() % 3 == 0)
                color = x ? image.getPixel(x - 1, y) : 0u;
            image.setPixel(static_cast<int>(x), static_cast<int>(y), color);
        }
    return image;
}

// Decoded 8-bit sample k of pixel (x, y), as the PNG output's mapping defines it: 1-bit set
// bits are white (255), byte formats give their bytes in memory order.
unsigned expectedSample(const PImage& image, unsigned x, unsigned y, unsigned k)
{
    const unsigned int v = image.getPixel(static_cast<int>(x), static_cast<int>(y));
    if (image.pixelFofmat() == PImage::Mono1)
        return v == 0xFFFFFFFFu ? 255 : 0;
    return (v >> (8 * k)) & 0xFF;
}

TEST(PImagePng, PixelsHeaderAndScanlinesForWidths1To17)
{
    std::mt19937 rng(20240521);
    for (const Format& f : kFormats) {
        for (unsigned w = 1; w <= 17; ++w) {
            for (unsigned h : {1u, 2u, 3u, 7u}) {
                SCOPED_TRACE("format " + std::to_string(f.code) + " " + std::to_string(w) + "x" + std::to_string(h));
                const PImage image = randomImage(w, h, f, rng);
                const std::vector<unsigned char> png = pngOf(image);
                ASSERT_GT(png.size(), 33u);

                // PNG standard: IHDR is the first chunk, its data from byte 16.
                EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
                EXPECT_EQ(bigEndian32(png, 16), w);
                EXPECT_EQ(bigEndian32(png, 20), h);
                EXPECT_EQ(png[24], f.depth);
                EXPECT_EQ(png[25], f.type);
                EXPECT_EQ(png[26], 0); // compression
                EXPECT_EQ(png[27], 0); // filter method
                EXPECT_EQ(png[28], 0); // no interlace

                // LodePNG's decoder against the image's own pixels.
                unsigned char* pixels = nullptr;
                unsigned dw = 0, dh = 0;
                const LodePNGColorType asType = f.channels == 4 ? LCT_RGBA : LCT_GREY;
                ASSERT_EQ(lodepng_decode_memory(&pixels, &dw, &dh, png.data(), png.size(), asType, 8), 0u);
                ASSERT_EQ(dw, w);
                ASSERT_EQ(dh, h);
                bool same = true;
                for (unsigned y = 0; y < h; ++y)
                    for (unsigned x = 0; x < w; ++x)
                        for (unsigned k = 0; k < f.channels; ++k)
                            same = same && pixels[(size_t(y) * w + x) * f.channels + k] == expectedSample(image, x, y, k);
                std::free(pixels);
                EXPECT_TRUE(same);

                // The same filtered scanlines as LodePNG's own encoder: padding bits 0, filter 0
                // below 8 bits, its per-row filter choice otherwise; only the compressor differs.
                const std::vector<unsigned char> reference = lodepngReference(image, f.type, f.depth);
                ASSERT_FALSE(reference.empty());
                EXPECT_EQ(scanlinesOf(png), scanlinesOf(reference));
            }
        }
    }
}

TEST(PImagePng, PngcheckAcceptsOddAndEvenWidths)
{
    if (!testsupport::haveTool("pngcheck"))
        GTEST_SKIP() << "pngcheck not installed";
    std::mt19937 rng(7);
    struct Case {
        unsigned w, h;
        const char* report; // pngcheck's IHDR line
    } cases[] = {
        {1, 1, "1 x 1 image, 1-bit grayscale, non-interlaced"},
        {13, 5, "13 x 5 image, 1-bit grayscale, non-interlaced"},
        {16, 4, "16 x 4 image, 1-bit grayscale, non-interlaced"},
        {301, 157, "301 x 157 image, 1-bit grayscale, non-interlaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        const PImage image = randomImage(c.w, c.h, kFormats[0], rng);
        const std::string path = testsupport::tempDir() + "/w" + std::to_string(c.w) + ".png";
        image.save(PString(path), PString("png"));
        const testsupport::RunResult r = testsupport::run({"pngcheck", "-v", path});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(3 chunks"), std::string::npos) << r.out;
    }
    for (const Format& f : {kFormats[1], kFormats[2]}) {
        const PImage image = randomImage(11, 6, f, rng);
        const std::string path = testsupport::tempDir() + "/f" + std::to_string(f.code) + ".png";
        image.save(PString(path), PString("png"));
        const testsupport::RunResult r = testsupport::run({"pngcheck", "-v", path});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // pngcheck names colour type 6 at depth 8 by its bits per pixel.
        EXPECT_NE(r.out.find(f.channels == 4 ? "32-bit RGB+alpha" : "8-bit grayscale"), std::string::npos)
            << r.out;
    }
}

// Rows that repeat down the picture, groups of 1, 3 and 10 equal rows cycling through 2, 4 or 8
// patterns, on widths of every bit-phase period: the scanlines are LodePNG's.
TEST(PImagePng, Mono1RepeatedRowsKeepTheirScanlines)
{
    std::mt19937 rng(11);
    for (unsigned w : {9u, 13u, 20u, 22u, 64u, 351u, 418u}) {
        for (unsigned group : {1u, 3u, 10u}) {
            for (unsigned cycle : {2u, 4u, 8u}) {
                SCOPED_TRACE(std::to_string(w) + " wide, groups of " + std::to_string(group) + ", " +
                             std::to_string(cycle) + " patterns");
                const unsigned h = 90;
                std::vector<std::vector<bool>> patterns(cycle, std::vector<bool>(w));
                for (std::vector<bool>& pattern : patterns)
                    for (unsigned x = 0; x < w; ++x)
                        pattern[x] = rng() & 1;
                PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, kMaxBytes);
                for (unsigned y = 0; y < h; ++y)
                    for (unsigned x = 0; x < w; ++x)
                        if (patterns[(y / group) % cycle][x])
                            image.setPixel(static_cast<int>(x), static_cast<int>(y), 0xFF000000u);
                EXPECT_EQ(scanlinesOf(pngOf(image)), scanlinesOf(lodepngReference(image, LCT_GREY, 1)));
            }
        }
    }
}

// One bar pattern on every row, as a linear symbol is drawn, on widths of every bit-phase
// period and heights around it, and the same with one odd row first, in the middle or last
// (the bits then repeat only in part): the scanlines are LodePNG's.
TEST(PImagePng, Mono1EqualRowsKeepTheirScanlines)
{
    std::mt19937 rng(29);
    for (unsigned w : {1u, 7u, 9u, 13u, 18u, 20u, 64u, 351u, 748u}) {
        std::vector<bool> bars(w), odd(w);
        for (unsigned x = 0; x < w; ++x) {
            bars[x] = rng() & 1;
            odd[x] = rng() & 1;
        }
        for (unsigned h : {1u, 2u, 8u, 16u, 17u, 23u, 50u, 150u}) {
            for (int oddRow : {-1, 0, int(h / 2), int(h) - 1}) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", odd row " + std::to_string(oddRow));
                PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, kMaxBytes);
                for (unsigned y = 0; y < h; ++y) {
                    const std::vector<bool>& row = int(y) == oddRow ? odd : bars;
                    for (unsigned x = 0; x < w; ++x)
                        if (row[x])
                            image.setPixel(static_cast<int>(x), static_cast<int>(y), 0xFF000000u);
                }
                EXPECT_EQ(scanlinesOf(pngOf(image)), scanlinesOf(lodepngReference(image, LCT_GREY, 1)));
            }
        }
    }
}

// A buffer made from bytes may be longer than the pixels; the tail never reaches the file.
TEST(PImagePng, Mono1FromLongerBufferUsesOnlyItsBits)
{
    // 3 × 3 = 9 bits: bytes 0xFF 0x80, then garbage the picture does not own.
    const unsigned char bytes[] = {0xFF, 0x80, 0x55, 0xAA};
    const PImage image(3, 3, PByteArray(bytes, sizeof bytes), PImage::Mono1);
    const std::vector<unsigned char> png = pngOf(image);
    // Hand computation: rows 111, 111, 111 padded to 0xE0 each, filter byte 0 per row.
    EXPECT_EQ(scanlinesOf(png), (std::vector<unsigned char>{0, 0xE0, 0, 0xE0, 0, 0xE0}));
}

// Bars of 1 to `widest` modules, dark and light in turn: true for a dark module.
std::vector<bool> randomBars(std::mt19937& rng, unsigned modules, unsigned widest)
{
    std::vector<bool> dark;
    for (bool d = true; dark.size() < modules; d = !d)
        dark.insert(dark.end(), std::min<size_t>(1 + rng() % widest, modules - dark.size()), d);
    return dark;
}

// One row of modules from x, each pixelsPerModule wide and rowHeight high, as the linear and
// stacked renderers paint a row of a symbol.
void drawModules(PImage& image, const std::vector<bool>& dark, unsigned x, unsigned y, unsigned pixelsPerModule,
                 unsigned rowHeight)
{
    for (size_t m = 0; m < dark.size(); ++m)
        if (dark[m])
            image.drawRect(static_cast<int>(x + m * pixelsPerModule), static_cast<int>(y), pixelsPerModule,
                           rowHeight, 0xFF000000u, 0xFF000000u);
}

void expectNoLargerThanLodepng(const PImage& image)
{
    const std::vector<unsigned char> ours = pngOf(image);
    const std::vector<unsigned char> reference = lodepngReference(image, LCT_GREY, 1);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(reference.empty());
    EXPECT_LE(ours.size(), reference.size());
    EXPECT_EQ(scanlinesOf(ours), scanlinesOf(reference));
}

// Module grids as the matrix renderers paint them, small and large, with margins that do and do
// not keep the modules on byte boundaries: our file is never larger than LodePNG's own encoding
// of the same pixels with its default settings.
TEST(PImagePng, Mono1GridsNoLargerThanLodepngDefault)
{
    std::mt19937 rng(3);
    struct Case {
        unsigned modules, pixelsPerModule, margin;
    } cases[] = {{21, 4, 7},  {33, 8, 7},  {26, 10, 7}, {45, 33, 7}, {57, 35, 7},  {41, 48, 7},
                 {97, 20, 7}, {21, 8, 16}, {33, 8, 16}, {37, 8, 32}, {57, 8, 16}, {97, 8, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modules) + " modules at " + std::to_string(c.pixelsPerModule) + " px, margin " +
                     std::to_string(c.margin));
        const unsigned side = c.modules * c.pixelsPerModule + 2 * c.margin;
        PImage image(side, side, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, kMaxBytes);
        for (unsigned my = 0; my < c.modules; ++my)
            for (unsigned mx = 0; mx < c.modules; ++mx)
                if (rng() & 1)
                    image.drawRect(static_cast<int>(c.margin + mx * c.pixelsPerModule),
                                   static_cast<int>(c.margin + my * c.pixelsPerModule), c.pixelsPerModule,
                                   c.pixelsPerModule, 0xFF000000u, 0xFF000000u);
        expectNoLargerThanLodepng(image);
    }
}

// Grids of square modules whose rows end around whole words, some with a module in the last
// pixel, and grids spoilt by one module row a pixel taller or one bar a pixel narrower: the file
// carries the scanlines of LodePNG's own encoding whichever way the picture is compressed.
TEST(PImagePng, Mono1NearGridsKeepTheirScanlines)
{
    std::mt19937 rng(13);
    enum Spoil { None, TallerRow, NarrowerBar };
    for (unsigned k : {2u, 3u, 7u})
        for (unsigned width : {62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 130u})
            for (Spoil spoil : {None, TallerRow, NarrowerBar}) {
                const unsigned modules = width / k, margin = (width - modules * k) / 2;
                SCOPED_TRACE(std::to_string(width) + " px wide at " + std::to_string(k) + " px, spoilt " +
                             std::to_string(spoil));
                PImage image(width, modules * k + 2 * margin, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1,
                             kMaxBytes);
                for (unsigned my = 0; my < modules; ++my)
                    for (unsigned mx = 0; mx < modules; ++mx)
                        if (rng() & 1 || mx + 1 == modules)
                            image.drawRect(static_cast<int>(margin + mx * k), static_cast<int>(margin + my * k), k, k,
                                           0xFF000000u, 0xFF000000u);
                const int middle = static_cast<int>(margin + modules / 2 * k);
                if (spoil == TallerRow)
                    image.drawRect(0, middle, width, 1, 0xFF000000u, 0xFF000000u);
                else if (spoil == NarrowerBar)
                    image.drawRect(middle, middle, k - 1, k, 0xFFFFFFFFu, 0xFFFFFFFFu);
                const std::vector<unsigned char> ours = pngOf(image);
                ASSERT_FALSE(ours.empty());
                EXPECT_EQ(scanlinesOf(ours), scanlinesOf(lodepngReference(image, LCT_GREY, 1)));
            }
}

// Stacked rows of bars, rowModules high, with DataBar's three separator lines between rows when
// asked: the complement of the row above, alternating modules, the complement of the row below.
PImage stackedBars(std::mt19937& rng, unsigned modules, unsigned pixelsPerModule, unsigned quietModules,
                   unsigned rows, unsigned rowModules, unsigned widestBar, bool separators)
{
    const unsigned k = pixelsPerModule;
    const unsigned separatorModules = separators ? 3 : 0;
    const unsigned height = (rows * rowModules + (rows - 1) * separatorModules) * k;
    PImage image((modules + 2 * quietModules) * k, height, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1,
                 kMaxBytes);
    const unsigned left = quietModules * k;
    std::vector<bool> above;
    for (unsigned r = 0; r < rows; ++r) {
        const unsigned top = r * (rowModules + separatorModules) * k;
        const std::vector<bool> row = randomBars(rng, modules, widestBar);
        drawModules(image, row, left, top, k, rowModules * k);
        if (r > 0 && separators) {
            std::vector<bool> alternate(modules);
            for (unsigned m = 0; m < modules; ++m)
                alternate[m] = m % 2 == 1;
            std::vector<bool> under = above, over = row;
            under.flip();
            over.flip();
            drawModules(image, under, left, top - 3 * k, k, k);
            drawModules(image, alternate, left, top - 2 * k, k, k);
            drawModules(image, over, left, top - k, k, k);
        }
        above = row;
    }
    return image;
}

// Linear symbols (every row the same), PDF417-like rows of bars 4 modules high and stacked
// DataBar-like rows with three separator lines between them (the complement of the row above,
// alternating modules, the complement of the row below), at the sizes the renderers draw.
TEST(PImagePng, Mono1BarPicturesNoLargerThanLodepngDefault)
{
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        unsigned modules, pixelsPerModule, quietModules, rows, rowModules, widestBar;
        bool separators;
    } cases[] = {
        {"EAN-13", 95, 3, 11, 1, 50, 4, false},          {"Code 128", 354, 2, 10, 1, 50, 4, false},
        {"GS1-128", 233, 2, 10, 1, 50, 4, false},        {"PDF417 5 columns", 205, 2, 2, 10, 4, 6, false},
        {"PDF417 2 columns", 120, 3, 2, 20, 4, 6, false}, {"DataBar 2 rows", 151, 3, 2, 2, 34, 8, true},
        {"DataBar 3 rows", 102, 2, 2, 3, 34, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNoLargerThanLodepng(stackedBars(rng, c.modules, c.pixelsPerModule, c.quietModules, c.rows, c.rowModules,
                                              c.widestBar, c.separators));
    }
}

// At 8 pixels a module on byte boundaries stacked bars are whole bytes in runs of eight rows, like
// a matrix symbol, but compress far worse at the level that suits the matrix symbols. The sizes
// are those our renderer and zint draw for DataBar Expanded Stacked.
TEST(PImagePng, Mono1StackedBarsOnByteGridNoLargerThanLodepngDefault)
{
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        unsigned modules, quietModules, rows, rowModules, widestBar;
        bool separators;
    } cases[] = {
        {"DataBar 2 rows of 34", 151, 2, 2, 34, 8, true},   {"DataBar 3 rows of 34", 102, 2, 3, 34, 8, true},
        {"DataBar 9 rows of 1", 102, 0, 9, 1, 8, false},   {"DataBar 10 rows of 1", 104, 0, 10, 1, 8, false},
        {"5 rows of 1, wide", 151, 0, 5, 1, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNoLargerThanLodepng(
            stackedBars(rng, c.modules, 8, c.quietModules, c.rows, c.rowModules, c.widestBar, c.separators));
    }
}

// Matrix symbols at 8 pixels a module on byte boundaries, square and rectangular (Data Matrix
// 8 × 18 to 16 × 48) with a quiet zone of whole bytes: the pictures the fast level is for.
TEST(PImagePng, Mono1RectangularByteGridsNoLargerThanLodepngDefault)
{
    std::mt19937 rng(11);
    struct Case {
        unsigned rows, columns, quietModules;
    } cases[] = {{8, 18, 1}, {8, 32, 1}, {12, 26, 1}, {16, 36, 1}, {16, 48, 1}, {10, 10, 1}, {24, 24, 2}, {44, 44, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        const unsigned q = c.quietModules;
        PImage image((c.columns + 2 * q) * 8, (c.rows + 2 * q) * 8, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1,
                     kMaxBytes);
        for (unsigned my = 0; my < c.rows; ++my)
            for (unsigned mx = 0; mx < c.columns; ++mx)
                if (rng() & 1)
                    image.drawRect(static_cast<int>((q + mx) * 8), static_cast<int>((q + my) * 8), 8, 8, 0xFF000000u,
                                   0xFF000000u);
        expectNoLargerThanLodepng(image);
    }
}

} // namespace
