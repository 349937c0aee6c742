// Placement, error pictures and failure paths of the barcode renderers, on hand-made
// module patterns so that every expected pixel can be worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <lodepng.h>

#include "BarcodeRenderer.h"
#include "RenderTestUtil.h"
#include "PFontEngine.h"
#include "PFontInfo.h"
#include "PPainter.h"
#include "pconversion.h"

using rendertest::bagOf;
using rendertest::kInk;
using rendertest::renderWith;
using rendertest::pngOf;

namespace {

PBarcode makeBarcode(int type, unsigned int width, const std::vector<std::string>& rows,
                     const std::string& text = std::string(), const std::string& pattern = std::string())
{
    PBarcodePrivate record = rendertest::moduleRecord(type, width, rows);
    record.displayText = PString(text);
    if (!pattern.empty())
        record.customProps.setValue(PString("RSPattern"), PVariant(PString(pattern)));
    return PBarcode(record);
}

bool dark(const PImage& image, int x, int y)
{
    return image.getPixel(x, y) == kInk;
}

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1; // inclusive; -1 when nothing is inked
};

Box inkBox(const PImage& image)
{
    Box b;
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (dark(image, int(x), int(y))) {
                if (b.left < 0 || int(x) < b.left) b.left = int(x);
                if (b.right < int(x)) b.right = int(x);
                if (b.top < 0) b.top = int(y);
                b.bottom = int(y);
            }
    return b;
}

void expectBox(const PImage& image, int left, int top, int right, int bottom)
{
    const Box b = inkBox(image);
    EXPECT_EQ(b.left, left);
    EXPECT_EQ(b.top, top);
    EXPECT_EQ(b.right, right);
    EXPECT_EQ(b.bottom, bottom);
}

// Rows holding any ink, top first.
std::vector<int> inkedRows(const PImage& image)
{
    std::vector<int> rows;
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (dark(image, int(x), int(y))) {
                rows.push_back(int(y));
                break;
            }
    return rows;
}

std::vector<int> range(int from, int to) // inclusive
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Dark at even columns: with an odd count both ends are dark, so the ink spans the symbol.
std::string alternating(unsigned int n)
{
    std::string row;
    for (unsigned int j = 0; j < n; ++j)
        row += (j % 2 == 0) ? '1' : '0';
    return row;
}

void expectError(const PImage& image, const char* message)
{
    EXPECT_EQ(image.note("ErrorText").toStdString(), message);
    EXPECT_EQ(image.note("Description").toStdString(), "error image");
    EXPECT_EQ(image.note("ErrorCode").toStdString(), "0");
}

