#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>

#include "PDefaultFontHelper.h"
#include "PFontEngine.h"
#include "PFontGlyphsCache.h"
#include "PFontInfo.h"
#include "PPainter.h"
#include "PSystemFontHelper.h"
#include "PTextOptions.h"
#include "PTransform.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const unsigned int kInk = 0xFF000000u;   // the painter's default brush
const unsigned int kPaper = 0xFFFFFFFFu;

PFontInfo fakeFont(const char* name)
{
    auto* record = new PFontInfoPrivate;
    record->family = PString("test");
    record->name = PString(name);
    record->filePath = PString("/nowhere/fake.ttf");
    return PFontInfo(record);
}

// A cached glyph whose bitmap is one row of the given coverages, top on the line's top.
PGlyph rowGlyph(std::initializer_list<unsigned int> coverage, int advance, int ascender)
{
    PGlyph g;
    g.image = PImage(static_cast<unsigned int>(coverage.size()), 1, PColor(0u, PColor::Argb), PImage::Gray8, 16777215u);
    int k = 0;
    for (unsigned int c : coverage)
        g.image.setPixel(k++, 0, c);
    g.width = static_cast<int>(coverage.size());
    g.height = 1;
    g.advance = advance;
    g.bearingY = ascender;
    g.ascender = ascender;
    return g;
}

PImage canvas(unsigned int w, unsigned int h)
{
    return PImage(w, h, PColor(kPaper, PColor::Argb), PImage::Rgba32, 16777215u);
}

std::vector<std::pair<int, int>> inked(const PImage& image)
{
    std::vector<std::pair<int, int>> points;
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            if (image.getPixel(int(x), int(y)) != kPaper)
                points.emplace_back(int(x), int(y));
    return points;
}

PTextOptions justified(int placeholder = 0)
{
    PTextOptions o;
    o.justify = true;
    o.placeholderWidth = placeholder;
    return o;
}

TEST(DrawText, JustifiesTwoGlyphsInAHundredPixelBox)
{
    const PFontInfo font = fakeFont("justify");
    PFontGlyphsCache::storeGlyph(font, 12, 'a', rowGlyph({255}, 10, 5));
    PFontGlyphsCache::storeGlyph(font, 12, 'b', rowGlyph({255}, 12, 5));
    struct Case { bool justify; int width; int secondX; const char* why; } cases[] = {
        // Worked example: advances 10 and 12 in a 100 box: extra 78, second glyph at x + 88.
        {true, 100, 3 + 88, "justified"},
        {false, 100, 3 + 10, "natural spacing without justify"},
        {true, 22, 3 + 10, "sum equal to the box: extra 0"},
        {true, 15, 3 + 10, "sum above the box: extra 0, natural spacing"},
        {true, 0, 3 + 10, "no box width"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        PImage image = canvas(120, 10);
        PPainter painter(&image);
        PTextOptions options;
        options.justify = k.justify;
        painter.drawText(3, 2, k.width, 12, PString("ab"), font, 12, options);
        const auto points = inked(image);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0], std::make_pair(3, 2));
        EXPECT_EQ(points[1], std::make_pair(k.secondX, 2));
        EXPECT_EQ(image.getPixel(3, 2), kInk);
    }
}

TEST(DrawText, OneCharacterIsNotSpread)
{
    // Justify needs two characters: a single one stays at x.
    const PFontInfo font = fakeFont("single");
    PFontGlyphsCache::storeGlyph(font, 12, 's', rowGlyph({255}, 10, 5));
    PImage image = canvas(120, 10);
    PPainter painter(&image);
    painter.drawText(3, 2, 100, 12, PString("s"), font, 12, justified());
    const auto points = inked(image);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], std::make_pair(3, 2));
}

// The pixels of a line drawn at (2, 1) on a white 8-bit canvas tall enough for a glyph
// of 2048 pixels.
std::vector<unsigned char> drawn(const PFontInfo& font, unsigned int size, const char* text, int placeholder)
{
    PImage image(1400, 2100, PColor(kPaper, PColor::Argb), PImage::Gray8, 16777215u);
    PPainter painter(&image);
    painter.drawText(2, 1, 150, 50, PString(text), font, size, justified(placeholder));
    const PByteArray data = image.data();
    return std::vector<unsigned char>(data.constData(), data.constData() + data.size());
}

size_t differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

