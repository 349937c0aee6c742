// Where a symbol or its logo meets a size limit: large logos are scaled down and drawn,
// logos past what is decoded at all give an error picture, and a PDF417 that cannot fit
// its canvas gives the "size to small" picture instead of a clipped symbol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BarcodeRenderer.h"
#include "RenderTestUtil.h"
#include "PBarcodeGeneratorsFactory.h"
#include "pconversion.h"
#include "testsupport.h"

using rendertest::bagOf;
using rendertest::kInk;
using rendertest::renderWith;

namespace {

PBarcode makeBarcode(int type, unsigned int width, const std::vector<std::string>& rows)
{
    return PBarcode(rendertest::moduleRecord(type, width, rows));
}

// A solid logo as PNG bytes, written by the image's own PNG output.
std::string solidPng(unsigned int w, unsigned int h, unsigned int argb)
{
    const PImage logo(w, h, PColor(argb, PColor::Argb), PImage::Rgba32, 0xFFFFFFFFu);
    EXPECT_EQ(logo.width(), w);
    PByteArray png;
    logo.save(png, PString("png"));
    return std::string(reinterpret_cast<const char*>(png.constData()), png.size());
}

// The same PNG with its header rewritten to other sides (chunk checksums are not checked
// when a logo is decoded).
std::string withSides(std::string png, unsigned int w, unsigned int h)
{
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1; // inclusive; -1 when none
};

// Pixels stored as the logo's opaque red (bytes B 0, G 0, R 255, A 255 of a PColor value).
Box redBox(const PImage& image)
{
    Box b;
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (image.getPixel(int(x), int(y)) == 0xFFFF0000u) {
                if (b.left < 0 || int(x) < b.left) b.left = int(x);
                if (b.right < int(x)) b.right = int(x);
                if (b.top < 0) b.top = int(y);
                b.bottom = int(y);
            }
    return b;
}

std::vector<int> inkedRows(const PImage& image)
{
    std::vector<int> rows;
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (image.getPixel(int(x), int(y)) == kInk) {
                rows.push_back(int(y));
                break;
            }
    return rows;
}

} // namespace

TEST(LogoSize, LargeLogosAreScaledAndDrawn)
{
    // QR Code 21 x 21 (all light) on 100 x 100: m = 4, the symbol is 84 x 84 at (8, 8).
    // At 20 percent a square logo becomes 84 * 20 / 100 = 16.8, so 16 x 16, at
    // ((84 - 16) / 2, (84 - 16) / 2) = (34, 34) in the symbol: canvas 42 .. 57 (by hand).
    struct Case {
        const char* name;
        std::string png;
    };
    const std::string red = solidPng(8, 8, 0xFFFF0000u);
    const Case cases[] = {
        {"2047 x 2047, the largest a canvas could hold", solidPng(2047, 2047, 0xFFFF0000u)},
        {"2048 x 2048", solidPng(2048, 2048, 0xFFFF0000u)},
        {"4096 x 4096, the largest logo decoded", solidPng(4096, 4096, 0xFFFF0000u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2DBarcodeRenderer renderer;
        const PImage image = renderWith(
            renderer, makeBarcode(16, 21, std::vector<std::string>(21, std::string(21, '0'))),
            bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", 16},
                   {"LogoImage", PString(player::base64_encode(c.png))}, {"LogoSizePercentFromBarcode", 20}}));
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        const Box b = redBox(image);
        EXPECT_EQ(b.left, 42);
        EXPECT_EQ(b.top, 42);
        EXPECT_EQ(b.right, 57);
        EXPECT_EQ(b.bottom, 57);
    }
}

TEST(LogoSize, LogosPastTheDecodeLimitGiveTheErrorPicture)
{
    // Headers that claim more pixels than a logo may have are refused before any pixel is
    // decoded; the refusal shows as an error picture, not as a silent symbol without logo.
    const std::string small = solidPng(4, 4, 0xFFFF0000u);
    struct Case {
        const char* name;
        unsigned int w, h;
    };
    const Case cases[] = {
        {"4097 x 4096, one column too many", 4097, 4096},
        {"8192 x 8192", 8192, 8192},
        {"100000 x 100000 (40 gigabytes of pixels)", 100000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2DBarcodeRenderer renderer;
        const PImage image = renderWith(
            renderer, makeBarcode(16, 21, std::vector<std::string>(21, std::string(21, '1'))),
            bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", 16},
                   {"LogoImage", PString(player::base64_encode(withSides(small, c.w, c.h)))},
                   {"LogoSizePercentFromBarcode", 20}}));
        EXPECT_EQ(image.note("ErrorText").toStdString(), "bad logo size");
        EXPECT_EQ(image.note("ErrorCode").toStdString(), "0");
    }
}

