// Settings that shape the layout, seen from the host: the minimum sizes read before any
// picture was made, the automatically chosen type, a request without a font size, short
// canvases for PDF417 and large logos.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "AddInTestUtil.h"
#include "PImage.h"
#include "pconversion.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;
using addintest::getBarcode;
using addintest::Picture;

namespace {

int intProp(AddInObject& object, const char* name)
{
    Value value;
    EXPECT_EQ(object.getProp(name, &value), Status::Ok) << name;
    return static_cast<int>(value.integer);
}

std::string save(const std::string& bytes, const std::string& name)
{
    std::string path = testsupport::tempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Answer {
    bool returned = false;
    std::string result, base64, message;
};

// The Result, ImageBase64 and ErrorMessage lines of the six-line answer.
Answer makeBarcode(AddInObject& object, const std::string& parameters)
{
    Answer answer;
    CallResult call = object.call(
        "MakeBarcode",
        {Value::fromText("<MakeBarcode><Parameters>" + parameters + "</Parameters></MakeBarcode>"), Value::empty()});
    answer.returned = call.result.boolean;
    if (call.params.size() != 2)
        return answer;
    const std::string& text = call.params[1].text;
    auto inner = [&](const std::string& tag) {
        const std::string open = "<" + tag + ">", close = "</" + tag + ">";
        const auto from = text.find(open), to = text.find(close);
        if (from == std::string::npos || to == std::string::npos)
            return std::string("<missing " + tag + ">");
        return text.substr(from + open.size(), to - from - open.size());
    };
    answer.result = inner("Result");
    answer.base64 = inner("ImageBase64");
    answer.message = inner("ErrorMessage");
    return answer;
}

// A solid red square logo as Base64 of its PNG bytes.
std::string redLogoBase64(unsigned int side)
{
    const PImage logo(side, side, PColor(0xFFFF0000u, PColor::Argb), PImage::Rgba32, 0xFFFFFFFFu);
    PByteArray png;
    logo.save(png, PString("png"));
    return player::base64_encode(std::string(reinterpret_cast<const char*>(png.constData()), png.size()));
}

} // namespace

TEST(LayoutSettings, MinimumSizesBeforeAnyPicture)
{
    // A fresh process has a cold glyph cache. The minimum read first must be one that the
    // renderer accepts, and one pixel less must be refused (the minimum's own meaning).
    struct Case {
        const char* font;
        int size;
    };
    const Case cases[] = {
        {"default", 23},
        {"DejaVuSans", 19}, // fonts-dejavu-core, an install step of the project
    };
    std::shared_ptr<AddInLibrary> library;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        std::unique_ptr<AddInObject> object = connect(library);
        ASSERT_TRUE(object);
        ASSERT_EQ(object->setProp("CodeType", Value::fromInt(1)), Status::Ok);
        ASSERT_EQ(object->setProp("CodeValue", Value::fromText("400638133393")), Status::Ok);
        ASSERT_EQ(object->setProp("TextVisible", Value::fromBool(true)), Status::Ok);
        ASSERT_EQ(object->setProp("Font", Value::fromText(c.font)), Status::Ok);
        ASSERT_EQ(object->setProp("FontSize", Value::fromInt(c.size)), Status::Ok);
        const int minWidth = intProp(*object, "CodeMinWidth");
        const int minHeight = intProp(*object, "CodeMinHeight");
        // Source: EAN-13 is 95 modules wide (3 + 42 + 5 + 42 + 3, the standard's layout).
        EXPECT_EQ(minWidth, 95);
        // One pixel of bars, the gap and a line of text taller than half the font size.
        EXPECT_GT(minHeight, 1 + 1 + c.size / 2);

        ASSERT_EQ(object->setProp("Width", Value::fromInt(minWidth)), Status::Ok);
        ASSERT_EQ(object->setProp("Height", Value::fromInt(minHeight)), Status::Ok);
        EXPECT_EQ(getBarcode(*object).result, 0);
        ASSERT_EQ(object->setProp("Height", Value::fromInt(minHeight - 1)), Status::Ok);
        EXPECT_EQ(getBarcode(*object).result, 1);
        // Once the glyphs are in the cache the answer is the same.
        EXPECT_EQ(intProp(*object, "CodeMinHeight"), minHeight);
    }
}

