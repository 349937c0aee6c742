// GetBarcode through the component interface, read back by outside readers, and the
// pipeline steps behind it.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "AddInNative.h"
#include "AddInTestUtil.h"
#include "BarcodePipeline.h"
#include "BarcodeSettingsKeys.h"
#include "PImage.h"
#include "pconversion.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;
using addintest::kLibrary;
using addintest::Picture;

namespace {

// Writes the four settings that a symbol needs and draws. Whatever else was set on the object,
// such as CodeAuto or InputDataType, stays in force, and several tests rely on that. EXPECT is
// used because ASSERT cannot return from a function that gives back a value.
Picture getBarcode(AddInObject& object, int type, const std::string& value, int width, int height)
{
    EXPECT_EQ(object.setProp("CodeType", Value::fromInt(type)), Status::Ok);
    EXPECT_EQ(object.setProp("CodeValue", Value::fromText(value)), Status::Ok);
    EXPECT_EQ(object.setProp("Width", Value::fromInt(width)), Status::Ok);
    EXPECT_EQ(object.setProp("Height", Value::fromInt(height)), Status::Ok);
    return addintest::getBarcode(object);
}

// Stores the bytes in the temporary directory and returns the path. The stream is closed when the
// function returns, so the file is complete by the time an outside reader opens it. A name used
// twice overwrites the earlier picture.
std::string save(const std::string& bytes, const std::string& name)
{
    std::string path = testsupport::tempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Width and height from the PNG header (IHDR follows the 8-byte signature).
bool pngSize(const std::string& png, unsigned* width, unsigned* height)
{
    // The size needs 24 bytes: 8 of signature, 4 of chunk length, 4 for "IHDR" and 4 each for
    // width and height, which therefore start at 16 and 20. Checking the length first keeps the
    // reads below inside the string.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return false;
    // Big-endian, through unsigned char because char may be signed. A width of 400 is stored as 00
    // 00 01 90: 1 * 256 + 144. As a signed char the last byte would be -112 and its sign bits
    // would spoil the upper bytes.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

// Without the tool the answer is true, so the tests also pass on a machine that lacks pngcheck;
// the signature and header are still checked by pngSize.
bool pngcheckAccepts(const std::string& path)
{
    if (!testsupport::haveTool("pngcheck"))
        return true;
    return testsupport::run({"pngcheck", path}).exitCode == 0;
}

// The program that reads the picture back. None marks symbologies without a reader here; for them
// the test stops at the size and the Result property.
enum Reader { None, ZXing, Zbar, Dmtx };

// One symbology with a value it can encode. The format is handed to ZXing alone and is empty for
// the other readers. The expected text may differ from the value, since readers add check digits
// or drop brackets and start letters.
struct SymbolCase {
    int type;
    const char* value;
    int width;
    int height;
    Reader reader;
    const char* format;
    const char* expected;  // what the reader gives back
    const char* source;
};

// Canvases leave room around the symbol: the renderers draw no quiet zone of their own.
const SymbolCase kSymbols[] = {
    {0, "96385074", 300, 150, ZXing, "EAN-8", "96385074", "ZXingReader; check digit 4 by hand"},
    {1, "4006381333931", 300, 150, ZXing, "EAN-13", "4006381333931", "ZXingReader; check digit 1 by hand"},
    {2, "(01)04006381333931", 500, 150, ZXing, "Code128", "0104006381333931",
     "ZXingReader gives the GS1 element string without brackets"},
    {3, "CODE39", 400, 150, ZXing, "Code39", "CODE39", "ZXingReader"},
    {4, "Code 128", 400, 150, ZXing, "Code128", "Code 128", "ZXingReader"},
    {5, "CODE16K TEST", 400, 200, None, "", "", "no reader here reads Code 16K"},
    {6, "PDF417 test", 400, 200, ZXing, "PDF417", "PDF417 test", "ZXingReader"},
    {7, "12345670", 400, 150, None, "", "", "no reader here reads Standard 2 of 5"},
    {8, "12345670", 400, 150, ZXing, "ITF", "12345670", "ZXingReader"},
    {9, "Code39ext", 500, 150, ZXing, "Code39", "C+O+D+E39+E+X+T",
     "ZXingReader in plain mode shows the full-ASCII pairs: lower case x is +X"},
    {10, "CODE93", 400, 150, ZXing, "Code93", "CODE93", "ZXingReader"},
    {11, "15400141288763", 500, 150, Zbar, "", "15400141288763", "zbarimg (ZXing stops at the bearer bars); check digit 3 by hand"},
    {12, "2001234567890", 300, 150, ZXing, "DataBar", "20012345678909",
     "ZXingReader adds the GTIN check digit, 9 by hand"},
    {13, "A40156B", 400, 150, ZXing, "Codabar", "40156", "ZXingReader drops the start and stop letters"},
    {14, "400638133393112", 400, 150, ZXing, "EAN-13", "4006381333931 12", "ZXingReader shows the add-on after a blank"},
    {15, "400638133393112345", 400, 150, ZXing, "EAN-13", "4006381333931 12345", "ZXingReader"},
    {16, "Hello QR", 300, 300, ZXing, "QRCode", "Hello QR", "ZXingReader"},
    {17, "(01)98898765432106(3202)012345", 400, 300, None, "", "", "no reader here reads the stacked form"},
    {18, "DataMatrix", 300, 300, Dmtx, "", "DataMatrix", "dmtxread"},
    {19, "DataMatrix", 300, 300, Dmtx, "", "DataMatrix", "dmtxread"},
    {20, "DataMatrix", 300, 300, Dmtx, "", "DataMatrix", "dmtxread"},
    {21, "DATAMATRIX", 300, 300, Dmtx, "", "DATAMATRIX", "dmtxread"},
    {22, "DATAMATRIX 123", 300, 300, Dmtx, "", "DATAMATRIX 123", "dmtxread"},
    {23, "DATAMATRIX-123", 300, 300, Dmtx, "", "DATAMATRIX-123", "dmtxread"},
    {24, "(01)04006381333931", 300, 300, ZXing, "DataMatrix", "0104006381333931",
     "ZXingReader gives the GS1 element string"},
};

// Returns one text for each symbol the reader found, so the caller can tell "nothing read" from
// "several read". The default branch covers None and gives an empty list.
std::vector<std::string> readBack(const SymbolCase& c, const std::string& path)
{
    switch (c.reader) {
    case ZXing:
        return testsupport::readZXing(path, c.format);
    case Zbar:
        return testsupport::readZbar(path);
    case Dmtx:
        return testsupport::readDmtx(path);
    default:
        return {};
    }
}

} // namespace

// Draws the whole table on one object, so each symbology also follows another one's settings. The
// picture is checked first as a PNG file, then by its size and Result, and last by what an outside
// reader makes of it.
TEST(GetBarcode, EveryTypeIdReadsBack)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    for (const SymbolCase& c : kSymbols) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.value + " (" + c.source + ")");
        Picture picture = getBarcode(*object, c.type, c.value, c.width, c.height);
        ASSERT_TRUE(picture.ok);
        const std::string path = save(picture.png, "type" + std::to_string(c.type) + ".png");
        EXPECT_TRUE(pngcheckAccepts(path));
        unsigned w = 0, h = 0;
        ASSERT_TRUE(pngSize(picture.png, &w, &h));
        // A good picture has the canvas size asked for.
        EXPECT_EQ(w, static_cast<unsigned>(c.width));
        EXPECT_EQ(h, static_cast<unsigned>(c.height));
        EXPECT_EQ(picture.result, 0);
        if (c.reader != None) {
            std::vector<std::string> texts = readBack(c, path);
            // Exactly one text: none would mean an unreadable symbol, and two that the picture was
            // taken for more than one. It also protects the access to texts[0] below.
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.expected);
        }
    }
}

