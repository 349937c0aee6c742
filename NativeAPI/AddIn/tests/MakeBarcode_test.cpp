// MakeBarcode: the XML request and its six-line answer.

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "AddInNative.h"
#include "AddInTestUtil.h"
#include "PTranslation.h"
#include "pconversion.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;

namespace {

// Runs the add-in's MakeBarcode method on XML requests and checks the XML that comes back in its
// second parameter. A request is built around a string of parameter elements, and the answer is
// split into lines with its three value elements taken out. Pictures are decoded from Base64,
// saved to a temporary folder and read back by an external barcode reader. Tests that need failing
// memory, another locale or raw UTF-16 units skip the host wrapper and call the component with
// hand-built variants, which they must zero first and release afterwards.
struct Answer {
    Status status = Status::Failed;
    bool returned = false;
    bool returnedIsBool = false;
    std::string text;     // parameter 2
    int textType = TV_EMPTY;
    std::vector<std::string> lines;
    std::string result;   // the Result element's text
    std::string base64;
    std::string message;
};

// Cuts the value out by length: "\t<Result>0</Result>" has 19 characters, 9 for each tag part,
// which leaves the one character "0". The size test comes before the closing part is compared, so
// the subtraction cannot wrap and the two parts cannot overlap. A line of another shape gives a
// marker text, which then shows up in the caller's failed comparison.
std::string between(const std::string& line, const std::string& open, const std::string& close)
{
    if (line.compare(0, open.size(), open) != 0 || line.size() < open.size() + close.size() ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
        return "<malformed line: " + line + ">";
    return line.substr(open.size(), line.size() - open.size() - close.size());
}

// Passes an empty second parameter for the method to fill and reads the text back from there.
// Nothing is asserted here: on a failed call, or an answer without exactly six lines, the three
// element fields stay empty, so callers check the line count before they rely on them.
Answer makeBarcode(AddInObject& object, const Value& request)
{
    Answer answer;
    CallResult call = object.call("MakeBarcode", {request, Value::empty()});
    answer.status = call.status;
    answer.returnedIsBool = call.result.type == TV_BOOL;
    answer.returned = call.result.boolean;
    // The parameters are indexed only when both came back, so a call that fails early leaves the
    // defaults in place.
    if (call.params.size() == 2) {
        answer.text = call.params[1].text;
        answer.textType = call.params[1].type;
    }
    std::string::size_type start = 0;
    while (start < answer.text.size()) {
        std::string::size_type end = answer.text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without its line feed is still kept, but marked, so that comparing it
            // with the expected closing tag fails.
            answer.lines.push_back(answer.text.substr(start) + "<no line feed>");
            break;
        }
        answer.lines.push_back(answer.text.substr(start, end - start));
        // Steps over the line feed. When the text ends with one, start equals the size and the
        // loop stops without adding an empty seventh line.
        start = end + 1;
    }
    // The positions are fixed: declaration, opening tag, Result, ImageBase64, ErrorMessage,
    // closing tag. Another count would make these indexes wrong or out of range.
    if (answer.lines.size() == 6) {
        answer.result = between(answer.lines[2], "\t<Result>", "</Result>");
        answer.base64 = between(answer.lines[3], "\t<ImageBase64>", "</ImageBase64>");
        answer.message = between(answer.lines[4], "\t<ErrorMessage>", "</ErrorMessage>");
    }
    return answer;
}

Answer makeBarcode(AddInObject& object, const std::string& request)
{
    return makeBarcode(object, Value::fromText(request));
}

// The stream is closed when the function returns, so the file is complete before an outside tool
// opens the path. Saving again under the same name replaces the file, so a loop has to use each
// picture before it saves the next.
std::string save(const std::string& bytes, const std::string& name)
{
    std::string path = testsupport::tempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The parameters go in as raw markup, unescaped. The CDATA and entity cases depend on that, and a
// value containing & or < has to be escaped by the caller.
std::string request(const std::string& parameters)
{
    return "<MakeBarcode><Parameters>" + parameters + "</Parameters></MakeBarcode>";
}

// A request known to succeed. The storage failure test uses it too, so that its false return value
// cannot come from a bad request.
const char* const kQrParameters =
    "<CodeType>16</CodeType><CodeValue>Hello MakeBarcode</CodeValue><Width>300</Width><Height>300</Height>"
    "<QRErrorCorrectionLevel>1</QRErrorCorrectionLevel><TextVisible>false</TextVisible>";

} // namespace

// A refusal is an ordinary answer: the call itself succeeds, the return value is false, and the
// second parameter still holds all six lines with Result 1, no picture and the reason.
TEST(MakeBarcode, RefusedRequests)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    struct RefusedCase {
        Value request;
        const char* message;
        const char* source;
    };
    // The rows follow the stages of reading a request: first there must be wide text with
    // something in it, then it must parse as XML, then MakeBarcode/Parameters must exist under
    // exactly that path. Each stage has its own message.
    const RefusedCase cases[] = {
        {Value::fromText(""), "No input data.", "empty request"},
        {Value::fromNarrow("<MakeBarcode/>"), "No input data.", "a narrow text is not the wide text asked for"},
        {Value::fromInt(5), "No input data.", "an integer is no request"},
        {Value::fromText("<MakeBarcode><Parameters>"), "Fail to read xml. Maybe bad format.", "element left open"},
        {Value::fromText("not xml at all <"), "Fail to read xml. Maybe bad format.", "not XML"},
        {Value::fromText("<MakeBarcode/>"), "Tag MakeBarcode/Parameters not found.", "no Parameters"},
        {Value::fromText("<Other><Parameters><CodeType>16</CodeType></Parameters></Other>"),
         "Tag MakeBarcode/Parameters not found.", "Parameters under another top element"},
        {Value::fromText("<MakeBarcode><Params/></MakeBarcode>"), "Tag MakeBarcode/Parameters not found.",
         "misspelt Parameters"},
    };
    // One object serves all the rows, so a refusal must not spoil the next call.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.source);
        Answer answer = makeBarcode(*object, c.request);
        // Source: the handler answers true; success is the return value.
        EXPECT_EQ(answer.status, Status::Ok);
        EXPECT_TRUE(answer.returnedIsBool);
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.textType, TV_PWSTR);
        ASSERT_EQ(answer.lines.size(), 6u) << answer.text;
        EXPECT_EQ(answer.result, "1");
        EXPECT_EQ(answer.base64, "");
        EXPECT_EQ(answer.message, c.message);
    }
}