void warmFont(const PString& name, unsigned int size)
{
    PFontEngine::getGlyphs(PFontInfo::getFontInfo(name), size,
                           PString("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), nullptr);
}

std::string solidLogoBase64(unsigned int w, unsigned int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgba;
    for (unsigned int i = 0; i < w * h; ++i)
        rgba.insert(rgba.end(), {r, g, b, 255});
    return player::base64_encode(pngOf(w, h, rgba));
}

// The four bytes of a 32-bit picture at (x, y), in memory order.
std::vector<unsigned char> bytesAt(const PImage& image, int x, int y)
{
    const unsigned char* p = image.pixelData() + std::size_t(y) * image.pitch() + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// ---------------------------------------------------------------- error picture and gate

TEST(ErrorImage, SizeNotesAndTextPlacement)
{
    struct Case {
        const char* name;
        PPropertyBag bag;
        bool withBarcode;
        unsigned int width, height;
        const char* message;
        int textTop; // the 12-pixel text box starts here
    };
    const PBarcode narrow = makeBarcode(1, 95, {alternating(95)});
    const Case cases[] = {
        // Worked examples: "invalid barcode" is 15 units, 200 * floor(180 / 100) + 200 = 400; 36 high.
        {"no barcode, no size", PPropertyBag(), false, 400, 36, "invalid barcode", 12},
        {"width 1000 >= 24 * 15 is kept", bagOf({{"Width", 1000}}), false, 1000, 36, "invalid barcode", 12},
        {"height 20 is raised to 36", bagOf({{"Height", 20}}), false, 400, 36, "invalid barcode", 12},
        {"height 100: text box moved down by (100 - 12) / 2 = 44", bagOf({{"Height", 100}}), false, 400, 100,
         "invalid barcode", 44},
        // "size to small" is 13 units: 200 * floor(156 / 100) + 200 = 400.
        {"canvas too narrow", bagOf({{"Width", 94}, {"Height", 20}}), true, 400, 36, "size to small", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P1DBarcodeRenderer renderer;
        if (c.withBarcode)
            renderer.setBarcode(narrow);
        renderer.setSettings(c.bag);
        const PImage image = renderer.render();
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        EXPECT_EQ(image.bitsPerPixel(), 1u);
        expectError(image, c.message);
        const Box b = inkBox(image);
        ASSERT_GE(b.top, 0) << "the message is drawn";
        EXPECT_GE(b.top, c.textTop);
        EXPECT_LT(b.bottom, c.textTop + 12);
        // Justified over the whole width: ink starts at the left edge and reaches the right half.
        EXPECT_LT(b.left, 12);
        EXPECT_GT(b.right, int(c.width) / 2);
    }
}

TEST(ErrorImage, GateSwapsTheSidesOnlyForQuarterTurns)
{
    // Worked examples: 95 x 1 modules, text hidden, 60 x 200.
    struct Case {
        int angle;
        bool passes;
        const char* why;
    };
    const Case cases[] = {
        {90, true, "60 >= 1 on the height side and 200 >= 95 on the width side"},
        {270, true, "same swap as 90"},
        {0, false, "60 < 95"},
        {-90, false, "-90 does not swap the frame"},
        {180, false, "no swap"},
    };
    const PBarcode code = makeBarcode(1, 95, {alternating(95)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        P1DBarcodeRenderer renderer;
        renderer.setBarcode(code);
        renderer.setSettings(bagOf({{"Width", 60}, {"Height", 200}, {"CanvasRotation", c.angle}}));
        PImage error;
        EXPECT_EQ(renderer.canRender(&error), c.passes);
        if (!c.passes)
            expectError(error, "size to small");
        EXPECT_EQ(renderer.canRender(nullptr), c.passes);
    }
}

TEST(ErrorImage, BadBarcodesAreRefused)
{
    struct Case {
        const char* name;
        PBarcode code;
    };
    PBarcodePrivate shortData;
    shortData.type = 1;
    shortData.width = 95;
    shortData.height = 2;
    shortData.data = PByteArray(reinterpret_cast<const unsigned char*>(alternating(95).data()), 95);
    const Case cases[] = {
        {"never set", PBarcode()},
        {"foreign type 16 for the linear renderer", makeBarcode(16, 3, {"101"})},
        {"negative type", makeBarcode(-1, 3, {"101"})},
        {"zero width", makeBarcode(1, 0, {""})},
        // Module bytes are read row by row: fewer bytes than width x height would read past them.
        {"data shorter than width x height", PBarcode(shortData)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P1DBarcodeRenderer renderer;
        const PImage image = renderWith(renderer, c.code, bagOf({{"Width", 300}, {"Height", 100}}));
        expectError(image, "invalid barcode");
        EXPECT_EQ(image.width(), 400u); // 300 < 24 * 15
        EXPECT_EQ(image.height(), 100u);
    }
}

// ---------------------------------------------------------------- factory

TEST(RenderersFactory, ClassByTypeId)
{
    for (int id = -1; id <= 25; ++id) {
        SCOPED_TRACE(id);
        auto r = PBarcodeRenderersFactory::getRenderer(id);
        ASSERT_TRUE(r);
        const bool linear = (id >= 0 && id <= 4) || (id >= 7 && id <= 15);
        const bool matrix = id == 6 || id == 16 || (id >= 18 && id <= 24);
        EXPECT_EQ(dynamic_cast<P1DBarcodeRenderer*>(r.get()) != nullptr, linear);
        EXPECT_EQ(dynamic_cast<P2DBarcodeRenderer*>(r.get()) != nullptr, matrix);
        EXPECT_EQ(dynamic_cast<PCode16KRenderer*>(r.get()) != nullptr, id == 5);
        EXPECT_EQ(dynamic_cast<PGSDatabarExtendedStackedRenderer*>(r.get()) != nullptr, id == 17);
        // Each id up to 24 passes the type test of the renderer chosen for it.
        EXPECT_EQ(r->canRenderType(id), id >= 0 && id <= 24);
        EXPECT_EQ(r->spacingToText(), 1u);
    }
}

TEST(RenderersFactory, OutsideTheTableIsThePlainRenderer)
{
    for (int id : {-1, 25, 1000}) {
        SCOPED_TRACE(id);
        auto r = PBarcodeRenderersFactory::getRenderer(id);
        ASSERT_TRUE(r);
        auto* plain = dynamic_cast<PBarcodeRenderer*>(r.get());
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(dynamic_cast<P1DBarcodeRenderer*>(r.get()), nullptr);
        EXPECT_EQ(dynamic_cast<P2DBarcodeRenderer*>(r.get()), nullptr);
        r->setBarcode(makeBarcode(1, 3, {"101"}));
        r->setSettings(bagOf({{"Width", 300}, {"Height", 100}}));
        expectError(r->render(), "invalid barcode");
        EXPECT_EQ(r->minWidth(), 0u);
        EXPECT_EQ(r->minHeight(), 0u);
    }
    EXPECT_FALSE(PBarcodeRenderersFactory::getRenderer(PString("P1DBarcodeRenderer")));
    EXPECT_FALSE(PBarcodeRenderersFactory::getRenderer(PString()));
}

// ---------------------------------------------------------------- linear

TEST(LinearRenderer, PlacementOf95Modules)
{
    // Worked examples on 95 modules, 1 row, text hidden.
    struct Case {
        const char* name;
        unsigned int width, height;
        int angle;
        bool trim;
        unsigned int canvasW, canvasH;
        int module, firstX; // module j covers columns firstX + module * j .. + module - 1 (angle 0)
    };
    const Case cases[] = {
        {"300 x 100: m = 3, bars from x 8", 300, 100, 0, false, 300, 100, 3, 8},
        {"trimmed: width 95 * 3 + 2 = 287, bars from x 1", 300, 100, 0, true, 287, 100, 3, 1},
        {"width 95: m = 1, no margin", 95, 100, 0, false, 95, 100, 1, 0},
        {"height 2 limits m to 2: 190 wide centred at 500", 1000, 2, 0, false, 1000, 2, 2, 405},
    };
    const PBarcode code = makeBarcode(1, 95, {alternating(95)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P1DBarcodeRenderer renderer;
        const PImage image = renderWith(renderer, code,
                                        bagOf({{"Width", c.width}, {"Height", c.height}, {"CanvasRotation", c.angle},
                                               {"RemoveExeedBackgroud", c.trim}}));
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.width(), c.canvasW);
        EXPECT_EQ(image.height(), c.canvasH);
        EXPECT_EQ(image.bitsPerPixel(), 1u);
        expectBox(image, c.firstX, 0, c.firstX + 95 * c.module - 1, int(c.canvasH) - 1);
        for (int j = 0; j < 95; ++j)
            for (int k = 0; k < c.module; ++k)
                ASSERT_EQ(dark(image, c.firstX + c.module * j + k, 0), j % 2 == 0) << "module " << j;
    }
}

TEST(LinearRenderer, QuarterTurnsReadUpOrDown)
{
    // Frame 300 x 100 on a 100 x 300 canvas. Hand computation with cx = 50, cy = 150, sw / 2 = 142,
    // sh / 2 = 50: at 90 degrees module j lands on rows 289 - 3j .. 291 - 3j (reading upwards);
    // at 270 on rows 8 + 3j .. 10 + 3j (reading downwards).
    struct Case {
        int angle;
        bool trim;
        unsigned int canvasH;
        int firstRowOfModule0, step;
    };
    const Case cases[] = {
        {90, false, 300, 289, -3},
        {270, false, 300, 8, 3},
        // Trimmed: the height (along the bars) becomes 287; cy = 143, module 0 then at 143 + 142 - 3 = 282.
        {90, true, 287, 282, -3},
    };
    const PBarcode code = makeBarcode(1, 95, {alternating(95)});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + (c.trim ? " trimmed" : ""));
        P1DBarcodeRenderer renderer;
        const PImage image = renderWith(
            renderer, code,
            bagOf({{"Width", 100}, {"Height", 300}, {"CanvasRotation", c.angle}, {"RemoveExeedBackgroud", c.trim}}));
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.width(), 100u);
        EXPECT_EQ(image.height(), c.canvasH);
        for (int j = 0; j < 95; ++j)
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(dark(image, 0, c.firstRowOfModule0 + c.step * j + k), j % 2 == 0) << "module " << j;
                ASSERT_EQ(dark(image, 99, c.firstRowOfModule0 + c.step * j + k), j % 2 == 0) << "module " << j;
            }
    }
}

TEST(LinearRenderer, UpsideDownMirrorsTheColumns)
{
    // 180 degrees on 300 x 100: x' = 292 - x, so module j covers 289 - 3j .. 291 - 3j.
    const PBarcode code = makeBarcode(1, 95, {alternating(94) + "0"}); // last module light
    P1DBarcodeRenderer renderer;
    const PImage image =
        renderWith(renderer, code, bagOf({{"Width", 300}, {"Height", 100}, {"CanvasRotation", 180}}));
    for (int j = 0; j < 95; ++j)
        EXPECT_EQ(dark(image, 289 - 3 * j, 50), j % 2 == 0 && j != 94) << "module " << j;
}

TEST(LinearRenderer, AnyByteButZeroIsDark)
{
    // Light modules are exactly '0'.
    const PBarcode code = makeBarcode(1, 5, {std::string("1x0\x01") + "2"});
    P1DBarcodeRenderer renderer;
    const PImage image = renderWith(renderer, code, bagOf({{"Width", 5}, {"Height", 4}}));
    const bool expected[] = {true, true, false, true, true};
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(dark(image, j, 1), expected[j]) << j;
}

TEST(LinearRenderer, SeveralRowsShareTheHeight)
{
    // 3 rows of 10 modules on 100 x 50: m = min(10, 16) = 10, r = 16, SH = 48; the 48-high block is
    // centred: translate by -24 then +25, so rows start at y 1, 17, 33.
    const PBarcode code = makeBarcode(1, 10, {"1111111111", "0000000000", "1111111111"});
    P1DBarcodeRenderer renderer;
    const PImage image = renderWith(renderer, code, bagOf({{"Width", 100}, {"Height", 50}}));
    EXPECT_EQ(inkedRows(image), range(1, 16) + range(33, 48));
}

TEST(LinearRenderer, ITF14BearerFrame)
{
    // 20 light modules of type 11 on 45 x 50: m = min(2, 50) = 2, SW = 40, t = 4, x0 = (40 - 45) / 2 = -2.
    // Translation by -20 + 22 = +2 puts the frame at columns 0 .. 44: top rows 0-3, bottom rows 46-49,
    // left columns 0-3, right columns 41-44.
    const PBarcode code = makeBarcode(11, 20, {std::string(20, '0')});
    P1DBarcodeRenderer renderer;
    const PImage image =
        renderWith(renderer, code, bagOf({{"Width", 45}, {"Height", 50}, {"CodeType", 11}}));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 45; ++x) {
            const bool frame = y < 4 || y >= 46 || x < 4 || x >= 41;
            ASSERT_EQ(dark(image, x, y), frame) << x << "," << y;
        }
}

TEST(LinearRenderer, TextLineBelowOrAbove)
{
    // The built-in font and a system TrueType font (DejaVu Sans, found by its file's base name).
    struct Font {
        const char* name;
        unsigned int size;
    };
    const Font fonts[] = {{"default", 12}, {"DejaVuSans", 14}};
    const PBarcode code = makeBarcode(1, 95, {std::string(95, '1')}, "4006381333931");
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        const PString fontName(f.name);
        if (std::string(f.name) != "default" && !PFontInfo::getFontInfo(fontName).isValid()) {
            ADD_FAILURE() << "font " << f.name << " is not installed";
            continue;
        }
        // The line height F comes from the glyph cache (filled by the font engine): T = F + 1.
        warmFont(fontName, f.size);
        const unsigned int F = getFontHeight(fontName, f.size);
        ASSERT_GT(F, 0u);
        const unsigned int T = F + 1;

        P1DBarcodeRenderer sizes;
        sizes.setBarcode(code);
        sizes.setSettings(bagOf({{"TextVisible", true}, {"Font", fontName}, {"FontSize", f.size}}));
        EXPECT_EQ(sizes.minWidth(), 95u);
        EXPECT_EQ(sizes.minHeight(), 1 + F + 1);

        for (int align : {0, 1}) {
            SCOPED_TRACE(align);
            P1DBarcodeRenderer renderer;
            const PImage image = renderWith(renderer, code,
                                            bagOf({{"Width", 300}, {"Height", 100}, {"TextVisible", true},
                                                   {"Font", fontName}, {"FontSize", f.size}, {"TextAlign", align}}));
            ASSERT_EQ(image.note("ErrorText").toStdString(), "");
            // Bars: 100 - T rows; below: bars from 0, text box from 100 - T + 1; above: text from 0, bars from T.
            const int barsTop = align == 1 ? int(T) : 0;
            const int barsBottom = barsTop + int(100 - T) - 1;
            const int textTop = align == 1 ? 0 : int(100 - T) + 1;
            for (int y = barsTop; y <= barsBottom; ++y) {
                ASSERT_TRUE(dark(image, 8, y)) << y;
                ASSERT_TRUE(dark(image, 292, y)) << y;
            }
            // Text pixels: inside the box x 8 .. 292, y textTop .. textTop + T - 1, spread over its width.
            Box text;
            for (int y = 0; y < 100; ++y) {
                if (y >= barsTop && y <= barsBottom)
                    continue;
                for (int x = 0; x < 300; ++x)
                    if (dark(image, x, y)) {
                        if (text.left < 0 || x < text.left) text.left = x;
                        if (text.right < x) text.right = x;
                        if (text.top < 0) text.top = y;
                        text.bottom = y;
                    }
            }
            ASSERT_GE(text.left, 0) << "the text is drawn";
            EXPECT_GE(text.top, textTop);
            EXPECT_LT(text.bottom, textTop + int(T));
            EXPECT_GE(text.left, 8);
            EXPECT_LE(text.right, 292);
            EXPECT_LT(text.left, 8 + 20);
            EXPECT_GT(text.right, 292 - 20);
        }
    }
}