// A value or canvas that cannot be drawn still gives a picture, with the message in it and Result
// set to 1. The pictures are larger than asked for wherever the message would not fit.
TEST(GetBarcode, ErrorPictures)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    struct ErrorCase {
        int type;
        const char* value;
        int width;
        int height;
        unsigned pictureWidth;
        unsigned pictureHeight;
        const char* source;
    };
    // The width needs 24 pixels for each character of the message; a canvas narrower than that
    // gets the next multiple of 200 instead, so 312 becomes 400. The height is at least 36. The
    // two rules work independently, as the case of 1000 by 5 shows.
    const ErrorCase cases[] = {
        // "invalid barcode" has 15 characters: 24 x 15 = 360 > 300, so the width becomes 400.
        {1, "abc", 300, 150, 400, 150, "invalid value: error image, width by hand"},
        {1, "4006381333931", 40, 150, 400, 150, "\"size to small\": 13 characters, 312 > 40 gives 400"},
        {16, "Hello QR", 10, 10, 400, 36, "height below 36 becomes 36"},
        {1, "4006381333931", 1000, 5, 1000, 36, "too low for bars and text; 1000 >= 24 x 13 keeps the width"},
        {1, "4006381333931", 0, 0, 400, 36, "a canvas of 0 is below every minimum"},
        {1, "4006381333931", -5, 150, 400, 150, "-5 is normalized to 0"},
        {-1, "123", 300, 150, 400, 150, "type -1: the plain renderer's \"invalid barcode\""},
        {25, "123", 500, 150, 500, 150, "type 25: the plain renderer; 500 >= 360 keeps the width"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(std::string(c.value) + ", " + c.source);
        Picture picture = getBarcode(*object, c.type, c.value, c.width, c.height);
        ASSERT_TRUE(picture.ok);
        // The call succeeds and has a blob, so a caller can tell an error picture from a good one
        // by this property.
        EXPECT_EQ(picture.result, 1);
        const std::string path = save(picture.png, "error.png");
        EXPECT_TRUE(pngcheckAccepts(path));
        unsigned w = 0, h = 0;
        ASSERT_TRUE(pngSize(picture.png, &w, &h));
        EXPECT_EQ(w, c.pictureWidth);
        EXPECT_EQ(h, c.pictureHeight);
    }
    // A good picture afterwards sets Result back to 0.
    EXPECT_EQ(getBarcode(*object, 1, "4006381333931", 300, 150).result, 0);
}

