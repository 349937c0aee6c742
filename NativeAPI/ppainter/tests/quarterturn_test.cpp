// Quarter turns of whole pictures: bars, text and logo turn together, pixel for pixel.
// On a canvas with even sides the margins of the centred symbol are equal on both sides
// (by hand: left = W / 2 - sw / 2 and right = W - left - sw), so the picture drawn at
// 180 degrees must be the picture drawn at 0 degrees turned by 180, and the one drawn
// at 90 must be the 0-degree picture turned counter-clockwise (the rotation's direction
// as seen on the canvas).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <lodepng.h>

#include "BarcodeRenderer.h"
#include "RenderTestUtil.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PFontEngine.h"
#include "PFontInfo.h"
#include "pconversion.h"
#include "testsupport.h"

using rendertest::pngOf;

namespace {

// One 32-bit value per pixel, rows top first.
struct Pixels {
    unsigned int width = 0, height = 0;
    std::vector<unsigned int> v;
    unsigned int at(unsigned int x, unsigned int y) const { return v[std::size_t(y) * width + x]; }
};

Pixels pixelsOf(const PImage& image)
{
    Pixels p;
    p.width = image.width();
    p.height = image.height();
    for (unsigned int y = 0; y < p.height; ++y)
        for (unsigned int x = 0; x < p.width; ++x)
            p.v.push_back(image.getPixel(int(x), int(y)));
    return p;
}

Pixels turned180(const Pixels& in)
{
    Pixels out = in;
    for (unsigned int y = 0; y < in.height; ++y)
        for (unsigned int x = 0; x < in.width; ++x)
            out.v[std::size_t(y) * in.width + x] = in.at(in.width - 1 - x, in.height - 1 - y);
    return out;
}

// Counter-clockwise: the top-right corner becomes the top-left one.
Pixels turnedLeft(const Pixels& in)
{
    Pixels out;
    out.width = in.height;
    out.height = in.width;
    out.v.resize(in.v.size());
    for (unsigned int y = 0; y < out.height; ++y)
        for (unsigned int x = 0; x < out.width; ++x)
            out.v[std::size_t(y) * out.width + x] = in.at(in.width - 1 - y, x);
    return out;
}

// Pixels where the two pictures differ, for the failure message.
int differences(const Pixels& a, const Pixels& b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.v.size(); ++i)
        n += a.v[i] != b.v[i];
    return n;
}

// A logo with four differently coloured quarters, so that any turn or shift shows.
std::string quarteredLogoBase64()
{
    const unsigned int n = 40;
    std::vector<unsigned char> rgba;
    for (unsigned int y = 0; y < n; ++y)
        for (unsigned int x = 0; x < n; ++x) {
            const bool right = x >= n / 2, bottom = y >= n / 2;
            rgba.insert(rgba.end(), {static_cast<unsigned char>(right ? 255 : 0),
                                     static_cast<unsigned char>(bottom ? 255 : 0), 128, 255});
        }
    return player::base64_encode(pngOf(n, n, rgba));
}

struct TurnCase {
    const char* name;
    int type;
    const char* value;
    const char* font;  // nullptr: text hidden
    unsigned int width, height; // canvas at 0 degrees, both even
    bool logo;
    const char* read; // what ZXingReader reads from the picture
};

PImage renderTurned(const TurnCase& c, int angle)
{
    auto generator = PBarcodeGeneratorsFactory::getGenerator(c.type);
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(std::string(c.value)));
    bag.addValue(PString("CodeType"), PVariant(c.type));
    generator->setSettings(bag);
    EXPECT_TRUE(generator->isValid());
    const PBarcode barcode = generator->generate();

    const bool swapped = angle == 90 || angle == 270;
    bag.addValue(PString("Width"), PVariant(swapped ? c.height : c.width));
    bag.addValue(PString("Height"), PVariant(swapped ? c.width : c.height));
    bag.addValue(PString("CanvasRotation"), PVariant(angle));
    bag.addValue(PString("TextVisible"), PVariant(c.font != nullptr));
    if (c.font) {
        bag.addValue(PString("Font"), PVariant(PString(c.font)));
        bag.addValue(PString("FontSize"), PVariant(14));
    }
    if (c.logo) {
        bag.addValue(PString("LogoImage"), PVariant(PString(quarteredLogoBase64())));
        bag.addValue(PString("LogoSizePercentFromBarcode"), PVariant(20));
    }
    auto renderer = PBarcodeRenderersFactory::getRenderer(barcode.type());
    renderer->setBarcode(barcode);
    renderer->setSettings(bag);
    return renderer->render();
}

} // namespace

TEST(QuarterTurns, PicturesTurnPixelForPixel)
{
    const char* const systemFont = "DejaVuSans"; // fonts-dejavu-core, an install step of the project
    const TurnCase cases[] = {
        // EAN-13 check digit 1 and ITF-14 check digit 1: the GS1 check digit by hand.
        {"EAN-13 with the built-in font", 1, "400638133393", "default", 400, 120, false, "4006381333931"},
        {"Code 128 with a TrueType font", 4, "Turn 128", systemFont, 360, 100, false, "Turn 128"},
        {"ITF-14 bearers and text", 11, "1234567890123", "default", 400, 140, false, "12345678901231"},
        {"QR Code with a logo", 16, "Quarter turns of a logo", nullptr, 200, 200, true, "Quarter turns of a logo"},
        {"QR Code with a logo on a wide canvas", 16, "Quarter turns", nullptr, 260, 180, true, "Quarter turns"},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.font) {
            const PFontInfo font = PFontInfo::getFontInfo(PString(c.font));
            ASSERT_TRUE(font.isValid()) << c.font;
            // The add-in warms the glyph cache before it renders; so does this test.
            PFontEngine::getGlyphs(font, 14, PString("0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                                   nullptr);
        }
        const PImage at0 = renderTurned(c, 0);
        const PImage at90 = renderTurned(c, 90);
        const PImage at180 = renderTurned(c, 180);
        const PImage at270 = renderTurned(c, 270);
        for (const PImage* image : {&at0, &at90, &at180, &at270})
            ASSERT_EQ(image->note("ErrorText").toStdString(), "");

        const Pixels p0 = pixelsOf(at0), p90 = pixelsOf(at90), p180 = pixelsOf(at180), p270 = pixelsOf(at270);
        EXPECT_EQ(differences(p180, turned180(p0)), 0) << "180 against 0 turned by 180";
        EXPECT_EQ(differences(p270, turned180(p90)), 0) << "270 against 90 turned by 180";
        EXPECT_EQ(differences(p90, turnedLeft(p0)), 0) << "90 against 0 turned left";

        // The upright picture itself reads back (source: the readers' output).
        const std::string path = testsupport::tempDir() + "/turn" + std::to_string(c.type) + ".png";
        at180.save(PString(path), PString("png"));
        EXPECT_EQ(testsupport::readZXing(path), std::vector<std::string>{c.read}) << path;
    }
}