TEST(LinearRenderer, TransparentBackgroundIs32Bit)
{
    const PBarcode code = makeBarcode(1, 95, {alternating(95)});
    P1DBarcodeRenderer renderer;
    const PImage image =
        renderWith(renderer, code, bagOf({{"Width", 300}, {"Height", 100}, {"BgTransparent", true}}));
    EXPECT_EQ(image.bitsPerPixel(), 32u);
    EXPECT_EQ(image.getPixel(0, 0), 0x00FFFFFFu);  // transparent white
    EXPECT_EQ(image.getPixel(8, 0), kInk);         // module 0
}

// ---------------------------------------------------------------- two-dimensional

std::vector<std::string> squareRows(unsigned int n, char c = '1')
{
    return std::vector<std::string>(n, std::string(n, c));
}

TEST(MatrixRenderer, Placement)
{
    struct Case {
        const char* name;
        int type;
        unsigned int bw, bh;
        PPropertyBag bag;
        unsigned int canvasW, canvasH;
        int left, top, right, bottom; // ink box, from the worked example
    };
    const Case cases[] = {
        {"QR 21 on 100 x 100: m = 4, 84 x 84 at (8, 8)", 16, 21, 21,
         bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", 16}}), 100, 100, 8, 8, 91, 91},
        {"QR trimmed: 92 x 92, symbol at (4, 4)", 16, 21, 21,
         bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", 16}, {"RemoveExeedBackgroud", true}}), 92, 92, 4, 4,
         87, 87},
        {"Data Matrix 16 on 40 x 30: m = 1, centred", 18, 16, 16,
         bagOf({{"Width", 40}, {"Height", 30}, {"CodeType", 18}}), 40, 30, 12, 7, 27, 22},
        {"PDF417 120 x 10 on 400 x 200, align 1: top row at y 0", 6, 120, 10,
         bagOf({{"Width", 400}, {"Height", 200}, {"CodeType", 6}, {"BarVerticalAlign", 1}}), 400, 200, 20, 0, 379,
         119},
        {"PDF417 align 3: last row at 188 .. 199", 6, 120, 10,
         bagOf({{"Width", 400}, {"Height", 200}, {"CodeType", 6}, {"BarVerticalAlign", 3}}), 400, 200, 20, 80, 379,
         199},
        {"PDF417 align absent: centred, top row at 40", 6, 120, 10,
         bagOf({{"Width", 400}, {"Height", 200}, {"CodeType", 6}}), 400, 200, 20, 40, 379, 159},
        {"PDF417 on 400 x 40: m = min(3, 40 / 40) = 1, the 120 x 40 symbol fits at (140, 0)", 6, 120, 10,
         bagOf({{"Width", 400}, {"Height", 40}, {"CodeType", 6}}), 400, 40, 140, 0, 259, 39},
        {"QR at 90 degrees on 100 x 100: the same square", 16, 21, 21,
         bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", 16}, {"CanvasRotation", 90}}), 100, 100, 8, 8, 91, 91},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2DBarcodeRenderer renderer;
        std::vector<std::string> rows(c.bh, std::string(c.bw, '1'));
        const PImage image = renderWith(renderer, makeBarcode(c.type, c.bw, rows), c.bag);
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.width(), c.canvasW);
        EXPECT_EQ(image.height(), c.canvasH);
        EXPECT_EQ(image.bitsPerPixel(), 1u);
        expectBox(image, c.left, c.top, c.right, c.bottom);
    }
}

TEST(MatrixRenderer, PDF417RowsAreFourModulesHigh)
{
    // 120 x 10 on 400 x 200, centred: m = 3, row i covers y 40 + 12i .. 51 + 12i.
    std::vector<std::string> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(std::string(120, i % 2 == 0 ? '1' : '0'));
    P2DBarcodeRenderer renderer;
    const PImage image =
        renderWith(renderer, makeBarcode(6, 120, rows), bagOf({{"Width", 400}, {"Height", 200}, {"CodeType", 6}}));
    EXPECT_EQ(inkedRows(image), range(40, 51) + range(64, 75) + range(88, 99) + range(112, 123) + range(136, 147));
    EXPECT_EQ(renderer.minWidth(), 120u);
    EXPECT_EQ(renderer.minHeight(), 40u); // rows four pixels high at the least
}

TEST(MatrixRenderer, QRCodeNeedsFourExtraPixels)
{
    // QR 21 x 21 on 24 x 24: minimum 25 x 25.
    P2DBarcodeRenderer renderer;
    renderer.setBarcode(makeBarcode(16, 21, squareRows(21)));
    renderer.setSettings(bagOf({{"Width", 24}, {"Height", 24}, {"CodeType", 16}}));
    EXPECT_EQ(renderer.minWidth(), 25u);
    EXPECT_EQ(renderer.minHeight(), 25u);
    expectError(renderer.render(), "size to small");
}

PImage renderQrWithLogo(const std::string& logo, unsigned int percent, int codeType = 16, int angle = 0)
{
    P2DBarcodeRenderer renderer;
    return renderWith(renderer, makeBarcode(codeType, 21, squareRows(21, '0')),
                      bagOf({{"Width", 100}, {"Height", 100}, {"CodeType", codeType}, {"CanvasRotation", angle},
                             {"LogoImage", PString(logo)}, {"LogoSizePercentFromBarcode", percent}}));
}

// The rectangle of pixels whose bytes equal the logo's red (R 255, G 0, B 0, A 255 as stored).
Box redBox(const PImage& image)
{
    Box b;
    const std::vector<unsigned char> red = {255, 0, 0, 255};
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (bytesAt(image, int(x), int(y)) == red) {
                if (b.left < 0 || int(x) < b.left) b.left = int(x);
                if (b.right < int(x)) b.right = int(x);
                if (b.top < 0) b.top = int(y);
                b.bottom = int(y);
            }
    return b;
}

TEST(MatrixRenderer, LogoSizeAndPlace)
{
    const std::string logo = solidLogoBase64(200, 100, 255, 0, 0);
    struct Case {
        const char* name;
        unsigned int percent;
        int angle;
        int left, top, right, bottom; // canvas pixels: symbol at (8, 8)
    };
    const Case cases[] = {
        // Worked example: k = 84 * 20 / 100 / 200 = 0.084, 16 x 8 at (34, 38) in the symbol.
        {"20 percent", 20, 0, 8 + 34, 8 + 38, 8 + 34 + 15, 8 + 38 + 7},
        // 250 behaves as 100: 84 x 42 at (0, 21).
        {"250 percent", 250, 0, 8, 8 + 21, 8 + 83, 8 + 21 + 41},
        // The logo turns with the symbol: at 90 degrees the cell of logo pixel (34 + j, 38 + i)
        // covers x = 38 + i - 42 + 50 and, like the module cells, y = -(34 + j + 1 - 42) + 50,
        // a box 8 wide and 16 high.
        {"20 percent at 90 degrees", 20, 90, 46, 42, 53, 57},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PImage image = renderQrWithLogo(logo, c.percent, 16, c.angle);
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.bitsPerPixel(), 32u);
        const Box b = redBox(image);
        EXPECT_EQ(b.left, c.left);
        EXPECT_EQ(b.top, c.top);
        EXPECT_EQ(b.right, c.right);
        EXPECT_EQ(b.bottom, c.bottom);
    }
}