TEST(MakeBarcode, QrRequestGivesTheSixLineAnswer)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    Answer answer = makeBarcode(*object, request(kQrParameters));
    EXPECT_EQ(answer.status, Status::Ok);
    EXPECT_TRUE(answer.returned);
    // Stops the test here on a wrong count, because the lines are indexed up to 5 below.
    ASSERT_EQ(answer.lines.size(), 6u) << answer.text;
    // Source: the answer format, line by line.
    EXPECT_EQ(answer.lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(answer.lines[1], "<MakeBarcodeResult>");
    EXPECT_EQ(answer.lines[2], "\t<Result>0</Result>");
    EXPECT_EQ(answer.lines[4], "\t<ErrorMessage></ErrorMessage>");
    EXPECT_EQ(answer.lines[5], "</MakeBarcodeResult>");
    // The alphabet check below would pass on an empty string, so emptiness is ruled out first.
    ASSERT_FALSE(answer.base64.empty());
    // The alphabet has no line feed or blank, so this also shows that the Base64 text is not
    // wrapped.
    EXPECT_EQ(answer.base64.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::string png = player::base642Raw(answer.base64);
    ASSERT_GE(png.size(), 8u);
    // The length 8 is given explicitly so that exactly the eight signature bytes are compared.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const std::string path = save(png, "qr.png");
    // pngcheck is optional: without the tool this check is skipped and the test goes on.
    if (testsupport::haveTool("pngcheck")) {
        EXPECT_EQ(testsupport::run({"pngcheck", path}).exitCode, 0);
    }
    // Source: ZXingReader reads the picture back.
    EXPECT_EQ(testsupport::readZXing(path, "QRCode"), std::vector<std::string>{"Hello MakeBarcode"});
    if (testsupport::haveTool("xmllint")) {
        const std::string xml = save(answer.text, "answer.xml");
        EXPECT_EQ(testsupport::run({"xmllint", "--noout", xml}).exitCode, 0);
    }
    // The object's own properties are untouched, Result included (1 at creation).
    Value value;
    ASSERT_EQ(object->getProp("Result", &value), Status::Ok);
    // The request has just succeeded with Result 0, so a 0 here would mean that its outcome had
    // leaked into the object. The empty CodeValue below shows the same for the request's settings.
    EXPECT_EQ(value.integer, 1);
    ASSERT_EQ(object->getProp("CodeValue", &value), Status::Ok);
    EXPECT_EQ(value.text, "");
}

// Writes one value, A&B <tag> "q", in three ways: as CDATA, with named entities, and with
// character references, both decimal (&#38; is &) and hexadecimal (&#x3C; is <). Equal Base64
// means that the parser gave the same text each time, which relies on the same settings giving the
// same PNG bytes.
TEST(MakeBarcode, CdataAndEntitiesGiveTheSamePicture)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string common = "<CodeType>16</CodeType><Width>300</Width><Height>300</Height>";
    Answer cdata = makeBarcode(*object, request(common + "<CodeValue><![CDATA[A&B <tag> \"q\"]]></CodeValue>"));
    Answer entities =
        makeBarcode(*object, request(common + "<CodeValue>A&amp;B &lt;tag&gt; &quot;q&quot;</CodeValue>"));
    Answer references =
        makeBarcode(*object, request(common + "<CodeValue>A&#38;B &#x3C;tag&#62; &#34;q&#34;</CodeValue>"));
    ASSERT_TRUE(cdata.returned);
    // Two empty pictures would also compare equal, so the first one must hold something.
    ASSERT_FALSE(cdata.base64.empty());
    EXPECT_EQ(cdata.base64, entities.base64);
    EXPECT_EQ(cdata.base64, references.base64);
    // Equality alone would also hold if all three were decoded wrongly in the same way; reading
    // one back settles what the text is.
    const std::string path = save(player::base642Raw(cdata.base64), "cdata.png");
    // Source: ZXingReader.
    EXPECT_EQ(testsupport::readZXing(path, "QRCode"), std::vector<std::string>{"A&B <tag> \"q\""});
}