TEST(GetBarcode, ComputedPropertiesAndFonts)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    ASSERT_EQ(object->setProp("CodeType", Value::fromInt(1)), Status::Ok);
    // Twelve digits, so the check digit has to be added: the digits at odd places sum to 20, those
    // at even places to 23, and 20 + 3 * 23 = 89 needs 1 to reach 90.
    ASSERT_EQ(object->setProp("CodeValue", Value::fromText("400638133393")), Status::Ok);
    ASSERT_EQ(object->setProp("TextVisible", Value::fromBool(false)), Status::Ok);
    Value value;
    ASSERT_EQ(object->getProp("CodeText", &value), Status::Ok);
    // Source: EAN-13 check digit of 400638133393 is 1 (hand computation).
    EXPECT_EQ(value.text, "4006381333931");
    // The 95 modules are 3 for each outer guard, 5 for the middle guard and 7 for each of the 12
    // digits drawn as bars: 3 + 42 + 5 + 42 + 3.
    ASSERT_EQ(object->getProp("CodeMinWidth", &value), Status::Ok);
    // Source: an EAN-13 symbol is 95 modules wide; without text one module is enough.
    EXPECT_EQ(value.integer, 95);
    // Asked by its Russian name, which leads to a property just as the English names do. The
    // number is not compared, just its kind.
    ASSERT_EQ(object->getProp("МинимальнаяВысотаКода", &value), Status::Ok);
    EXPECT_EQ(value.type, TV_I4);

    // Source: index 0 and every index past the list are the built-in font "default".
    for (Value index : {Value::fromInt(0), Value::fromInt(-1), Value::fromInt(1000000)}) {
        CallResult font = object->call("FontAt", {index});
        ASSERT_EQ(font.status, Status::Ok);
        EXPECT_EQ(font.result.text, "default");
    }
    CallResult found = object->call("FindFont", {Value::fromText("default")});
    ASSERT_EQ(found.status, Status::Ok);
    EXPECT_EQ(found.result.toString(), "bool:true");
    // The empty name counts as found, like "default". The text form "bool:true" checks the kind
    // and the value of the answer together.
    found = object->call("НайтиШрифт", {Value::fromText("")});
    EXPECT_EQ(found.result.toString(), "bool:true");
    found = object->call("FindFont", {Value::fromText("no such font 12345")});
    EXPECT_EQ(found.result.toString(), "bool:false");
    // A narrow text is not the wide text the method takes: the handler answers false,
    // which leaves the result empty.
    found = object->call("FindFont", {Value::fromNarrow("default")});
    EXPECT_EQ(found.result.type, TV_EMPTY);
}

// With CodeAuto set, the type is searched from the lowest id upwards and the first that accepts
// the value is drawn. The cases cover a match at once, a match after a refusal, an empty value and
// a value that no type takes.
TEST(GetBarcode, AutomaticType)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    ASSERT_EQ(object->setProp("CodeAuto", Value::fromBool(true)), Status::Ok);
    struct AutoCase {
        const char* value;
        int result;
        const char* source;
    };
    const AutoCase cases[] = {
        // 1234567 has the EAN-8 check digit 0 (3+2+9+4+15+6+21 = 60): EAN-8, id 0, wins.
        {"12345670", 0, "lowest id: EAN-8 accepts it"},
        {"4006381333931", 0, "EAN-8 refuses 13 digits, EAN-13 (id 1) takes it"},
        {"", 1, "empty value: type -1, error picture"},
    };
    // 8000 bytes of non-ASCII text: beyond QR Code (2953 bytes), Data Matrix (1556) and
    // PDF417 (1108), and the linear symbologies take ASCII only (the standards' limits).
    std::string tooLong;
    for (int i = 0; i < 4000; ++i)
        tooLong += "é";
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_EQ(object->setProp("CodeType", Value::fromInt(-1)), Status::Ok);
        // The type is passed as -1, which draws an error picture when taken literally, so a Result
        // of 0 can only come from the search.
        Picture picture = getBarcode(*object, -1, c.value, 300, 150);
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.result, c.result);
    }
    {
        Picture picture = getBarcode(*object, -1, tooLong, 300, 300);
        ASSERT_TRUE(picture.ok);
        // The search ends without a type, so the outcome is an error picture and, below, an empty
        // CodeText.
        EXPECT_EQ(picture.result, 1);
        Value text;
        ASSERT_EQ(object->getProp("CodeText", &text), Status::Ok);
        EXPECT_EQ(text.text, "");
    }
    // The chosen type shows in the picture: ZXing reads EAN-13.
    Picture picture = getBarcode(*object, -1, "4006381333931", 300, 150);
    std::string path = save(picture.png, "auto.png");
    EXPECT_EQ(testsupport::readZXing(path, "EAN-13"), std::vector<std::string>{"4006381333931"});
    // The property CodeType keeps what the host wrote.
    Value type;
    ASSERT_EQ(object->getProp("CodeType", &type), Status::Ok);
    EXPECT_EQ(type.integer, -1);
}