TEST(MatrixRenderer, PortraitLogoFollowsTheSymbolHeight)
{
    // 50 x 100 at 50 percent: k = 84 * 50 / 100 / 100 = 0.42, 21 x 42 at ((84 - 21) / 2, 21) = (31, 21).
    const PImage image = renderQrWithLogo(solidLogoBase64(50, 100, 255, 0, 0), 50);
    const Box b = redBox(image);
    EXPECT_EQ(b.left, 8 + 31);
    EXPECT_EQ(b.top, 8 + 21);
    EXPECT_EQ(b.right, 8 + 31 + 20);
    EXPECT_EQ(b.bottom, 8 + 21 + 41);
}

TEST(MatrixRenderer, LogoChunkChecksumsAreNotChecked)
{
    // The last four bytes of a PNG are the IEND chunk's CRC; a wrong one still draws the logo.
    std::vector<unsigned char> rgba;
    for (int i = 0; i < 200 * 100; ++i)
        rgba.insert(rgba.end(), {255, 0, 0, 255});
    std::string png = pngOf(200, 100, rgba);
    png[png.size() - 1] = static_cast<char>(png[png.size() - 1] ^ 0x5A);
    const Box b = redBox(renderQrWithLogo(player::base64_encode(png), 20));
    EXPECT_EQ(b.left, 8 + 34); // the worked example's place
    EXPECT_EQ(b.top, 8 + 38);
}