TEST(DrawText, NegativeAndHugeSizesAreClamped)
{
    // A size read from a negative setting arrives as a huge unsigned number. The built-in
    // font serves everything above 41 from its 41 block; FreeType fonts are drawn at the
    // largest size we render (2048), and a size that is negative as a signed number gets
    // no glyphs from FreeType at all. Nothing may exhaust memory on the way.
    const std::string folder = testsupport::tempDir() + "/clampfonts";
    fs::create_directories(folder);
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder + "/ClampSans.ttf");
    PSystemFontHelper::setFontFolders({folder});
    const PFontInfo dejaVu = PFontInfo::getFontInfo(PString("ClampSans"));
    ASSERT_TRUE(dejaVu.isValid());
    const PFontInfo builtIn = PFontInfo::getFontInfo(PString("default"));

    struct Case {
        const PFontInfo* font;
        unsigned int size;
        int placeholder;
        unsigned int sameAs; // 0: nothing is drawn
        const char* why;
    } cases[] = {
        {&builtIn, static_cast<unsigned int>(-12), 18, 41, "built-in font, size -12"},
        {&builtIn, 100000, 18, 41, "built-in font, size 100000"},
        {&dejaVu, 100000, 18, kMaxFontPixelSize, "FreeType font, size 100000"},
        // The dull placeholder is bounded too: size / 2 of the bound.
        {&dejaVu, 100000, 0, kMaxFontPixelSize, "FreeType font, size 100000, dull placeholder"},
        {&dejaVu, static_cast<unsigned int>(-12), 0, 0, "FreeType font, size -12"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const std::vector<unsigned char> line = drawn(*k.font, k.size, "1 A", k.placeholder);
        const std::vector<unsigned char> blank = drawn(*k.font, k.size, "", k.placeholder);
        if (k.sameAs == 0) {
            EXPECT_EQ(differing(line, blank), 0u);
            continue;
        }
        EXPECT_EQ(differing(line, drawn(*k.font, k.sameAs, "1 A", k.placeholder)), 0u);
        EXPECT_GT(differing(line, blank), 0u); // ink landed on the canvas
    }
    PSystemFontHelper::setFontFolders(PSystemFontHelper::defaultFontFolders());
}

TEST(DrawText, MissingFontIsDrawnWithTheBuiltInFont)
{
    // A name no font file has, and a description whose file is gone, both draw the
    // same line as the built-in font.
    PFontGlyphsCache::clear();
    auto* gone = new PFontInfoPrivate;
    gone->name = PString("GoneSans");
    gone->filePath = PString("/nowhere/GoneSans.ttf");
    const PFontInfo fonts[] = {PFontInfo::getFontInfo(PString("NoSuchFontAnywhere")), PFontInfo(gone)};
    const std::vector<unsigned char> expected = drawn(PFontInfo::getFontInfo(PString("")), 12, "0A", 18);
    EXPECT_GT(differing(expected, drawn(PFontInfo::getFontInfo(PString("")), 12, "", 18)), 0u);
    for (const PFontInfo& font : fonts) {
        SCOPED_TRACE(font.name().toStdString());
        EXPECT_EQ(differing(drawn(font, 12, "0A", 18), expected), 0u);
    }
}

TEST(DrawText, CoverageAboveSixtyIsInk)
{
    const PFontInfo font = fakeFont("coverage");
    PFontGlyphsCache::storeGlyph(font, 10, 'c', rowGlyph({0, 59, 60, 61, 62, 255}, 6, 4));
    PImage image = canvas(20, 5);
    PPainter painter(&image);
    painter.drawText(1, 0, 0, 10, PString("c"), font, 10, PTextOptions());
    // Columns 0..5 hold coverages 0, 59, 60, 61, 62, 255: only 61 and more are painted.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(image.getPixel(1 + k, 0), k >= 3 ? kInk : kPaper);
    }
}

TEST(DrawText, NothingIsDrawnWithoutTextSizeOrDevice)
{
    const PFontInfo font = fakeFont("nothing");
    PFontGlyphsCache::storeGlyph(font, 10, 'n', rowGlyph({255}, 6, 4));
    PImage image = canvas(10, 5);
    PPainter painter(&image);
    painter.drawText(0, 0, 10, 10, PString(""), font, 10, justified());
    painter.drawText(0, 0, 10, 10, PString("n"), font, 0, justified());
    PPainter idle(nullptr);
    idle.drawText(0, 0, 10, 10, PString("n"), font, 10, justified());
    EXPECT_TRUE(inked(image).empty());
}

TEST(DrawText, DullGlyphsAdvanceWithoutInk)
{
    const PFontInfo font = fakeFont("dull");
    PGlyph dull = PFontGlyphsCache::getDull(font, 10, 4, 0);
    PFontGlyphsCache::storeGlyph(font, 10, ' ', dull);
    PFontGlyphsCache::storeGlyph(font, 10, 'd', rowGlyph({255}, 6, 4));
    PImage image = canvas(40, 12);
    PPainter painter(&image);
    painter.drawText(0, 0, 0, 10, PString(" d"), font, 10, PTextOptions());
    // The dull space advances by size / 2 = 5 and paints none of its white pixels.
    const auto points = inked(image);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], std::make_pair(5, 0));
}