TEST(GetBarcode, Base64Input)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // Set once and kept: the helper does not write InputDataType, so the value passed to it next
    // is taken as Base64.
    ASSERT_EQ(object->setProp("InputDataType", Value::fromInt(1)), Status::Ok);
    // Source: RFC 4648 Base64 of the UTF-8 text "Привет QR" (coreutils base64).
    Picture picture = getBarcode(*object, 16, "0J/RgNC40LLQtdGCIFFS", 300, 300);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.result, 0);
    std::string path = save(picture.png, "b64.png");
    EXPECT_EQ(testsupport::readZXing(path, "QRCode"), std::vector<std::string>{"Привет QR"});
    Value value;
    // The decoded text was used for drawing, but the property still gives back the encoded text
    // that was written.
    ASSERT_EQ(object->getProp("CodeValue", &value), Status::Ok);
    EXPECT_EQ(value.text, "0J/RgNC40LLQtdGCIFFS");
}

// The pipeline steps, on the add-in's own code.
TEST(Pipeline, Normalization)
{
    // Holds the keys with empty values. Each case works on a copy, since normalizeSettings changes
    // the bag it is given and one case must not see another's results.
    PPropertyBag bag;
    for (const char* key : {"CodeValue", "InputDataType", "CodeType", "ECL", "QRErrorCorrectionLevel", "Width", "Height"})
        bag.addValue(PString(key), PVariant());
    // The sides are variants rather than integers so that a case can pass texts as well: " 300"
    // gives 300 because leading blanks are skipped, and "abc" gives 0.
    struct NormCase {
        int codeType;
        PVariant width;
        PVariant height;
        int widthOut;
        int heightOut;
        const char* eclOut;
        const char* source;
    };
    const NormCase cases[] = {
        {16, PVariant(-5), PVariant(5000), 0, 2000, "3", "QR: ECL from QRErrorCorrectionLevel; sizes clamped"},
        {6, PVariant(PString(" 300")), PVariant(PString("abc")), 300, 0, "1", "PDF417 keeps ECL; atoi of texts"},
    };
    for (const NormCase& c : cases) {
        SCOPED_TRACE(c.source);
        PPropertyBag copy = bag;
        copy.setValue(PString("CodeType"), PVariant(c.codeType));
        // The two levels differ, so the result tells which key was used: type 16 ends with the 3
        // of QRErrorCorrectionLevel, type 6 keeps the 1 written here.
        copy.setValue(PString("ECL"), PVariant(1));
        copy.setValue(PString("QRErrorCorrectionLevel"), PVariant(3));
        copy.setValue(PString("Width"), c.width);
        copy.setValue(PString("Height"), c.height);
        normalizeSettings(&copy);
        EXPECT_EQ(copy.value(PString("Width")).toInt(), c.widthOut);
        EXPECT_EQ(copy.value(PString("Height")).toInt(), c.heightOut);
        // The level is written as an integer and must come out as a text; the kind is checked
        // apart from the content because both would print alike.
        EXPECT_EQ(copy.value(PString("ECL")).type(), PVariant::vtPString);
        EXPECT_EQ(copy.value(PString("ECL")).toStdString(), c.eclOut);
        // The bag it came from is untouched.
        EXPECT_FALSE(bag.value(PString("Width")).isValid());
    }
    // Base64: the decoded value replaces CodeValue, the text goes to CodeValueBase64.
    PPropertyBag b64 = bag;
    b64.setValue(PString("InputDataType"), PVariant(1));
    // Source: Base64 of "ABC123" is "QUJDMTIz" (RFC 4648 alphabet, by hand).
    b64.setValue(PString("CodeValue"), PVariant(PString("QUJDMTIz")));
    normalizeSettings(&b64);
    EXPECT_EQ(b64.value(PString("CodeValue")).toStdString(), "ABC123");
    EXPECT_EQ(b64.value(PString("CodeValueBase64")).toStdString(), "QUJDMTIz");
    // Keys the bag lacks are not made, except CodeValueBase64.
    PPropertyBag empty;
    // With no keys there is also no Base64 input, so not even CodeValueBase64 appears.
    normalizeSettings(&empty);
    EXPECT_TRUE(empty.keys().empty());
    // A null bag is accepted; the check is that the call returns.
    normalizeSettings(nullptr);
}