TEST(MatrixRenderer, BadLogoGivesTheSymbolWithoutLogo)
{
    struct Case {
        const char* name;
        std::string logo;
        unsigned int percent;
    };
    const Case cases[] = {
        {"not Base64 of a PNG", "this is not a picture", 30},
        {"Base64 of bytes that are not PNG", player::base64_encode(std::string("GIF89a......")), 30},
        {"Base64 that decodes to nothing", "====", 30},
        // k = 84 * 1 / 100 / 1 = 0.84: the logo would be 0 x 0.
        {"tiny logo scaled to nothing", solidLogoBase64(1, 1, 255, 0, 0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PImage image = renderQrWithLogo(c.logo, c.percent);
        EXPECT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.width(), 100u);
        EXPECT_EQ(image.height(), 100u);
        EXPECT_EQ(image.bitsPerPixel(), 32u); // opaque canvas still 32-bit when a logo was asked for
        EXPECT_EQ(redBox(image).left, -1);
    }
}

TEST(MatrixRenderer, LogoOnlyOnQRCode)
{
    // "CodeType" 18 (Data Matrix): the logo is ignored and the canvas stays 1-bit.
    const PImage image = renderQrWithLogo(solidLogoBase64(200, 100, 255, 0, 0), 20, 18);
    EXPECT_EQ(image.note("ErrorText").toStdString(), "");
    EXPECT_EQ(image.bitsPerPixel(), 1u);
    EXPECT_EQ(inkBox(image).left, -1); // all-light modules, no logo
}

// ---------------------------------------------------------------- stacked

std::vector<std::string> code16kRows(unsigned int bw, const std::string& kinds)
{
    std::vector<std::string> rows;
    for (char k : kinds)
        rows.push_back(std::string(bw, k));
    return rows;
}

TEST(Code16KRenderer, RowHeights)
{
    struct Case {
        const char* name;
        unsigned int width, height;
        bool trim;
        std::string rows; // '1' dark row, '0' light row, top first
        unsigned int canvasW, canvasH;
        std::vector<int> inked;
        int left, right;
    };
    const Case cases[] = {
        // Worked example: nS = 3, nR = 2, u = 2, hD = 47; separators at y 0, 49, 98; 160 wide from x 20.
        {"separators dark", 200, 100, false, "10101", 200, 100, range(0, 1) + range(49, 50) + range(98, 99), 20, 179},
        {"data rows dark", 200, 100, false, "01010", 200, 100, range(2, 48) + range(51, 97), 20, 179},
        // Trimmed: 162 x 102, u stays 2, data rows 48: separators at 0, 50, 100; from x 1.
        {"trimmed", 200, 100, true, "10101", 162, 102, range(0, 1) + range(50, 51) + range(100, 101), 1, 160},
        // A wide, low canvas: fw / bw = 6 and (14 - 3) / 2 = 5 would make separators 5 high and
        // 3 * 5 > 14; u is held at (14 - 2) / 3 = 4 so data rows keep (14 - 12) / 2 = 1 pixel: rows 4, 9;
        // 320 wide from x 240 - 160 = 80.
        {"wide and low", 480, 14, false, "01010", 480, 14, {4, 9}, 80, 399},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PCode16KRenderer renderer;
        const PImage image = renderWith(renderer, makeBarcode(5, 80, code16kRows(80, c.rows)),
                                        bagOf({{"Width", c.width}, {"Height", c.height},
                                               {"RemoveExeedBackgroud", c.trim}}));
        ASSERT_EQ(image.note("ErrorText").toStdString(), "");
        EXPECT_EQ(image.width(), c.canvasW);
        EXPECT_EQ(image.height(), c.canvasH);
        EXPECT_EQ(inkedRows(image), c.inked);
        const Box b = inkBox(image);
        EXPECT_EQ(b.left, c.left);
        EXPECT_EQ(b.right, c.right);
    }
}

TEST(Code16KRenderer, Refusals)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        unsigned int height;
        const char* message;
    };
    const Case cases[] = {
        {"height 4 below bh = 5", code16kRows(80, "10101"), 4, "size to small"},
        // One row has no data row: (1 - 2) / 2 would wrap around.
        {"a single row", code16kRows(80, "1"), 100, "invalid barcode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PCode16KRenderer renderer;
        expectError(renderWith(renderer, makeBarcode(5, 80, c.rows), bagOf({{"Width", 200}, {"Height", c.height}})),
                    c.message);
    }
}