TEST(MakeBarcode, SettingsFromTheRequest)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    struct SizeCase {
        std::string parameters;
        unsigned width;
        unsigned height;
        const char* expected;
        const char* source;
    };
    // Each row pairs parameters with the picture size and the text the reader must find. In the
    // first, Width is given as 300 and then 50, and the picture must be 300 wide.
    const SizeCase cases[] = {
        {"<CodeType>1</CodeType><CodeValue>4006381333931</CodeValue><Width>300</Width><Width>50</Width>"
         "<Height>150</Height>",
         300, 150, "4006381333931", "only the first Width counts"},
        {"<CodeType>1</CodeType><CodeValue>4006381333931</CodeValue><Width> 320 </Width><Height>150</Height>",
         320, 150, "4006381333931", "blanks kept in the text; atoi reads 320"},
        // Source: Base64 of "Base64 QR" is "QmFzZTY0IFFS" (RFC 4648, by hand).
        {"<CodeType>16</CodeType><InputDataType>1</InputDataType><CodeValue>QmFzZTY0IFFS</CodeValue>"
         "<Width>300</Width><Height>300</Height>",
         300, 300, "Base64 QR", "InputDataType 1 decodes the value"},
        {"<CodeType attr=\"1\">16</CodeType><CodeValue x=\"y\">attrs</CodeValue><Width>300</Width><Height>300</Height>"
         "<Unknown>1</Unknown>",
         300, 300, "attrs", "attributes and unknown elements are ignored"},
        {"<CodeType>16</CodeType><CodeValue>A😀B Ж</CodeValue><Width>300</Width><Height>300</Height>", 300, 300,
         "A😀B Ж", "text beyond the basic plane (a surrogate pair in the host text) survives"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.source);
        Answer answer = makeBarcode(*object, request(c.parameters));
        ASSERT_TRUE(answer.returned) << answer.message;
        const std::string png = player::base642Raw(answer.base64);
        // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
        // type, then 4 each for width and height.
        ASSERT_GE(png.size(), 24u);
        // Reads a big-endian number, as PNG stores them: bytes 00 00 01 2C give 256 + 44 = 300.
        // The cast to unsigned char comes first because a plain char of 0x80 or more may be
        // negative and would fill the upper bits.
        auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
                   (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
                   (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
                   static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
        };
        EXPECT_EQ(be32(16), c.width);
        EXPECT_EQ(be32(20), c.height);
        // The rows mix linear and QR symbols, so the reader gets no format name, unlike in the
        // other tests. The expected list has one entry, so a second symbol found would fail as
        // well.
        const std::string path = save(png, "settings.png");
        // Source: ZXingReader.
        EXPECT_EQ(testsupport::readZXing(path), std::vector<std::string>{c.expected});
    }
}