// Keys present with an empty value are normalised like any other (CodeValue and ECL become
// empty texts, the sides 0), while absent ones stay absent; the rule of the code above.
TEST(Pipeline, NormalizationOfEmptyAndAbsentKeys)
{
    // The keys named in emptyKeys are added with an empty value. The expected list must name the
    // whole bag afterwards, so a key that normalizing added by mistake fails the case as well.
    struct Case {
        const char* name;
        std::vector<const char*> emptyKeys;
        std::vector<std::string> expected;  // key=kind:text, sorted
    };
    const Case cases[] = {
        {"all empty", {"CodeValue", "InputDataType", "CodeType", "ECL", "Width", "Height"},
         {"CodeType=0:", "CodeValue=1027:", "ECL=1027:", "Height=262:0", "InputDataType=0:", "Width=262:0"}},
        {"sides only", {"Width"}, {"Width=262:0"}},
        {"value only", {"CodeValue"}, {"CodeValue=1027:"}},
        {"level only", {"ECL"}, {"ECL=1027:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PPropertyBag bag;
        for (const char* key : c.emptyKeys)
            bag.addValue(PString(key), PVariant());
        normalizeSettings(&bag);
        std::vector<std::string> got;
        for (const PString& key : bag.keys()) {
            // The entry shows the kind number next to the text, because an untouched empty value
            // (kind 0) and an empty text (1027) would otherwise look the same. CodeType and
            // InputDataType stay at kind 0.
            const PVariant v = bag.value(key);
            got.push_back(key.toStdString() + "=" + std::to_string(v.type()) + ":" + (v.isValid() ? v.toStdString() : ""));
        }
        // The expected lists are sorted by the whole entry, so the comparison does not depend on
        // the order in which the bag returns its keys.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
}

// Checks the size rule of the error picture without a renderer, then the notes the picture
// carries. The boundary for the width is 24 pixels for each character, and for the height it is
// 36.
TEST(Pipeline, ErrorImageSize)
{
    struct SizeCase {
        const char* text;
        int width;
        int height;
        unsigned widthOut;
        unsigned heightOut;
        const char* source;
    };
    const SizeCase cases[] = {
        {"Generation error", 200, 100, 400, 100, "16 characters: 384 > 200, next multiple of 200 is 400"},
        {"abcde", 100, 100, 200, 100, "5 characters: 120 > 100 gives 200"},
        {"abcdefghij", 100, 100, 400, 100, "10 characters: 240 > 100 gives 400"},
        {"abcde", 100, 20, 200, 36, "a height of 20 becomes 36"},
        {"abcde", 500, 50, 500, 50, "500 >= 120 is kept"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.source);
        // The code 2 is not drawn from the text or the sizes; it has to come back unchanged in the
        // ErrorCode note, as a text.
        PImage image = getErrorImage(2, PString(c.text), c.width, c.height);
        EXPECT_EQ(image.width(), c.widthOut);
        EXPECT_EQ(image.height(), c.heightOut);
        EXPECT_EQ(image.note(PString("ErrorText")).toStdString(), c.text);
        EXPECT_EQ(image.note(PString("ErrorCode")).toStdString(), "2");
        EXPECT_EQ(image.note(PString("Description")).toStdString(), "error image");
    }
    // Source: 86 warm-up characters, the digits and letters first.
    EXPECT_EQ(warmUpCharacters().size(), 86u);
    EXPECT_EQ(warmUpCharacters().toStdString().substr(0, 11), "0123456789a");
}

// The road that takes a bag and an error object instead of the component. The bag holds just four
// keys, so the other settings must be optional here.
TEST(Pipeline, RequestPathErrors)
{
    PPropertyBag bag;
    bag.addValue(PString("CodeType"), PVariant(1));
    bag.addValue(PString("CodeValue"), PVariant(PString("abc")));
    bag.addValue(PString("Width"), PVariant(300));
    bag.addValue(PString("Height"), PVariant(150));
    PError error;
    PImage image = barcodeImageFromSettings(bag, &error);
    // Source: a renderer's error picture fails with 200 "Generation error" and is still returned.
    EXPECT_EQ(error.code(), 200);
    EXPECT_EQ(error.message().toStdString(), "Generation error");
    EXPECT_EQ(error.module().toStdString(), "NativeAPI/AddIn/AddInNative");
    // The error's module and line are fixed parts of the answer, so moving the code that reports
    // it must not change this number.
    EXPECT_EQ(error.line(), 735);
    // The canvas asked for was 300 wide; 400 shows that the error picture itself came back along
    // with the error.
    EXPECT_EQ(image.width(), 400u);

    bag.setValue(PString("CodeValue"), PVariant(PString("4006381333931")));
    image = barcodeImageFromSettings(bag, &error);
    // The same error object is passed again, so a code of 0 shows that a good call clears the 200
    // left by the one before.
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(image.width(), 300u);
    EXPECT_EQ(image.height(), 150u);
    // A null error pointer is allowed.
    image = barcodeImageFromSettings(bag, nullptr);
    EXPECT_EQ(image.width(), 300u);
}

// The object before the host gave it memory: nothing reaches the host.
TEST(GetBarcode, BeforeSetMemManager)
{
    // Created by hand because LocalObject hands over the memory in its constructor, and this test
    // needs the time before that.
    IComponentBase* object = nullptr;
    ASSERT_NE(GetClassObject(toUtf16("CBarcode").c_str(), &object), 0);
    HostConnection connection;
    ASSERT_TRUE(object->Init(static_cast<IAddInDefBaseEx*>(&connection)));
    tVariant result;
    std::memset(&result, 0, sizeof result);
    // A type other than empty is put in first; without it the check after the call could not tell
    // whether the result was written at all.
    result.type = TV_I4;
    object->CallAsFunc(0, &result, nullptr, 0);
    EXPECT_EQ(result.type, TV_EMPTY);
    // Source: GetBarcode before setMemManager leaves Result unchanged (1 at creation); the
    // read itself needs no memory for an integer.
    tVariant value;
    std::memset(&value, 0, sizeof value);
    // Reads Result while the object still has no memory. Its answer is not checked; the same read
    // is repeated below, once the memory is there.
    object->GetPropVal(26, &value);
    HostMemory memory;
    ASSERT_TRUE(object->setMemManager(static_cast<IMemoryManager*>(&memory)));
    std::memset(&value, 0, sizeof value);
    ASSERT_TRUE(object->GetPropVal(26, &value));
    EXPECT_EQ(value.type, TV_I4);
    EXPECT_EQ(value.value.i32, 1);
    // An integer travels inside the variant itself, so reading it must not ask the host for a
    // block.
    EXPECT_EQ(memory.allocations(), 0u);
    // The object has to go before connection and memory, which are locals of this test and were
    // handed to it as pointers.
    EXPECT_EQ(DestroyObject(&object), 0);
}

// Compares two pictures byte for byte, drawn from the same four settings before and after a group
// of other writes. The writes are made together, so a difference shows that at least one of them
// reaches the drawing, not which.
TEST(GetBarcode, StoredOnlySettingsLeaveThePictureAlone)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const Picture before = getBarcode(*object, 1, "4006381333931", 300, 150);
    ASSERT_TRUE(before.ok);
    // Source: these settings are stored and read back but read by no renderer.
    struct Write {
        const char* name;
        Value value;
    };
    const Write writes[] = {
        {"TextPos", Value::fromInt(1)},        {"TextColor", Value::fromInt(0xFF0000)},
        {"BgColor", Value::fromInt(0x00FF00)}, {"BarColor", Value::fromInt(0x0000FF)},
        {"CanvasXOffset", Value::fromInt(20)}, {"CanvasYOffset", Value::fromInt(-20)},
        {"CanvasMargin", Value::fromInt(30)},  {"BarAlign", Value::fromInt(2)},
        {"CodeIsRaw", Value::fromBool(true)},  {"CodeShowCS", Value::fromBool(true)},
        {"CodeCheckSymbol", Value::fromText("7")}, {"CodeSentinel", Value::fromText("*")},
        {"AspectRatio", Value::fromText("3:1")}, {"RowCount", Value::fromInt(3)},
        {"ColumnCount", Value::fromInt(5)},    {"MaxFontSizeForHinting", Value::fromInt(30)},
    };
    for (const Write& w : writes)
        ASSERT_EQ(object->setProp(w.name, w.value), Status::Ok) << w.name;
    const Picture after = getBarcode(*object, 1, "4006381333931", 300, 150);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.png, before.png);
}

TEST(GetBarcode, ThroughTheProbe)
{
    // The road of the main job: addin-probe sets the properties and saves the picture.
    const std::string path = testsupport::tempDir() + "/probe.png";
    // Runs the probe as its own process, which sets four properties, draws and then reads Result,
    // in this order since Result is set by the call. English and Russian names are mixed on
    // purpose: both must lead to the same object.
    testsupport::RunResult r =
        testsupport::run({ADDIN_PROBE_PATH, "--out", path, kLibrary, "CBarcode", "set", "CodeType=int:4", "set",
                          "ЗначениеКода=str:Probe 128", "set", "Width=int:400", "set", "Height=int:150", "call",
                          "ПолучитьШтрихкод", "get", "Результат"},
                         std::string(), 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Результат = int:0"), std::string::npos) << r.out;
    EXPECT_TRUE(pngcheckAccepts(path));
    // Source: ZXingReader.
    EXPECT_EQ(testsupport::readZXing(path, "Code128"), std::vector<std::string>{"Probe 128"});
}

// One object that keeps drawing while its settings change gives, after every change, what a
// new object with the same writes gives: nothing of an earlier call's settings stays behind.
TEST(GetBarcode, LongLivedObjectDrawsWhatANewObjectDraws)
{
    struct Write {
        const char* name;
        Value value;
    };
    // Each step lists just the writes that are new; everything earlier stays in force. For
    // example, step 5 writes Width alone while the value is still Base64, so the kept object must
    // start from the encoded text again and not decode the digits it got in step 4.
    const std::vector<std::vector<Write>> steps = {
        {{"CodeType", Value::fromInt(1)}, {"CodeValue", Value::fromText("400638133393")},
         {"Width", Value::fromInt(300)}, {"Height", Value::fromInt(120)}},
        {{"CodeValue", Value::fromText("590123412345")}},
        {{"CodeValue", Value::fromText("400638133393")}},
        // Base64 in, then plain again: the decoded value and CodeValueBase64 follow.
        {{"InputDataType", Value::fromInt(1)}, {"CodeValue", Value::fromText("NTkwMTIzNDEyMzQ1")}},
        {{"CodeValue", Value::fromText("NDAwNjM4MTMzMzkz")}},
        // The value stays encoded while other settings change.
        {{"Width", Value::fromInt(301)}},
        {{"Height", Value::fromInt(121)}},
        {{"Width", Value::fromInt(300)}},
        {{"InputDataType", Value::fromInt(0)}, {"CodeValue", Value::fromText("590123412345")}},
        {{"CodeType", Value::fromInt(6)}, {"ECL", Value::fromInt(2)}, {"CodeValue", Value::fromText("PDF417 one")}},
        {{"ECL", Value::fromText("4")}},
        {{"CodeValue", Value::fromText("PDF417 two")}},
        {{"CodeType", Value::fromInt(16)}, {"QRErrorCorrectionLevel", Value::fromInt(2)},
         {"CodeValue", Value::fromText("QR text")}},
        {{"QRErrorCorrectionLevel", Value::fromInt(3)}},
        {{"CodeAuto", Value::fromBool(true)}, {"CodeValue", Value::fromText("12345678")}},
        {{"CodeValue", Value::fromText("Auto 128 text")}},
        // Back to the stored type, which the search did not change.
        {{"CodeAuto", Value::fromBool(false)}},
        {{"Height", Value::fromInt(120)}},
        {{"Width", Value::fromInt(302)}},
        {{"CodeType", Value::fromInt(4)}, {"CodeValue", Value::fromText("A-1")}},
        // Out of range, then as a double.
        {{"Width", Value::fromInt(5000)}, {"Height", Value::fromInt(-3)}},
        {{"Width", Value::fromDouble(320)}, {"Height", Value::fromInt(100)}},
        {{"CodeValue", Value::fromText("A-2")}},
        // More writes at once than are followed one by one.
        {{"Font", Value::fromText("default")}, {"FontSize", Value::fromInt(10)}, {"TextAlign", Value::fromInt(1)},
         {"TextVisible", Value::fromBool(false)}, {"BgTransparent", Value::fromBool(true)},
         {"CanvasRotation", Value::fromInt(90)}, {"Width", Value::fromInt(120)}, {"Height", Value::fromInt(320)},
         {"BarVerticalAlign", Value::fromInt(2)}, {"CodeValue", Value::fromText("A-3")}},
        {{"CanvasRotation", Value::fromInt(0)}, {"Width", Value::fromInt(320)}, {"Height", Value::fromInt(120)}},
        {{"CodeValue", Value::fromText("")}},
        {{"CodeValue", Value::fromText("A-4")}},
    };
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> kept = connect(library);
    ASSERT_TRUE(kept);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        for (const Write& w : steps[i])
            ASSERT_EQ(kept->setProp(w.name, w.value), Status::Ok);
        // Every other step reads the text first, which normalizes without drawing.
        Value keptText;
        // Applies to steps 1, 3, 5 and so on. The new object below makes the same read, so both
        // take the same path to the picture; on the other steps both texts stay empty and compare
        // equal.
        if (i % 2 == 1)
            kept->getProp("CodeText", &keptText);
        const Picture got = addintest::getBarcode(*kept);

        std::unique_ptr<AddInObject> fresh = connect(library);
        ASSERT_TRUE(fresh);
        // Replays all writes up to this step in their order, because a later write to the same
        // property must win. Nothing is drawn in between, so this object has no earlier picture
        // whose settings could linger.
        for (size_t k = 0; k <= i; ++k)
            for (const Write& w : steps[k])
                ASSERT_EQ(fresh->setProp(w.name, w.value), Status::Ok);
        Value freshText;
        if (i % 2 == 1)
            fresh->getProp("CodeText", &freshText);
        const Picture want = addintest::getBarcode(*fresh);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.result, want.result);
        // Compared as a plain truth value, so a failure does not print two PNG files into the log.
        EXPECT_TRUE(got.png == want.png);
        EXPECT_EQ(keptText.text, freshText.text);
        for (const char* name : {"CodeText", "CodeMinWidth", "CodeMinHeight"}) {
            Value a, b;
            // The two statuses are compared with each other and not with Ok, so a property that
            // cannot be read at some step passes as long as both objects agree.
            EXPECT_EQ(kept->getProp(name, &a), fresh->getProp(name, &b)) << name;
            EXPECT_EQ(a.text, b.text) << name;
            EXPECT_EQ(a.integer, b.integer) << name;
        }
    }
}