TEST(DrawText, BuiltInSpaceIsMeasuredButNotAdvanced)
{
    PFontGlyphsCache::clear();
    const PFontInfo font = PFontInfo::getFontInfo(PString("default"));
    PDefaultFontHelper helper;
    const PGlyph one = helper.loadGlyphs(12, u"1").at('1');
    PImage image = canvas(120, 20);
    PPainter painter(&image);
    painter.drawText(0, 0, 100, 12, PString("1 1"), font, 12, justified(18));
    // By hand: sum = 2 * advance('1') + 18 (the space measured by the placeholder);
    // extra = (100 - sum) / 2; the space draws nothing and advances by extra only, so the
    // second digit starts at advance + 2 * extra.
    const int sum = 2 * one.advance + 18;
    const int extra = (100 - sum) / 2;
    const int secondPen = one.advance + 2 * extra;
    int firstLeft = INT_MAX, secondLeft = INT_MAX;
    for (const auto& p : inked(image)) {
        if (p.first < secondPen)
            firstLeft = std::min(firstLeft, p.first);
        else
            secondLeft = std::min(secondLeft, p.first);
    }
    EXPECT_EQ(firstLeft, one.bearingX + 0);
    EXPECT_EQ(secondLeft, secondPen + one.bearingX);
}

TEST(DrawText, RotatedTextMapsEveryPixelOnce)
{
    const PFontInfo font = fakeFont("rotate");
    PFontGlyphsCache::storeGlyph(font, 10, 'r', rowGlyph({255, 0, 255}, 4, 4));
    PImage image = canvas(20, 20);
    PPainter painter(&image);
    // Rotation by 90 degrees, then translation by (0, 19): (x, y) -> (y, 19 - x).
    const double c = std::cos(M_PI / 2), s = std::sin(M_PI / 2);
    const PTransform<double> t(c, -s, 0, s, c, 0, 0, 19, 1);
    painter.setTransform(t, false);
    painter.drawText(2, 5, 0, 10, PString("r"), font, 10, PTextOptions());
    // Unrotated ink at (2, 5) and (4, 5) lands at (5, 17) and (5, 15).
    const auto points = inked(image);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(image.getPixel(5, 17), kInk);
    EXPECT_EQ(image.getPixel(5, 15), kInk);
}

// The human-readable line of a linear symbol: 95 modules of 3 pixels on a 300 x 100
// canvas with the text below the bars. By hand from the layout: F = ascender - descender,
// T = F + 1, bars take A = 100 - T, the text box starts at A + 1, is 285 wide and T high,
// and the block is centred by translating 150 - 285 / 2 = 8 pixels right.
void checkHumanReadableLine(const PFontInfo& font, unsigned int size)
{
    const PString text("4006381333931");
    PFontEngine::getGlyphs(font, size, text, nullptr); // the add-in's warm-up
    const PFontMetrics m = PFontGlyphsCache::getFontMetrics(font, size);
    const int F = m.ascender() - m.descender();
    ASSERT_GT(F, 0);
    const int T = F + 1, A = 100 - T, yT = A + 1, boxW = 285, dx = 8;

    PImage image(300, 100, PColor(kPaper, PColor::Argb), PImage::Mono1, 16777215u);
    PPainter painter(&image);
    painter.setTransform(PTransform<double>::translationTransform(dx, 0), false);
    painter.drawText(0, yT, boxW, T, text, font, size, justified(int(F * 1.5)));

    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    const auto points = [&] {
        std::vector<std::pair<int, int>> v;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 300; ++x)
                if (image.getPixel(x, y) != kPaper)
                    v.emplace_back(x, y);
        return v;
    }();
    ASSERT_GT(points.size(), 50u);
    for (const auto& p : points) {
        left = std::min(left, p.first);
        right = std::max(right, p.first);
        top = std::min(top, p.second);
        bottom = std::max(bottom, p.second);
    }
    EXPECT_GE(left, dx);
    EXPECT_LT(right, dx + boxW);
    EXPECT_GE(top, yT);
    EXPECT_LT(bottom, yT + T);
    // Justified: the line starts at the box's left edge and ends within one glyph of
    // the right edge (13 characters: a remainder below 12 pixels, then the last digit).
    EXPECT_LE(left, dx + 2);
    EXPECT_GT(right, dx + boxW - 12 - int(size));
}

TEST(DrawText, HumanReadableLineWithTheBuiltInFont)
{
    for (unsigned int size : {8u, 12u, 20u}) {
        SCOPED_TRACE(size);
        checkHumanReadableLine(PFontInfo::getFontInfo(PString("")), size);
    }
}

TEST(DrawText, HumanReadableLineWithDejaVu)
{
    const std::string folder = testsupport::tempDir() + "/fonts";
    fs::create_directories(folder);
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder + "/HumanSans.ttf");
    PSystemFontHelper::setFontFolders({folder});
    const PFontInfo font = PFontInfo::getFontInfo(PString("HumanSans"));
    ASSERT_TRUE(font.isValid());
    for (unsigned int size : {8u, 12u, 20u}) {
        SCOPED_TRACE(size);
        checkHumanReadableLine(font, size);
    }
}

} // namespace