// These requests pass the reading stage and fail while the barcode is made. Unlike a refusal, such
// an answer carries a picture beside Result 1, so a caller cannot take a filled ImageBase64 for
// success. A Parameters element that is present but empty belongs here; a missing one is refused
// earlier.
TEST(MakeBarcode, GenerationFailures)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    struct FailCase {
        std::string parameters;
        bool hasPicture;
        const char* message;
        const char* source;
    };
    const FailCase cases[] = {
        {"", true, "Generation error", "empty Parameters: EAN-8 of nothing at size 0, the renderer's error picture"},
        {"<CodeType>1</CodeType><CodeValue>abc</CodeValue><Width>300</Width><Height>150</Height>", true,
         "Generation error", "invalid EAN-13 value"},
        {"<CodeType>1</CodeType><CodeValue>4006381333931</CodeValue><Width>20</Width><Height>150</Height>", true,
         "Generation error", "canvas too small"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.source);
        Answer answer = makeBarcode(*object, request(c.parameters));
        EXPECT_EQ(answer.status, Status::Ok);
        EXPECT_FALSE(answer.returned);
        ASSERT_EQ(answer.lines.size(), 6u);
        EXPECT_EQ(answer.result, "1");
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(!answer.base64.empty(), c.hasPicture);
        if (c.hasPicture) {
            const std::string png = player::base642Raw(answer.base64);
            EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        }
    }
}

TEST(MakeBarcode, Logo)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // A small Data Matrix picture of our own making serves as the logo; the QR reader
    // does not see it.
    Answer logo = makeBarcode(*object, request("<CodeType>18</CodeType><CodeValue>L</CodeValue><Width>60</Width>"
                                               "<Height>60</Height>"));
    // The return value has to be checked, because a failed generation also delivers a picture and
    // the error picture would then serve as the logo.
    ASSERT_TRUE(logo.returned);
    // Varies nothing but the logo data, so any difference between the pictures below comes from
    // the logo.
    auto withLogo = [&](const std::string& base64) {
        return makeBarcode(*object, request("<CodeType>16</CodeType><CodeValue>With logo</CodeValue>"
                                            "<QRErrorCorrectionLevel>3</QRErrorCorrectionLevel>"
                                            "<Width>300</Width><Height>300</Height>"
                                            "<LogoImageBase64>" +
                                            base64 +
                                            "</LogoImageBase64>"
                                            "<LogoSizePercentFromBarcode>20</LogoSizePercentFromBarcode>"));
    };
    Answer drawn = withLogo(logo.base64);
    // Base64 of "not a png" (by hand): the renderer drops the logo and draws the symbol alone.
    Answer dropped = withLogo("bm90IGEgcG5n");
    Answer none = withLogo("");
    // All three must succeed and stay readable: a logo that cannot be decoded is no error for the
    // request.
    for (const Answer* answer : {&drawn, &dropped, &none}) {
        ASSERT_TRUE(answer->returned) << answer->message;
        EXPECT_EQ(answer->result, "0");
        const std::string path = save(player::base642Raw(answer->base64), "logo.png");
        // Source: ZXingReader; level H carries the symbol over the covered centre.
        EXPECT_EQ(testsupport::readZXing(path, "QRCode"), std::vector<std::string>{"With logo"});
    }
    // The logo shows; the dropped one does not (its canvas may still be the colour one).
    EXPECT_NE(drawn.base64, none.base64);
    EXPECT_NE(drawn.base64, dropped.base64);
}

// Makes the object's allocations fail while the answer is being stored. The call itself still
// reports success; the failure shows in the false return value, and the second parameter stays
// without text.
TEST(MakeBarcode, AnswerThatCannotBeStored)
{
    IComponentBase* object = nullptr;
    // The two entry points report success in opposite ways: GetClassObject gives a value other
    // than 0, DestroyObject gives 0.
    ASSERT_NE(GetClassObject(toUtf16("CBarcode").c_str(), &object), 0);
    HostConnection connection;
    HostMemory hostSide;
    // Two memories are kept apart: the request is allocated from hostSide, and the object
    // allocates from objectSide. Failing only the second lets the request be built as usual.
    HostMemory objectSide;
    ASSERT_TRUE(object->Init(static_cast<IAddInDefBaseEx*>(&connection)));
    ASSERT_TRUE(object->setMemManager(static_cast<IMemoryManager*>(&objectSide)));
    objectSide.failAllocations(true);
    tVariant result;
    tVariant params[2];
    std::memset(&result, 0, sizeof result);
    // The length check on params[1] below depends on this zeroing, as the call is expected to
    // leave no text there.
    std::memset(params, 0, sizeof params);
    ASSERT_TRUE(toVariant(Value::fromText(request(kQrParameters)), &params[0], hostSide));
    ASSERT_TRUE(object->CallAsFunc(3, &result, params, 2));
    // Source: "Fail to allocate memory for result": the return value is false and the
    // answer is not handed over.
    EXPECT_EQ(result.type, TV_BOOL);
    EXPECT_FALSE(result.value.b);
    EXPECT_EQ(params[1].value.wstr.len, 0u);
    // No block of the object's may remain after the failed attempt.
    EXPECT_EQ(objectSide.liveBlocks(), 0u);
    releaseVariant(&params[0], hostSide);
    EXPECT_EQ(DestroyObject(&object), 0);
}