TEST(StackedDatabarRenderer, RowsFromThePattern)
{
    // Worked example: R S R, 100 modules, 200 x 100: m = 2, separator 2, data rows 49: rows at 0, 49, 51.
    const PBarcode code = makeBarcode(17, 100, {std::string(100, '1'), std::string(100, '0'), std::string(100, '1')},
                                      "(01)98898765432106", "RSR");
    PGSDatabarExtendedStackedRenderer renderer;
    const PImage image = renderWith(renderer, code, bagOf({{"Width", 200}, {"Height", 100}}));
    ASSERT_EQ(image.note("ErrorText").toStdString(), "");
    EXPECT_EQ(inkedRows(image), range(0, 48) + range(51, 99));
    expectBox(image, 0, 0, 199, 99);
}

TEST(StackedDatabarRenderer, TextBelowTheRows)
{
    // A = 100 - T; the rows share A, the text box starts at A + 1.
    const PString fontName("default");
    warmFont(fontName, 12);
    const unsigned int F = getFontHeight(fontName, 12);
    ASSERT_GT(F, 0u);
    const int A = 100 - int(F + 1);
    const PBarcode code = makeBarcode(17, 100, {std::string(100, '1'), std::string(100, '0'), std::string(100, '1')},
                                      "0123456789", "RSR");
    PGSDatabarExtendedStackedRenderer renderer;
    const PImage image = renderWith(
        renderer, code, bagOf({{"Width", 200}, {"Height", 100}, {"TextVisible", true}, {"Font", fontName}}));
    ASSERT_EQ(image.note("ErrorText").toStdString(), "");
    EXPECT_EQ(renderer.minHeight(), 3 + F + 1);
    // m = min(2, A / 3); separator m; data rows (A - m) / 2.
    const int m = std::min(2, A / 3);
    const int hD = (A - m) / 2;
    for (int y = 0; y < hD; ++y)
        ASSERT_TRUE(dark(image, 0, y)) << y;
    for (int y = hD; y < hD + m; ++y)
        ASSERT_FALSE(dark(image, 0, y)) << y;
    int inked = 0;
    for (int y = 2 * hD + m; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (dark(image, x, y)) {
                ++inked;
                EXPECT_GE(y, A + 1);
            }
    EXPECT_GT(inked, 0);
}

TEST(StackedDatabarRenderer, BadPatterns)
{
    struct Case {
        const char* pattern;
        const char* message;
        const char* why;
    };
    const Case cases[] = {
        {"RSX", "invalid barcode", "a character other than R and S"},
        {"RSRS", "size too small", "four pattern rows for three module rows"},
        {"", "size too small", "no pattern at all"},
        // No data row would leave nothing to share the height (a division by zero).
        {"SSS", "invalid barcode", "separators only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PBarcode code = makeBarcode(17, 100, {std::string(100, '1'), std::string(100, '0'), std::string(100, '1')},
                                          "", c.pattern);
        PGSDatabarExtendedStackedRenderer renderer;
        expectError(renderWith(renderer, code, bagOf({{"Width", 200}, {"Height", 100}})), c.message);
    }
}

} // namespace