TEST(LayoutSettings, AutomaticTypeIsLaidOutAsTheChosenType)
{
    // The linear encoders take ASCII only and Code 16K too, so a Cyrillic text goes to
    // PDF417 (id 6); past PDF417's 1108 bytes and below QR Code's 2953 it goes to QR Code
    // (id 16) (the standards' capacities). The automatic picture must be the very picture
    // of the chosen type asked for by id.
    std::string longText;
    for (int i = 0; i < 700; ++i)
        longText += "ж"; // 1400 bytes of UTF-8
    struct Case {
        const char* name;
        std::string value;
        int type;
        const char* format;
        int width, height;
    };
    const Case cases[] = {
        {"PDF417", "Привет, PDF417", 6, "PDF417", 600, 400},
        {"QR Code", longText, 16, "QRCode", 600, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddInObject> object = connect();
        ASSERT_TRUE(object);
        ASSERT_EQ(object->setProp("CodeValue", Value::fromText(c.value)), Status::Ok);
        ASSERT_EQ(object->setProp("Width", Value::fromInt(c.width)), Status::Ok);
        ASSERT_EQ(object->setProp("Height", Value::fromInt(c.height)), Status::Ok);
        // Different levels: the QR encoder must see QRErrorCorrectionLevel as it does by id.
        ASSERT_EQ(object->setProp("ECL", Value::fromInt(2)), Status::Ok);
        ASSERT_EQ(object->setProp("QRErrorCorrectionLevel", Value::fromInt(0)), Status::Ok);

        ASSERT_EQ(object->setProp("CodeType", Value::fromInt(c.type)), Status::Ok);
        const Picture byId = getBarcode(*object);
        const int minWidthById = intProp(*object, "CodeMinWidth");
        const int minHeightById = intProp(*object, "CodeMinHeight");

        ASSERT_EQ(object->setProp("CodeType", Value::fromInt(0)), Status::Ok);
        ASSERT_EQ(object->setProp("CodeAuto", Value::fromBool(true)), Status::Ok);
        const Picture automatic = getBarcode(*object);
        ASSERT_TRUE(automatic.ok);
        EXPECT_EQ(automatic.result, 0);
        EXPECT_EQ(byId.result, 0);
        EXPECT_TRUE(automatic.png == byId.png) << "automatic and by-id pictures differ";
        EXPECT_EQ(intProp(*object, "CodeMinWidth"), minWidthById);
        EXPECT_EQ(intProp(*object, "CodeMinHeight"), minHeightById);
        // Source: ZXingReader reads the automatic picture as the chosen symbology.
        const std::string path = save(automatic.png, std::string("auto_") + c.format + ".png");
        EXPECT_EQ(testsupport::readZXing(path, c.format), std::vector<std::string>{c.value});
        // The property keeps what the host wrote.
        EXPECT_EQ(intProp(*object, "CodeType"), 0);
    }
}

TEST(LayoutSettings, RequestWithoutFontSizeUsesTheDefaultSize)
{
    // The FontSize property's default is 12: a request that leaves it out must give the
    // picture of one that says 12, and that picture carries text (it differs from the
    // picture with the text hidden).
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string base = "<CodeType>1</CodeType><CodeValue>400638133393</CodeValue>"
                             "<Width>300</Width><Height>120</Height>";
    const Answer absent = makeBarcode(*object, base + "<TextVisible>true</TextVisible>");
    const Answer empty = makeBarcode(*object, base + "<TextVisible>true</TextVisible><FontSize></FontSize>");
    const Answer twelve = makeBarcode(*object, base + "<TextVisible>true</TextVisible><FontSize>12</FontSize>");
    const Answer hidden = makeBarcode(*object, base + "<TextVisible>false</TextVisible>");
    for (const Answer* a : {&absent, &empty, &twelve, &hidden}) {
        EXPECT_TRUE(a->returned) << a->message;
        EXPECT_EQ(a->result, "0");
    }
    EXPECT_TRUE(absent.base64 == twelve.base64);
    EXPECT_TRUE(empty.base64 == twelve.base64);
    EXPECT_FALSE(absent.base64 == hidden.base64);
    // Source: zbarimg reads the bars of the picture with text (GS1 example, check digit 1).
    const std::string path = save(player::base642Raw(absent.base64), "nofontsize.png");
    EXPECT_EQ(testsupport::readZbar(path), std::vector<std::string>{"4006381333931"});
}

TEST(LayoutSettings, PDF417OnShortCanvases)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string value = "PDF417 on a short canvas";
    ASSERT_EQ(object->setProp("CodeType", Value::fromInt(6)), Status::Ok);
    ASSERT_EQ(object->setProp("CodeValue", Value::fromText(value)), Status::Ok);
    ASSERT_EQ(object->setProp("Width", Value::fromInt(400)), Status::Ok);
    // Rows are four modules high, so the minimum is four pixels a row.
    const int minHeight = intProp(*object, "CodeMinHeight");
    ASSERT_GT(minHeight, 0);
    EXPECT_EQ(minHeight % 4, 0);

    struct Case {
        int height;
        int result;
    };
    // 400 x 40 is far below the three pixels a module that the width allows: the whole
    // symbol must still be there. The reported minimum fits; one pixel less does not.
    for (const Case& c : {Case{40, 0}, Case{minHeight, 0}, Case{minHeight - 1, 1}}) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        ASSERT_EQ(object->setProp("Height", Value::fromInt(c.height)), Status::Ok);
        const Picture picture = getBarcode(*object);
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.result, c.result);
        if (c.result == 0) {
            // Source: ZXingReader reads the whole symbol back.
            const std::string path = save(picture.png, "pdf_short.png");
            EXPECT_EQ(testsupport::readZXing(path, "PDF417"), std::vector<std::string>{value});
        }
    }
    // The request path answers the renderer's error picture with code 200. A PDF417 symbol
    // has three rows at the least (ISO/IEC 15438), twelve pixels: 8 is too low.
    const Answer answer = makeBarcode(*object, "<CodeType>6</CodeType><CodeValue>" + value +
                                                   "</CodeValue><Width>400</Width><Height>8</Height>");
    EXPECT_FALSE(answer.returned);
    EXPECT_EQ(answer.result, "1");
    EXPECT_EQ(answer.message, "Generation error");
    EXPECT_FALSE(answer.base64.empty());
}