TEST(MakeBarcode, AnswerEscapesItsMessage)
{
    // Error texts can come from an exception; markup in them must not break the answer.
    const std::string answer = makeBarcodeAnswer(PError(2, PString("bad <value> & \x01more")), "");
    // The markup characters become entities, and the control character U+0001 disappears
    // altogether, since XML 1.0 does not allow it even as a reference.
    EXPECT_NE(answer.find("\t<ErrorMessage>bad &lt;value&gt; &amp; more</ErrorMessage>\n"), std::string::npos)
        << answer;
    if (testsupport::haveTool("xmllint")) {
        const std::string path = testsupport::tempDir() + "/escaped.xml";
        // The temporary stream closes at the end of this statement, so xmllint sees the whole
        // file.
        std::ofstream(path) << answer;
        // Source: xmllint accepts the answer as well-formed.
        EXPECT_EQ(testsupport::run({"xmllint", "--noout", path}).exitCode, 0);
    }
}

TEST(MakeBarcode, RussianMessages)
{
    // The object of the add-in's own code, so that this process's locale applies to it.
    addintest::LocalObject local;
    ASSERT_NE(local.object, nullptr);
    IComponentBase* object = local.object;
    HostMemory& memory = local.memory;
    // The default locale applies to the whole process, so it is set just before the call and put
    // back to English right after it. The answer is already finished text by then.
    PLocale::setDefaultLocaleId(PLocale::Russian);
    tVariant result;
    tVariant params[2];
    std::memset(&result, 0, sizeof result);
    std::memset(params, 0, sizeof params);
    ASSERT_TRUE(toVariant(Value::fromText("<MakeBarcode/>"), &params[0], memory));
    ASSERT_TRUE(object->CallAsFunc(3, &result, params, 2));
    PLocale::setDefaultLocaleId(PLocale::English);
    Value answer = fromVariant(params[1], &memory);
    // Source: the Russian text of the missing MakeBarcode/Parameters error.
    EXPECT_NE(answer.text.find("\t<ErrorMessage>Тэг MakeBarcode/Parameters не найден.</ErrorMessage>"),
              std::string::npos)
        << answer.text;
    releaseVariant(&params[0], memory);
    releaseVariant(&params[1], memory);
    EXPECT_EQ(DestroyObject(&local.object), 0);
}

TEST(MakeBarcode, RequestOfUnpairedSurrogatesIsNotEmpty)
{
    // A request with characters is not an empty request, even when none of them survives the
    // conversion to UTF-8: it is then a document with nothing in it.
    addintest::LocalObject local;
    ASSERT_NE(local.object, nullptr);
    IComponentBase* object = local.object;
    HostMemory& memory = local.memory;
    struct Case {
        std::vector<WCHAR_T> units;
        const char* message;
        const char* source;
    };
    // 0xD800 is a high surrogate and 0xDC00 a low one. In the order D800 DC00 they would form one
    // valid character; alone or reversed they form none. Only the row without units may get the
    // message for an empty request.
    const Case cases[] = {
        {{0xD800}, "Fail to read xml. Maybe bad format.", "one lone high surrogate: one character, no XML"},
        {{0xDC00, 0xD800}, "Fail to read xml. Maybe bad format.", "a reversed pair: two characters, no XML"},
        {{}, "No input data.", "no characters at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<WCHAR_T> units = c.units;
        tVariant result;
        tVariant params[2];
        std::memset(&result, 0, sizeof result);
        std::memset(params, 0, sizeof params);
        params[0] = addintest::rawWideText(units);
        ASSERT_TRUE(object->CallAsFunc(3, &result, params, 2));
        EXPECT_EQ(result.type, TV_BOOL);
        EXPECT_FALSE(result.value.b);
        Value answer = fromVariant(params[1], &memory);
        EXPECT_NE(answer.text.find("\t<Result>1</Result>\n"), std::string::npos) << answer.text;
        EXPECT_NE(answer.text.find(std::string("\t<ErrorMessage>") + c.message + "</ErrorMessage>\n"),
                  std::string::npos)
            << answer.text;
        // Only the answer goes back to this memory; the request was not allocated from it.
        releaseVariant(&params[1], memory);
    }
    EXPECT_EQ(DestroyObject(&local.object), 0);
}