TEST(TextedRenderers, HugeFontSizeStillRenders)
{
    // 1.5 x 4294967295 (the largest "FontSize" toUInt gives) is far beyond int32_t (hand
    // computation): the text placeholder width stops at INT32_MAX instead of an undefined
    // conversion, and the picture comes back at the canvas size.
    const PBarcode linear = makeBarcode(1, 95, {std::string(95, '1')}, "4006381333931");
    const PBarcode stacked = makeBarcode(17, 100, {std::string(100, '1'), std::string(100, '0'), std::string(100, '1')},
                                         "(01)98898765432106", "RSR");
    const PPropertyBag bag =
        bagOf({{"Width", 200}, {"Height", 100}, {"TextVisible", true}, {"FontSize", 4294967295u}});
    P1DBarcodeRenderer linearRenderer;
    PGSDatabarExtendedStackedRenderer stackedRenderer;
    const PImage images[] = {renderWith(linearRenderer, linear, bag), renderWith(stackedRenderer, stacked, bag)};
    for (const PImage& image : images) {
        EXPECT_EQ(image.width(), 200);
        EXPECT_EQ(image.height(), 100);
    }
}

TEST(Renderers, CanvasBeyondTheSizeLimitIsTheNullPicture)
{
    // Each canvas is far beyond the 0xFFFFFF-byte limit even at one bit per pixel (hand
    // computation), so it is the null picture and nothing is painted. 2576455000 x 20000000
    // is the shape a fuzz input found: 95 modules of 20000000 pixels (the height limits the
    // module) are a symbol inside the int range on a frame outside it, whose centring
    // overflowed.
    struct Case {
        const char* name;
        int type;
        PBarcode code;
    };
    const Case cases[] = {
        {"linear", 1, makeBarcode(1, 95, {std::string(95, '1')}, "4006381333931")},
        {"ITF-14 with bearers", 11, makeBarcode(11, 95, {std::string(95, '1')}, "1234567890123")},
        {"QR Code", 16, makeBarcode(16, 21, squareRows(21))},
        {"Code 16K", 5, makeBarcode(5, 80, code16kRows(80, "10101"))},
        {"DataBar Expanded Stacked", 17,
         makeBarcode(17, 100, {std::string(100, '1'), std::string(100, '0'), std::string(100, '1')},
                     "(01)98898765432106", "RSR")},
    };
    const unsigned int sides[][2] = {
        {2576455000u, 20000000u}, {20000000u, 2576455000u}, {4294967295u, 200}, {200, 4294967295u}};
    for (const auto& c : cases) {
        for (const auto& side : sides) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(side[0]) + " x " + std::to_string(side[1]));
            auto renderer = PBarcodeRenderersFactory::getRenderer(c.type);
            ASSERT_TRUE(renderer);
            const PImage image = renderWith(*renderer, c.code,
                                            bagOf({{"CodeType", c.type}, {"Width", side[0]}, {"Height", side[1]},
                                                   {"TextVisible", true}}));
            EXPECT_EQ(image.width(), 0u);
            EXPECT_EQ(image.height(), 0u);
        }
    }
}

