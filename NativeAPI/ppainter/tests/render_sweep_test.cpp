// Every type id from encoder to PNG: generate a sample, render it through the renderer factory
// at every quarter turn, save the PNG and read it back with the outside readers found here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BarcodeRenderer.h"
#include "PBarcodeGeneratorsFactory.h"
#include "testsupport.h"

namespace {

enum Family { Linear, Matrix, Pdf, Stacked16K, StackedDatabar };

struct SweepCase {
    int type;
    const char* value;
    int inputDataType;    // -1: not set
    Family family;
    const char* format;   // ZXingReader format; nullptr when no reader here knows the symbology
    std::string expected; // ZXingReader's bytes
    const char* zbar;     // zbarimg's text; nullptr when zbarimg is not asked
    bool dmtx;            // dmtxread reads it too and gives the same text
    const char* source;
};

struct Canvas {
    unsigned int width, height; // unturned frame
};

// Largest module size (at most 3) that still leaves `quiet` modules on each side: with the frame
// m * n + 2 * quiet * m pixels the renderer picks m again only while 2 * quiet * m < n.
unsigned int moduleFor(unsigned int modules, unsigned int quiet)
{
    unsigned int m = 3;
    while (m > 1 && 2 * quiet * m >= modules)
        --m;
    return m;
}

Canvas canvasFor(const PBarcode& b, Family family)
{
    const unsigned int bw = b.width(), bh = b.height();
    switch (family) {
    case Linear: {
        // The ITF-14 bearer frame takes two modules of each margin, and readers want ten inside it.
        const unsigned int quiet = b.type() == 11 ? 14 : 10;
        const unsigned int m = moduleFor(bw, quiet);
        return {m * bw + 2 * quiet * m, 60 * std::max(1u, bh)};
    }
    case Matrix: {
        // QR Code wants four light modules around it, Data Matrix one; two are given.
        const unsigned int quiet = b.type() == 16 ? 4 : 2;
        const unsigned int m = moduleFor(std::min(bw, bh), quiet);
        return {m * bw + 2 * quiet * m, m * bh + 2 * quiet * m};
    }
    case Pdf: {
        const unsigned int m = moduleFor(bw, 2);
        // Rows are painted four modules high: leave height for them and a margin.
        return {m * bw + 4 * m, 4 * m * bh + 8 * m};
    }
    case Stacked16K:
        return {2 * bw + 40, 20 * bh + 40};
    case StackedDatabar:
        return {2 * bw + 40, 40 * bh};
    }
    return {0, 0};
}

PImage renderSample(const PBarcode& barcode, const Canvas& canvas, int type, int angle)
{
    const bool swapped = angle == 90 || angle == 270;
    PPropertyBag bag;
    bag.addValue(PString("Width"), PVariant(swapped ? canvas.height : canvas.width));
    bag.addValue(PString("Height"), PVariant(swapped ? canvas.width : canvas.height));
    bag.addValue(PString("CodeType"), PVariant(type));
    bag.addValue(PString("CanvasRotation"), PVariant(angle));
    bag.addValue(PString("TextVisible"), PVariant(false));
    auto renderer = PBarcodeRenderersFactory::getRenderer(barcode.type());
    renderer->setBarcode(barcode);
    renderer->setSettings(bag);
    return renderer->render();
}

TEST(RenderSweep, EveryTypeIdDecodes)
{
    const bool haveZXing = testsupport::haveTool("ZXingReader");
    const bool haveZbar = testsupport::haveTool("zbarimg");
    const bool haveDmtx = testsupport::haveTool("dmtxread");
    const bool havePngcheck = testsupport::haveTool("pngcheck");
    // Expected texts are the outside readers' own readings of these values (the encoders' sweep
    // uses the same ZXingReader table); dmtxread gives ZXingReader's text where marked.
    const SweepCase cases[] = {
        {0, "9638507", -1, Linear, "EAN-8", "96385074", "96385074", false, "EAN-8 check digit 4"},
        {1, "400638133393", -1, Linear, "EAN-13", "4006381333931", "4006381333931", false, "EAN-13 check digit 1 (GS1 example)"},
        {2, "(01)04006381333931", -1, Linear, "Code128", "0104006381333931", nullptr, false, "GS1-128 element string"},
        {3, "CODE39", -1, Linear, "Code39", "CODE39", "CODE39", false, "Code 39 as given"},
        {4, "Code 128 sweep", -1, Linear, "Code128", "Code 128 sweep", "Code 128 sweep", false, "Code 128 as given"},
        {5, "Code 16K sweep", -1, Stacked16K, nullptr, "", nullptr, false, "no Code 16K reader here"},
        {6, "PDF417 sweep", -1, Pdf, "PDF417", "PDF417 sweep", nullptr, false, "PDF417 as given"},
        {7, "9876543", -1, Linear, nullptr, "", nullptr, false, "no Standard 2 of 5 reader here"},
        {8, "24680", -1, Linear, "ITF", "246804", "246804", false, "Interleaved 2 of 5 with check digit 4"},
        {9, "CODE39 EXT", -1, Linear, "Code39", "CODE39 EXT", "CODE39 EXT", false, "upper case needs no extension pairs"},
        {10, "CODE93", -1, Linear, "Code93", "CODE93", "CODE93", false, "Code 93 as given"},
        {11, "1234567890123", -1, Linear, "ITF", "12345678901231", nullptr, false, "GTIN-14 check digit 1, bearer frame"},
        {12, "0401234567890", -1, Linear, "DataBar", "04012345678901", nullptr, false, "GTIN-14 check digit 1"},
        {13, "A123456B", -1, Linear, "Codabar", "123456", nullptr, false, "ZXingReader's bytes leave out start and stop"},
        {14, "400638133393112", -1, Linear, "EAN-13", "4006381333931 12", nullptr, false, "add-on 12 after a space"},
        {15, "400638133393112345", -1, Linear, "EAN-13", "4006381333931 12345", nullptr, false, "add-on 12345"},
        {16, "QR sweep", -1, Matrix, "QRCode", "QR sweep", "QR sweep", false, "QR as given"},
        {17, "(01)98898765432106(3202)012345", -1, StackedDatabar, nullptr, "", "01988987654321063202012345", false,
         "ZXingReader 1.4 reads no stacked DataBar Expanded; zbarimg's element string"},
        {18, "DM ascii", -1, Matrix, "DataMatrix", "DM ascii", nullptr, true, "Data Matrix as given"},
        {19, "DM base 256", -1, Matrix, "DataMatrix", "DM base 256", nullptr, true, "as given"},
        {20, "dm text", -1, Matrix, "DataMatrix", "dm text", nullptr, true, "as given"},
        {21, "DM C40", -1, Matrix, "DataMatrix", "DM C40", nullptr, true, "as given"},
        {22, "DM X12", -1, Matrix, "DataMatrix", "DM X12", nullptr, true, "as given"},
        {23, "DM EDIFACT", -1, Matrix, "DataMatrix", "DM EDIFACT", nullptr, true, "as given"},
        {24, "(01)04006381333931", 0, Matrix, "DataMatrix", "0104006381333931", nullptr, false, "GS1 element string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.source);
        auto gen = PBarcodeGeneratorsFactory::getGenerator(c.type);
        ASSERT_TRUE(gen);
        ASSERT_NE(gen->type(), -1) << "no generator for type " << c.type << " yet";
        PPropertyBag bag;
        bag.addValue(PString("CodeValue"), PVariant(std::string(c.value)));
        bag.addValue(PString("CodeType"), PVariant(c.type));
        if (c.inputDataType >= 0)
            bag.addValue(PString("InputDataType"), PVariant(c.inputDataType));
        gen->setSettings(bag);
        ASSERT_TRUE(gen->isValid());
        const PBarcode barcode = gen->generate();
        ASSERT_TRUE(barcode.isValid());
        const Canvas canvas = canvasFor(barcode, c.family);

        for (int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE("angle " + std::to_string(angle));
            const PImage image = renderSample(barcode, canvas, c.type, angle);
            ASSERT_EQ(image.note("ErrorText").toStdString(), "");
            const bool swapped = angle == 90 || angle == 270;
            EXPECT_EQ(image.width(), swapped ? canvas.height : canvas.width);
            EXPECT_EQ(image.height(), swapped ? canvas.width : canvas.height);

            const std::string path =
                testsupport::tempDir() + "/type" + std::to_string(c.type) + "_" + std::to_string(angle) + ".png";
            image.save(PString(path), PString("png"));
            if (havePngcheck) {
                EXPECT_EQ(testsupport::run({"pngcheck", "-q", path}).exitCode, 0);
            }
            if (c.format && haveZXing) {
                EXPECT_EQ(testsupport::readZXingBytes(path, c.format), c.expected) << path;
            }
            if (c.zbar && haveZbar) {
                EXPECT_EQ(testsupport::readZbar(path), std::vector<std::string>{c.zbar}) << path;
            }
            if (c.dmtx && haveDmtx) {
                EXPECT_EQ(testsupport::readDmtx(path), std::vector<std::string>{c.expected}) << path;
            }
        }
    }
}

} // namespace