TEST(PDF417Fit, ShortCanvasShrinksTheModuleOrRefuses)
{
    // 120 modules x 10 rows, even rows dark. Rows are four modules high, so the symbol
    // needs 4 * 10 = 40 pixels of height at one pixel per module (by hand).
    std::vector<std::string> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(std::string(120, i % 2 == 0 ? '1' : '0'));
    const PBarcode code = makeBarcode(6, 120, rows);
    struct Case {
        const char* name;
        unsigned int w, h;
        int angle;
        const char* error;
        std::size_t m;         // pixels a module
        std::vector<int> rows; // inked rows, when listed
    };
    const Case cases[] = {
        // m = min(400 / 120, 200 / 40) = 3: rows 12 high at 40 + 24i (the unchanged layout).
        {"400 x 200", 400, 200, 0, "", 3, {}},
        // m = min(3, 40 / 40) = 1: rows 4 high from y 0, every row on the canvas.
        {"400 x 40", 400, 40, 0, "", 1, {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35}},
        {"400 x 39", 400, 39, 0, "size to small", 0, {}},
        {"40 x 400 turned by 90", 40, 400, 90, "", 1, {}},
        {"39 x 400 turned by 90", 39, 400, 90, "size to small", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2DBarcodeRenderer renderer;
        const PImage image = renderWith(
            renderer, code, bagOf({{"Width", c.w}, {"Height", c.h}, {"CodeType", 6}, {"CanvasRotation", c.angle}}));
        EXPECT_EQ(image.note("ErrorText").toStdString(), c.error);
        EXPECT_EQ(renderer.minWidth(), 120u);
        EXPECT_EQ(renderer.minHeight(), 40u);
        if (*c.error)
            continue;
        EXPECT_EQ(image.width(), c.w);
        EXPECT_EQ(image.height(), c.h);
        if (!c.rows.empty()) {
            EXPECT_EQ(inkedRows(image), c.rows);
        }
        // Nothing is clipped: the five dark rows of 120 modules are all there.
        std::size_t inked = 0;
        for (unsigned int y = 0; y < image.height(); ++y)
            for (unsigned int x = 0; x < image.width(); ++x)
                inked += image.getPixel(int(x), int(y)) == kInk;
        EXPECT_EQ(inked, 5 * 120 * c.m * 4 * c.m);
    }
}

TEST(PDF417Fit, RealSymbolsOnShortCanvasesReadBack)
{
    auto generator = PBarcodeGeneratorsFactory::getGenerator(6);
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(std::string("PDF417 on a short canvas")));
    bag.addValue(PString("CodeType"), PVariant(6));
    generator->setSettings(bag);
    ASSERT_TRUE(generator->isValid());
    const PBarcode code = generator->generate();
    const unsigned int bw = code.width(), bh = code.height();
    for (unsigned int extra : {0u, 3u, 7u}) {
        SCOPED_TRACE("height 4 * rows + " + std::to_string(extra));
        P2DBarcodeRenderer renderer;
        // Wide enough for two pixels a module, too low for more than one.
        const PImage image =
            renderWith(renderer, code, bagOf({{"Width", 2 * bw + 40}, {"Height", 4 * bh + extra}, {"CodeType", 6}}));
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        const std::string path = testsupport::tempDir() + "/short" + std::to_string(extra) + ".png";
        image.save(PString(path), PString("png"));
        // Source: ZXingReader's reading of the picture.
        EXPECT_EQ(testsupport::readZXing(path, "PDF417"), std::vector<std::string>{"PDF417 on a short canvas"});
    }
    P2DBarcodeRenderer renderer;
    const PImage refused =
        renderWith(renderer, code, bagOf({{"Width", 2 * bw + 40}, {"Height", 4 * bh - 1}, {"CodeType", 6}}));
    EXPECT_EQ(refused.note("ErrorText").toStdString(), "size to small");
}