TEST(Renderers, OtherAnglesPaintEveryModuleOnItsOwn)
{
    // Away from quarter turns a rectangle is the box spanned by its two mapped corners, so
    // a run of dark modules painted as one box covers other pixels than the boxes of its
    // modules. The expected picture paints each dark module on its own, through the
    // placement: shift by (-(sw / 2), -(sh / 2)), rotate by cos / sin of the angle, move to
    // (cx, cy). The layouts are worked out by hand on 60 x 40 (QR Code 60 x 60), text hidden.
    struct Module {
        int x, y, w, h;
    };
    struct Case {
        const char* name;
        int type;
        PBarcode code;
        unsigned int width, height;
        unsigned int sw, sh, cx, cy;
        std::vector<Module> modules;
    };
    // Linear "11011": m = min(60 / 5, 40 / 1) = 12, rows 40 high, symbol 60 x 40.
    const std::vector<Module> linear = {{0, 0, 12, 40}, {12, 0, 12, 40}, {36, 0, 12, 40}, {48, 0, 12, 40}};
    // QR Code 5 x 5, all dark: m = min(12, 12) = 12, symbol 60 x 60.
    std::vector<Module> qr;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            qr.push_back({12 * j, 12 * i, 12, 12});
    // Code 16K, 3 rows of 5: nS = 2, nR = 1, u = min(12, 38) = 12, data row (40 - 24) / 1 = 16.
    const std::vector<Module> code16k = {{0, 0, 12, 12},  {12, 0, 12, 12},  {24, 0, 12, 12},  {36, 0, 12, 12},
                                         {48, 0, 12, 12}, {0, 12, 12, 16},  {12, 12, 12, 16}, {36, 12, 12, 16},
                                         {48, 12, 12, 16}, {0, 28, 12, 12}, {12, 28, 12, 12}, {24, 28, 12, 12},
                                         {36, 28, 12, 12}, {48, 28, 12, 12}};
    // DataBar stacked "RSR", 5 wide: m = min(12, 40 / 3) = 12, separator 12, data rows (40 - 12) / 2 = 14.
    const std::vector<Module> stacked = {{0, 0, 12, 14},   {12, 0, 12, 14},  {36, 0, 12, 14},
                                         {12, 14, 12, 12}, {24, 14, 12, 12}, {0, 26, 12, 14},
                                         {12, 26, 12, 14}, {36, 26, 12, 14}, {48, 26, 12, 14}};
    const Case cases[] = {
        {"linear", 1, makeBarcode(1, 5, {"11011"}), 60, 40, 60, 40, 30, 20, linear},
        {"QR Code", 16, makeBarcode(16, 5, squareRows(5)), 60, 60, 60, 60, 30, 30, qr},
        {"Code 16K", 5, makeBarcode(5, 5, {"11111", "11011", "11111"}), 60, 40, 60, 40, 30, 20, code16k},
        {"DataBar Expanded Stacked", 17, makeBarcode(17, 5, {"11010", "01100", "11011"}, "", "RSR"), 60, 40, 60,
         40, 30, 20, stacked},
    };
    for (const Case& c : cases) {
        for (int angle : {30, 45, 135}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(angle));
            auto renderer = PBarcodeRenderersFactory::getRenderer(c.type);
            const PImage image = renderWith(*renderer, c.code,
                                            bagOf({{"CodeType", c.type}, {"Width", c.width}, {"Height", c.height},
                                                   {"CanvasRotation", angle}}));
            ASSERT_EQ(image.note("ErrorText").toStdString(), "");

            PImage expected(c.width, c.height, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, 0xFFFFFF);
            const double theta = angle / 180.0 * 3.141592653589793;
            PPainter painter(&expected);
            painter.setTransform(PTransform<double>::translationTransform(-double(c.sw / 2), -double(c.sh / 2)) *
                                     PTransform<double>(std::cos(theta), -std::sin(theta), 0, std::sin(theta),
                                                        std::cos(theta), 0, 0, 0, 1) *
                                     PTransform<double>::translationTransform(c.cx, c.cy),
                                 false);
            for (const Module& m : c.modules)
                painter.drawRect(m.x, m.y, m.w, m.h);
            painter.end();

            ASSERT_EQ(image.width(), c.width);
            ASSERT_EQ(image.height(), c.height);
            int differing = 0;
            for (unsigned int y = 0; y < c.height; ++y)
                for (unsigned int x = 0; x < c.width; ++x)
                    differing += dark(image, int(x), int(y)) != dark(expected, int(x), int(y));
            EXPECT_EQ(differing, 0);
        }
    }
}