// Normalising for a call leaves the properties as written: a read after the call gives the
// written value, not the decoded, clamped or chosen one the generator was handed.
TEST(GetBarcode, PropertiesReadAfterACallAreTheWrittenOnes)
{
    struct Read {
        const char* name;
        Value written;
    };
    // A group of writes for which normalizing produces other values than those written. The same
    // list serves as the expectation, so every property written here is also read back.
    struct Case {
        const char* name;
        std::vector<Read> writes;
    };
    // In each case the drawing uses something else: the decoded 590123412345, a width of 2000 and
    // height of 0 instead of 5000 and -3, level 3 in place of ECL 0, or a searched type instead of
    // 6. The reads must still give what stands here.
    const std::vector<Case> cases = {
        {"base64 value", {{"CodeType", Value::fromInt(1)}, {"InputDataType", Value::fromInt(1)},
                          {"CodeValue", Value::fromText("NTkwMTIzNDEyMzQ1")}}},
        {"sides out of range", {{"CodeType", Value::fromInt(4)}, {"CodeValue", Value::fromText("A-1")},
                                {"Width", Value::fromInt(5000)}, {"Height", Value::fromInt(-3)}}},
        {"QR level into ECL", {{"CodeType", Value::fromInt(16)}, {"CodeValue", Value::fromText("QR")},
                               {"ECL", Value::fromInt(0)}, {"QRErrorCorrectionLevel", Value::fromInt(3)}}},
        {"type chosen by the search", {{"CodeType", Value::fromInt(6)}, {"CodeAuto", Value::fromBool(true)},
                                       {"CodeValue", Value::fromText("12345678")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddInObject> object = connect();
        ASSERT_TRUE(object);
        for (const Read& w : c.writes)
            ASSERT_EQ(object->setProp(w.name, w.written), Status::Ok) << w.name;
        // The second round starts from whatever the first call left in the object, so a value
        // overwritten late in a call is caught as well.
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            Value text;
            // Reading CodeText normalizes the settings too, so the drawing that follows meets
            // settings that have already been worked on once.
            object->getProp("CodeText", &text);
            ASSERT_TRUE(addintest::getBarcode(*object).ok);
            for (const Read& w : c.writes) {
                Value got;
                ASSERT_EQ(object->getProp(w.name, &got), Status::Ok) << w.name;
                EXPECT_EQ(got.toString(), w.written.toString()) << w.name;
            }
        }
    }
}

// The computed properties read between calls, alone or before a type change, answer what a
// new object with the same writes answers, and so does the picture drawn after them.
TEST(GetBarcode, ReadsBetweenCallsAndTypeChanges)
{
    struct Write {
        const char* name;
        Value value;
    };
    // The reads take place after the writes and before the picture, so they are the first to meet
    // the changed settings. An empty list lets the picture come first.
    struct Step {
        std::vector<Write> writes;
        std::vector<const char*> reads;  // before the picture
    };
    // The type changes while other settings stay: step 3 draws the PDF417 text as a QR code, and
    // step 5 asks for type 99, outside the ids 0 to 24. Step 7 turns Base64 on ("QS0y" is "A-2")
    // and step 8 turns it off together with a new value.
    const std::vector<Step> steps = {
        {{{"CodeType", Value::fromInt(1)}, {"CodeValue", Value::fromText("400638133393")},
          {"Width", Value::fromInt(300)}, {"Height", Value::fromInt(120)}}, {}},
        {{{"CodeValue", Value::fromText("590123412345")}}, {"CodeText"}},
        {{{"CodeType", Value::fromInt(6)}, {"CodeValue", Value::fromText("PDF417 text")}}, {"CodeMinWidth"}},
        {{{"CodeType", Value::fromInt(16)}}, {"CodeText", "CodeMinHeight"}},
        {{{"CodeValue", Value::fromText("QR two")}, {"Width", Value::fromInt(200)}}, {"CodeText"}},
        {{{"CodeType", Value::fromInt(99)}}, {"CodeText", "CodeMinWidth"}},
        {{{"CodeType", Value::fromInt(18)}, {"CodeValue", Value::fromText("DM 1")}}, {"CodeMinHeight", "CodeText"}},
        {{{"CodeType", Value::fromInt(4)}, {"InputDataType", Value::fromInt(1)},
          {"CodeValue", Value::fromText("QS0y")}}, {"CodeText"}},
        {{{"CodeType", Value::fromInt(17)}, {"InputDataType", Value::fromInt(0)},
          {"CodeValue", Value::fromText("(01)98898765432106(3202)012345(15)991231")}}, {}},
        {{{"GS1DatabarRowCount", Value::fromInt(4)}}, {"CodeMinWidth", "CodeMinHeight", "CodeText"}},
    };
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> kept = connect(library);
    ASSERT_TRUE(kept);
    // Joins name, status and value of each read into one text, so that failed reads are compared
    // too and a mismatch shows which property differs.
    const auto readAll = [](AddInObject& object, const std::vector<const char*>& names) {
        std::string answers;
        for (const char* name : names) {
            Value v;
            answers += std::string(name) + ":" + statusText(object.getProp(name, &v)) + ":" + v.toString() + ";";
        }
        return answers;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        for (const Write& w : steps[i].writes)
            ASSERT_EQ(kept->setProp(w.name, w.value), Status::Ok);
        const std::string keptReads = readAll(*kept, steps[i].reads);
        const Picture got = addintest::getBarcode(*kept);
        // Read again after the drawing, to see that the call left the computed properties and
        // CodeType in the state a new object would have.
        const std::string keptAfter = readAll(*kept, {"CodeText", "CodeMinWidth", "CodeMinHeight", "CodeType"});

        std::unique_ptr<AddInObject> fresh = connect(library);
        ASSERT_TRUE(fresh);
        for (size_t k = 0; k <= i; ++k)
            for (const Write& w : steps[k].writes)
                ASSERT_EQ(fresh->setProp(w.name, w.value), Status::Ok);
        // From here the new object goes through the same order as the kept one: reads, picture,
        // reads. It has not made the reads and pictures of earlier steps, and that is the one
        // difference under test.
        EXPECT_EQ(keptReads, readAll(*fresh, steps[i].reads));
        const Picture want = addintest::getBarcode(*fresh);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(got.png == want.png);
        EXPECT_EQ(keptAfter, readAll(*fresh, {"CodeText", "CodeMinWidth", "CodeMinHeight", "CodeType"}));
    }
}
