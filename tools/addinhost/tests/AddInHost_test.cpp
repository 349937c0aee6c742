/*
 * Tests the host in two layers. The first tests use text conversion, host memory, value syntax and
 * callbacks on their own, with no library loaded. Those on the SampleAddInTest fixture open the
 * sample add-in and reach it through its exported entry points. Each of them gets a new object,
 * whose host records errors and events from its creation on, so the expected counts are totals for
 * that one test. Teardown then checks that no host memory is still held and closes the object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "AddInHost.h"
#include "testsupport.h"

using namespace addinhost;

namespace {

// The length test comes first because the subtraction would wrap for a tail longer than the text.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(AddInHostTest, Utf16Conversion)
{
    // Code units worked out by hand from the UTF-8 and UTF-16 encoding rules.
    struct Case {
        const char* utf8;
        // The four-byte case needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
        // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        HostString units;
        // The text after the way back; it differs from utf8 only where a broken sequence was
        // replaced.
        const char* back;
    } cases[] = {
        {"A", {0x41}, "A"},
        {"\xC3\xA9", {0xE9}, "\xC3\xA9"},
        {"\xE2\x82\xAC", {0x20AC}, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"\xC3\x41", {0xFFFD, 0x41}, "\xEF\xBF\xBD" "A"},  // a broken sequence shows as U+FFFD
        {"\xC0\x80", {0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // over-long form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        HostString units = toUtf16(c.utf8);
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(toUtf8(units.c_str()), c.back);
    }
    // A high surrogate with no low one after it is replaced alone; the letter that follows must
    // survive.
    const WCHAR_T lone[] = {0xD800, 0x41, 0};
    EXPECT_EQ(toUtf8(lone), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(toUtf8(nullptr), "");
}

TEST(AddInHostTest, HostMemoryTracksBlocks)
{
    HostMemory memory;
    void* block = nullptr;
    // Six bytes make room for three 16-bit units.
    ASSERT_TRUE(memory.AllocMemory(&block, 6));
    EXPECT_TRUE(memory.owns(block));
    EXPECT_EQ(memory.blockSize(block), 6u);
    // Not cleared, so no terminator is found by chance.
    EXPECT_EQ(memory.textUnits(block), -1);
    // Puts the terminator in the second unit, so the text is one unit long.
    static_cast<WCHAR_T*>(block)[1] = 0;
    EXPECT_EQ(memory.textUnits(block), 1);
    EXPECT_TRUE(memory.isZeroTerminated(block));
    EXPECT_EQ(memory.liveBlocks(), 1u);

    // An address this memory did not hand out is counted as a bad free, and the live block must
    // stay unaffected.
    int stranger = 0;
    memory.release(&stranger);
    EXPECT_EQ(memory.badFrees(), 1u);
    memory.FreeMemory(&block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(memory.liveBlocks(), 0u);
    // Null is accepted in place of a block address when freeing, but refused when allocating.
    memory.FreeMemory(nullptr);
    EXPECT_FALSE(memory.AllocMemory(nullptr, 4));

    memory.failAllocations(true);
    EXPECT_FALSE(memory.AllocMemory(&block, 4));
    EXPECT_EQ(memory.failedAllocations(), 1u);
    memory.failAllocations(false);
    EXPECT_TRUE(memory.AllocMemory(&block, 4));
    // Counts the 6-byte block and the last 4-byte one; the null request and the refused one are
    // left out.
    EXPECT_EQ(memory.allocations(), 2u);
}

TEST(AddInHostTest, ValueSyntax)
{
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; the refused rows just hold 0.
        int type;
        // The form toString gives back, which may differ from the input: "hello" gains its prefix,
        // and "bool:0" becomes "bool:false".
        const char* shown;
    } cases[] = {
        {"hello", true, TV_PWSTR, "str:hello"},
        {"str:get", true, TV_PWSTR, "str:get"},
        {"str:", true, TV_PWSTR, "str:"},
        {"astr:ab", true, TV_PSTR, "astr:ab"},
        {"int:-5", true, TV_I4, "int:-5"},
        {"int:2147483647", true, TV_I4, "int:2147483647"},
        {"int:2147483648", false, 0, ""},  // beyond 32 bits
        {"int:5x", false, 0, ""},
        {"int64:-9000000000", true, TV_I8, "int64:-9000000000"},
        {"double:1.5", true, TV_R8, "double:1.5"},
        {"double:abc", false, 0, ""},
        {"bool:true", true, TV_BOOL, "bool:true"},
        {"bool:0", true, TV_BOOL, "bool:false"},
        {"bool:yes", false, 0, ""},
        {"empty", true, TV_EMPTY, "empty"},
        {"null", true, TV_NULL, "null"},
        {"file:/nonexistent/x", false, 0, ""},
        {"http://x", true, TV_PWSTR, "str:http://x"},  // unknown prefixes are plain text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Value v;
        std::string error;
        EXPECT_EQ(parseValue(c.text, &v, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(v.type, c.type);
            EXPECT_EQ(v.toString(), c.shown);
        } else {
            // A refusal has to explain itself, since the probe prints this text to the user.
            EXPECT_FALSE(error.empty());
        }
    }
    std::string path = testsupport::tempDir() + "/blob.bin";
    // The length is given because the data holds a zero byte. The stream is a temporary, so the
    // file is flushed and closed by the end of this statement, before parseValue opens it.
    std::ofstream(path, std::ios::binary).write("a\0b", 3);
    Value blob;
    // The error pointer may be null, here with input that parses.
    ASSERT_TRUE(parseValue("file:" + path, &blob, nullptr));
    EXPECT_EQ(blob.type, TV_BLOB);
    EXPECT_EQ(blob.bytes, std::string("a\0b", 3));
}

TEST(AddInHostTest, HostValuesRoundTrip)
{
    HostMemory memory;
    Value in = Value::fromText("Штрихкод");
    tVariant v;
    ASSERT_TRUE(toVariant(in, &v, memory));
    EXPECT_EQ(v.type, TV_PWSTR);
    // Eight letters: the length counts UTF-16 units, without the terminator and not the 16 bytes
    // of the UTF-8 text.
    EXPECT_EQ(v.value.wstr.len, 8u);
    Value out = fromVariant(v, &memory);
    EXPECT_EQ(out.text, "Штрихкод");
    EXPECT_TRUE(out.zeroTerminated);
    // The block itself is one unit longer than the text, for the terminator.
    EXPECT_EQ(out.blockSize, 9 * sizeof(WCHAR_T));
    releaseVariant(&v, memory);
    EXPECT_EQ(memory.liveBlocks(), 0u);
    // Releasing also resets the type, so the variant no longer refers to the freed block.
    EXPECT_EQ(v.type, TV_EMPTY);
}

TEST(AddInHostTest, CallbacksAreRecorded)
{
    HostConnection host;
    std::vector<std::string> echoed;
    host.setEcho([&](const std::string& line) { echoed.push_back(line); });
    HostString source = toUtf16("Src"), text = toUtf16("Текст");
    host.AddError(1003, source.c_str(), text.c_str(), 7);
    // Null data is recorded as an empty text, which is why the echoed line below ends in a space.
    host.ExternalEvent(source.c_str(), text.c_str(), nullptr);
    IMsgBoxN* box = static_cast<IMsgBoxN*>(host.GetInterface(InterfaceMsgBox));
    ASSERT_NE(box, nullptr);
    tVariant answer;
    host.setConfirmAnswer(false);
    // Two answers are kept apart: the return value says that the call worked, the variant holds
    // what the user is taken to have chosen, here false.
    EXPECT_TRUE(box->Confirm(text.c_str(), &answer));
    EXPECT_EQ(answer.type, TV_BOOL);
    EXPECT_FALSE(answer.value.b);
    EXPECT_TRUE(box->Alert(text.c_str()));
    // The host answers null for an interface number it does not provide.
    EXPECT_EQ(host.GetInterface(static_cast<Interfaces>(3)), nullptr);
    ASSERT_NE(host.GetInterface(InterfacePlatformInfo), nullptr);

    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(host.errors()[0].code, 1003);
    EXPECT_EQ(host.errors()[0].description, "Текст");
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].data, "");
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].kind, RecordedMessageBox::Confirm);
    std::vector<std::string> lines = {"AddError: 1003 Src Текст 7", "ExternalEvent: Src Текст ", "Confirm: Текст",
                                      "Alert: Текст"};
    // Compares the whole list, so the order of the callbacks is checked as well as their text.
    EXPECT_EQ(echoed, lines);
    EXPECT_EQ(host.GetEventBufferDepth(), 1);
}

// Gives each test a connected CSample object, and makes the memory check part of every test that
// uses it.
class SampleAddInTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library = AddInLibrary::open(SAMPLE_ADDIN_PATH, &error);
        ASSERT_TRUE(library) << error;
        object = library->create("CSample", ConnectOptions(), &error);
        ASSERT_TRUE(object) << error;
        ASSERT_TRUE(object->connected());
    }

    void TearDown() override
    {
        // A failed assertion in SetUp ends only SetUp, and googletest still runs TearDown, so the
        // object may not exist.
        if (!object)
            return;
        // Everything the object handed over was freed as Tessary frees it.
        EXPECT_EQ(object->memory().liveBlocks(), 0u);
        EXPECT_EQ(object->memory().badFrees(), 0u);
        EXPECT_EQ(object->close(), 0);
    }

    // Members are destroyed in reverse order, so the object goes before this reference to its
    // library.
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> object;
};

TEST_F(SampleAddInTest, EntryPoints)
{
    EXPECT_EQ(library->classNames(), "CSample");
    EXPECT_TRUE(library->exports("SetPlatformCapabilities"));
    EXPECT_FALSE(library->exports("PlatformNativeBase"));  // only the entry points are exported
    EXPECT_TRUE(object->capabilitiesCalled());
    // The sample returns a fixed 1 for any capability value.
    EXPECT_EQ(object->capabilitiesAnswer(), 1);
    EXPECT_TRUE(object->initAnswer());
    EXPECT_EQ(object->getInfo(), 3003);

    std::string error;
    // Differs from the offered name in case alone, so GetClassObject returns 0 and create has to
    // report that with a text.
    EXPECT_EQ(library->create("csample", ConnectOptions(), &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(SampleAddInTest, FindByEitherName)
{
    const long english = object->findProp("Text");
    // Text is the first property the sample registers.
    EXPECT_EQ(english, 0);
    EXPECT_EQ(object->findProp("Текст"), english);
    // Case counts in both alphabets, and a name that is not found gives -1 without an error being
    // reported, as the last check shows.
    EXPECT_EQ(object->findProp("text"), -1);
    EXPECT_EQ(object->findProp("ТЕКСТ"), -1);
    EXPECT_EQ(object->findMethod("Fail"), object->findMethod("Сбой"));
    EXPECT_EQ(object->findMethod("fail"), -1);
    EXPECT_TRUE(object->host().errors().empty());
}

TEST_F(SampleAddInTest, UnknownPropertyIndex)
{
    // The count is one past the last valid index, so this is the nearest index that has to fail.
    const long n = object->component()->GetNProps();
    Value v;
    EXPECT_EQ(object->getPropAt(n, &v), Status::Failed);
    ASSERT_EQ(object->host().errors().size(), 1u);
    const RecordedError& e = object->host().errors()[0];
    EXPECT_EQ(e.code, 1003);
    EXPECT_EQ(e.source, "CSample");
    // Only the end of the description is compared; what stands before it is left open.
    EXPECT_TRUE(endsWith(e.description, "[2]no prop found for index " + std::to_string(n))) << e.description;
    EXPECT_EQ(e.status, 2);
}

TEST_F(SampleAddInTest, RaisingHandler)
{
    CallResult r = object->call("Сбой", {Value::fromText("boom")});
    EXPECT_EQ(r.status, Status::Ok);  // the method was found: the call answers true
    ASSERT_EQ(object->host().errors().size(), 1u);
    const RecordedError& e = object->host().errors()[0];
    EXPECT_EQ(e.code, 1003);
    // Built from what the sample throws: its source text, the 42, the code 500 in brackets and the
    // message with the argument added.
    EXPECT_EQ(e.description, "sample/SampleAddIn:42[500]sample failure: boom");
    // The thrown code arrives as the status, while the code field holds 1003 as it does for an
    // unknown index.
    EXPECT_EQ(e.status, 500);
}

TEST_F(SampleAddInTest, PropertyAndEcho)
{
    EXPECT_EQ(object->setProp("Текст", Value::fromText("Привет")), Status::Ok);
    Value v;
    ASSERT_EQ(object->getProp("Text", &v), Status::Ok);
    EXPECT_EQ(v.toString(), "str:Привет");
    EXPECT_TRUE(v.zeroTerminated);
    // Six letters and the terminator.
    EXPECT_EQ(v.blockSize, 7 * sizeof(WCHAR_T));

    // An integer is refused by the property's type check and reported.
    EXPECT_EQ(object->setProp("Text", Value::fromInt(3)), Status::Ok);
    // The call above answered Ok all the same, so the refusal shows only in the recorded errors;
    // the read below proves that the old text was kept.
    ASSERT_EQ(object->host().errors().size(), 1u);
    EXPECT_EQ(object->host().errors()[0].status, 103);
    ASSERT_EQ(object->getProp("Text", &v), Status::Ok);
    EXPECT_EQ(v.text, "Привет");

    // The explicit length keeps the zero byte, which would otherwise end the string after one
    // byte.
    CallResult r = object->call("Echo", {Value::fromBlob(std::string("\x01\x00\x02", 3))});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_BLOB);
    EXPECT_EQ(r.result.bytes, std::string("\x01\x00\x02", 3));
    ASSERT_EQ(r.params.size(), 1u);
    // Echo sends one event for each call while it is connected.
    EXPECT_EQ(object->host().events().size(), 1u);

    EXPECT_EQ(object->call("Missing", {}).status, Status::NotFound);
}

TEST_F(SampleAddInTest, NamesAreTerminatedCopies)
{
    struct Case {
        HostText text;
        const char* expected;
    } cases[] = {
        {object->propName(0, 0), "Text"},
        {object->propName(0, 1), "Текст"},
        {object->methodName(1, 0), "Fail"},
        {object->methodName(1, 1), "Сбой"},
        {object->registerExtensionAs(), "CSample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_FALSE(c.text.isNull);
        EXPECT_EQ(c.text.text, c.expected);
        EXPECT_TRUE(c.text.zeroTerminated);
        // The block holds the text and its terminator exactly: for "Text" that is five units.
        EXPECT_EQ(c.text.blockSize, (toUtf16(c.expected).size() + 1) * sizeof(WCHAR_T));
    }
    HostText none = object->propName(5, 0);
    EXPECT_TRUE(none.isNull);
    // This index lies past the last property. The single error also shows that the five lookups
    // before it reported none.
    EXPECT_EQ(object->host().errors().size(), 1u);
}

// The sample's SetLocale sets the default locale from the language name; its Greeting
// answers through tr, so the language follows. Texts as the sample stores them.
TEST_F(SampleAddInTest, TrFollowsTheLocaleTheHostSets)
{
    // The rows switch back and forth on one object, so an answer left over from the row before
    // would be noticed.
    struct Case {
        const char* locale;
        const char* greeting;
    } cases[] = {
        {"en", "Hello"},
        {"ru_RU", "Привет"},  // a name containing "ru" is Russian
        {"RU", "Hello"},      // the match is case-sensitive
        {"ru", "Привет"},
        {"de", "Hello"},
    };
    EXPECT_EQ(object->findProp("Greeting"), object->findProp("Приветствие"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        object->component()->SetLocale(toUtf16(c.locale).c_str());
        Value v;
        ASSERT_EQ(object->getProp("Приветствие", &v), Status::Ok);
        EXPECT_EQ(v.text, c.greeting);
        EXPECT_TRUE(v.zeroTerminated);
    }
    // The default locale is not kept in the object, so the test ends by choosing English itself
    // and does not rely on what the last row left behind.
    object->component()->SetLocale(toUtf16("en").c_str());
    EXPECT_TRUE(object->host().errors().empty());
}

TEST_F(SampleAddInTest, RefusedHostMemory)
{
    // Switched on only now, after SetUp has created and connected the object with memory
    // available.
    object->memory().failAllocations(true);
    bool answer = false;
    HostText name = object->registerExtensionAs(&answer);
    EXPECT_TRUE(answer);  // the answer stays true, the name is null
    EXPECT_TRUE(name.isNull);
    // Allowed again before TearDown, so that the object is closed under normal conditions.
    object->memory().failAllocations(false);
}

} // namespace