TEST(LayoutSettings, LargeLogoIsDrawn)
{
    // A 2048 x 2048 logo on a QR Code: drawn, so the picture differs from the one whose
    // logo is dropped (both are 32-bit), and the symbol still reads (level H, 20 percent).
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string base = "<CodeType>16</CodeType><CodeValue>Large logo</CodeValue>"
                             "<QRErrorCorrectionLevel>3</QRErrorCorrectionLevel><Width>300</Width><Height>300</Height>"
                             "<LogoSizePercentFromBarcode>20</LogoSizePercentFromBarcode>";
    // Base64 of "not a png" (by hand): a logo that is dropped.
    const Answer dropped = makeBarcode(*object, base + "<LogoImageBase64>bm90IGEgcG5n</LogoImageBase64>");
    const Answer large = makeBarcode(*object, base + "<LogoImageBase64>" + redLogoBase64(2048) + "</LogoImageBase64>");
    ASSERT_TRUE(large.returned) << large.message;
    EXPECT_EQ(large.result, "0");
    EXPECT_EQ(dropped.result, "0");
    EXPECT_FALSE(large.base64 == dropped.base64);
    const std::string path = save(player::base642Raw(large.base64), "large_logo.png");
    // Source: ZXingReader.
    EXPECT_EQ(testsupport::readZXing(path, "QRCode"), std::vector<std::string>{"Large logo"});
}
