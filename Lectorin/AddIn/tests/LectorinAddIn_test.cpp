// The recognition library as Tessary finds it: its entry points, the object, and the three
// methods driven through the component interface by the test host and by addin-probe.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "EntryPoints.h"
#include "LectorinTestImages.h"
#include "testsupport.h"

using namespace addinhost;
using lectorintest::Grey;

namespace {

const char* const kLibrary = LECTORIN_LIBRARY_PATH;
const char* const kClass = "CVornLectorinAddInNative";
constexpr int kZintEan13 = 13;

// An object connected as the recognition hosts connect it (capabilities 3).
std::unique_ptr<AddInObject> connect(std::shared_ptr<AddInLibrary>& library)
{
    std::string error;
    if (!library)
        library = AddInLibrary::open(kLibrary, &error);
    if (!library) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    ConnectOptions options;
    options.capabilities = 3;
    std::unique_ptr<AddInObject> object = library->create(kClass, options, &error);
    if (!object || !object->connected())
        ADD_FAILURE() << error;
    return object;
}

std::unique_ptr<AddInObject> connect()
{
    std::shared_ptr<AddInLibrary> library;
    return connect(library);
}

std::string saved(const Grey& g, const std::string& name)
{
    const std::string path = testsupport::tempDir() + "/" + name + ".png";
    EXPECT_TRUE(lectorintest::writePng(path, g));
    return path;
}

// zint's EAN-13 of "590123412345" with light margins for the quiet-zone search.
std::string ean13Fixture()
{
    static std::string path;
    if (path.empty()) {
        const Grey g = lectorintest::zintPicture(kZintEan13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"});
        if (g.width > 0)
            path = saved(g, "ean13_590123412345");
    }
    return path;
}

std::vector<std::string> outputLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(LectorinLibrary, ExportsExactlyTheFourEntryPoints)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    const testsupport::RunResult r = testsupport::run({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Source: the four entry points of the Linux build; GetAttachType is the Windows build's only.
    EXPECT_EQ(testsupport::nmNames(r.out), (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject",
                                             "SetPlatformCapabilities"}));
}

TEST(LectorinLibrary, LinksLibtiff)
{
    if (!testsupport::haveTool("ldd"))
        GTEST_SKIP() << "ldd is missing";
    const testsupport::RunResult r = testsupport::run({"ldd", kLibrary});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("libtiff"), std::string::npos) << r.out;
}

TEST(LectorinLibrary, EntryPoints)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete()) << dlerror();
    // Source: the one class name, no separator.
    EXPECT_EQ(toUtf8(lib.getClassNames()), kClass);
    // Source: SetPlatformCapabilities ignores the host's level and answers 3.
    for (int caps : {0, 1, 2, 3, -1, 1000})
        EXPECT_EQ(lib.setPlatformCapabilities(caps), 3) << caps;

    // Source: the class name is not examined; every call on an empty slot makes the one class.
    struct NameCase {
        const char* name;  // null: no name at all
    } names[] = {{kClass}, {"CBarcode"}, {""}, {nullptr}};
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name ? c.name : "<null>");
        IComponentBase* object = nullptr;
        const HostString name = toUtf16(c.name ? c.name : "");
        const long made = lib.getClassObject(c.name ? name.c_str() : nullptr, &object);
        ASSERT_NE(object, nullptr);
        EXPECT_NE(made, 0);
        EXPECT_EQ(object->GetNMethods(), 3);

        // Source: a filled slot is refused with 0 and left as it is.
        IComponentBase* before = object;
        EXPECT_EQ(lib.getClassObject(name.c_str(), &object), 0);
        EXPECT_EQ(object, before);

        // Source: DestroyObject answers 0 and clears the slot, -1 for an empty slot.
        EXPECT_EQ(lib.destroyObject(&object), 0);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(lib.destroyObject(&object), -1);
    }
    // Without a slot nothing is made and nothing breaks.
    EXPECT_EQ(lib.getClassObject(toUtf16(kClass).c_str(), nullptr), 0);
    EXPECT_EQ(lib.destroyObject(nullptr), -1);
}

TEST(LectorinObject, InfoNamesAndMethodTable)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // Source: the host's connection as the recognition hosts make it.
    EXPECT_EQ(object->capabilitiesAnswer(), 3);
    // Source: the extended component base answers 4000.
    EXPECT_EQ(object->getInfo(), 4000);
    // Source: Init sets the host's event buffer depth to 4096.
    EXPECT_EQ(object->host().GetEventBufferDepth(), 4096);

    IComponentBase* c = object->component();
    EXPECT_EQ(c->GetNProps(), 0);
    ASSERT_EQ(c->GetNMethods(), 3);
    // Source: the add-in's method table (number, names, "REF()", "REF(REF,REF)", "REF(REF)").
    struct MethodCase {
        long index;
        const char* english;
        const char* russian;
        long params;
    } methods[] = {
        {0, "Version", "Версия", 0},
        {1, "RecognizeBarcodes", "РаспознатьШтрихкоды", 2},
        {2, "IsEmptySheet", "ЭтоПустойЛист", 1},
    };
    for (const MethodCase& m : methods) {
        SCOPED_TRACE(m.english);
        EXPECT_EQ(object->findMethod(m.english), m.index);
        EXPECT_EQ(object->findMethod(m.russian), m.index);
        EXPECT_EQ(object->methodName(m.index, 0).text, m.english);
        EXPECT_EQ(object->methodName(m.index, 1).text, m.russian);
        EXPECT_EQ(c->GetNParams(m.index), m.params);
        EXPECT_TRUE(c->HasRetVal(m.index));
    }

    // Source: Version answers "2.1.0.4", by either name.
    for (const char* name : {"Version", "Версия"}) {
        const CallResult r = object->call(name, {});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_PWSTR);
        EXPECT_EQ(r.result.text, "2.1.0.4");
    }
    EXPECT_TRUE(object->host().errors().empty());
}

TEST(LectorinObject, InitOnlyOnce)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    HostConnection other;
    // Source: a second Init is refused and keeps the first connection.
    EXPECT_FALSE(object->component()->Init(static_cast<IAddInDefBase*>(&other)));
    EXPECT_EQ(other.GetEventBufferDepth(), 1);
    EXPECT_EQ(object->host().GetEventBufferDepth(), 4096);
}

TEST(LectorinObject, RegisterExtensionAs)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete());
    IComponentBase* object = nullptr;
    ASSERT_NE(lib.getClassObject(nullptr, &object), 0);
    HostConnection host;
    HostMemory memory;
    ASSERT_TRUE(object->Init(static_cast<IAddInDefBase*>(&host)));

    // Source: no memory manager, no name.
    WCHAR_T* name = nullptr;
    EXPECT_FALSE(object->RegisterExtensionAs(&name));
    EXPECT_EQ(name, nullptr);

    ASSERT_TRUE(object->setMemManager(static_cast<IMemoryManager*>(&memory)));
    // A failed allocation hands nothing over, so the answer is false.
    memory.failAllocations(true);
    EXPECT_FALSE(object->RegisterExtensionAs(&name));
    EXPECT_EQ(name, nullptr);
    memory.failAllocations(false);

    // Source: "AddInNativeExtension", 20 units and the terminator, 42 bytes.
    ASSERT_TRUE(object->RegisterExtensionAs(&name));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(toUtf8(name), "AddInNativeExtension");
    EXPECT_EQ(memory.blockSize(name), 42u);
    EXPECT_EQ(memory.textUnits(name), 20);
    memory.release(name);
    EXPECT_FALSE(object->RegisterExtensionAs(nullptr));

    // Source: SetUserLanguage ends in SetLocale, which does nothing; Done does nothing either.
    componentUserLanguage(object)->SetUserLanguage(toUtf16("ru").c_str());
    object->Done();
    EXPECT_EQ(object->GetInfo(), 4000);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_EQ(lib.destroyObject(&object), 0);
    EXPECT_EQ(memory.badFrees(), 0u);
}

TEST(LectorinObject, RecognizeBarcodesOfAFixture)
{
    const std::string path = ean13Fixture();
    if (path.empty())
        GTEST_SKIP() << "zint missing";
    // zint computes the check digit 7 (GS1 mod-10 of 590123412345); zbarimg must agree.
    if (testsupport::haveTool("zbarimg")) {
        EXPECT_EQ(testsupport::readZbar(path), (std::vector<std::string>{"5901234123457"}));
    }

    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // The step in every form the host may pass it; refused ones and steps below 1 scan every line.
    struct StepCase {
        const char* what;
        Value step;
        const char* expected;
    } cases[] = {
        {"int 1", Value::fromInt(1), "5901234123457"},
        {"double 2", Value::fromDouble(2.0), "5901234123457"},
        {"int 0", Value::fromInt(0), "5901234123457"},
        {"int -7", Value::fromInt(-7), "5901234123457"},
        {"text", Value::fromText("3"), "5901234123457"},
        {"empty", Value::empty(), "5901234123457"},
        {"huge double", Value::fromDouble(1e300), "5901234123457"},
        // One line in 2147483647: only line 0 of each pass, in the margins; nothing found.
        {"int max", Value::fromInt(2147483647), ""},
    };
    for (StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = object->call("РаспознатьШтрихкоды", {Value::fromText(path), c.step});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_PWSTR);
        EXPECT_EQ(r.result.text, c.expected);
    }
    EXPECT_TRUE(object->host().errors().empty());
}

TEST(LectorinObject, PicturesWithoutCodes)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string white = saved(Grey(400, 300, 255), "white");
    const CallResult r = object->call("RecognizeBarcodes", {Value::fromText(white), Value::fromInt(1)});
    EXPECT_EQ(r.status, Status::Ok);
    // Source: an image without codes answers the empty text, and nothing is reported.
    EXPECT_EQ(r.result.type, TV_PWSTR);
    EXPECT_EQ(r.result.text, "");
    EXPECT_TRUE(object->host().errors().empty());
}

TEST(LectorinObject, UnreadableFilesAreNotReportedToTheHost)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string dir = testsupport::tempDir();
    const std::string garbage = dir + "/garbage.png";
    {
        FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    // Source: the methods never call the host's error reporting; the caller sees no value from
    // RecognizeBarcodes and false from IsEmptySheet.
    struct Case {
        const char* what;
        Value path;
    } cases[] = {
        {"missing png", Value::fromText(dir + "/missing.png")},
        {"missing tif", Value::fromText(dir + "/missing.tif")},
        {"a folder", Value::fromText(dir)},
        {"not a picture", Value::fromText(garbage)},
        {"a number for the path", Value::fromInt(5)},
        {"an empty path", Value::fromText("")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        object->host().clearRecords();
        CallResult r = object->call("RecognizeBarcodes", {c.path, Value::fromInt(1)});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        r = object->call("IsEmptySheet", {c.path});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_BOOL);
        EXPECT_FALSE(r.result.boolean);
        EXPECT_TRUE(object->host().errors().empty());
    }
}

TEST(LectorinObject, PathThatIsNotUtf16)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    IComponentBase* c = object->component();
    // A lone high surrogate: no file name can be made of it; the engine throws, the add-in must not.
    std::vector<WCHAR_T> units;
    for (char ch : testsupport::tempDir() + "/a")
        units.push_back(static_cast<unsigned char>(ch));
    units.push_back(0xD800);
    for (char ch : std::string(".png"))
        units.push_back(static_cast<unsigned char>(ch));
    units.push_back(0);

    tVariant params[2];
    std::memset(params, 0, sizeof params);
    params[0].type = TV_PWSTR;
    params[0].value.wstr.ptr = units.data();
    params[0].value.wstr.len = static_cast<uint32_t>(units.size() - 1);
    params[1].type = TV_I4;
    params[1].value.i32 = 1;
    tVariant result;
    std::memset(&result, 0, sizeof result);
    EXPECT_TRUE(c->CallAsFunc(object->findMethod("RecognizeBarcodes"), &result, params, 2));
    EXPECT_EQ(result.type, TV_EMPTY);
    // The conversion's exception leaves the empty-sheet test like any other: dropped, so the
    // return value stays as the host passed it (an unreadable file, by contrast, answers false).
    std::memset(&result, 0, sizeof result);
    EXPECT_TRUE(c->CallAsFunc(object->findMethod("IsEmptySheet"), &result, params, 1));
    EXPECT_EQ(result.type, TV_EMPTY);
    EXPECT_TRUE(object->host().errors().empty());
}

TEST(LectorinObject, IsEmptySheet)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // A4 at 300 dpi; hand computation of the grid: cell 43 pixels, 383 dark pixels make ink.
    const Grey white(2480, 3508, 255);
    Grey square = white;
    for (int y = 1500; y < 1540; ++y)
        for (int x = 1200; x < 1240; ++x)
            square.at(x, y) = 0;  // 1600 dark pixels, over the limit in some cell
    struct Case {
        const char* what;
        const Grey* picture;
        bool empty;
    } cases[] = {
        {"white A4", &white, true},
        {"A4 with a black square", &square, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = object->call("ЭтоПустойЛист", {Value::fromText(saved(*c.picture, "sheet"))});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_BOOL);
        EXPECT_EQ(r.result.boolean, c.empty);
    }
    EXPECT_TRUE(object->host().errors().empty());

    // A picture too narrow for the grid is not a verdict: false, and the host hears nothing.
    const CallResult r = object->call("IsEmptySheet", {Value::fromText(saved(Grey(50, 50, 255), "narrow"))});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_FALSE(r.result.boolean);
    EXPECT_TRUE(object->host().errors().empty());
}

TEST(LectorinProbe, MustShowThroughTheProbeHost)
{
    const std::string path = ean13Fixture();
    if (path.empty())
        GTEST_SKIP() << "zint missing";
    const testsupport::RunResult r =
        testsupport::run({ADDIN_PROBE_PATH, "--caps", "3", kLibrary, kClass, "names", "info", "ext", "call", "Version",
                          "call", "RecognizeBarcodes", path, "int:1"},
                         std::string(), 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Sources: the class name, GetInfo 4000, the extension name, "2.1.0.4", and zint's
    // check digit for 590123412345 (confirmed by zbarimg above).
    const std::vector<std::string> expected = {
        "GetClassNames = CVornLectorinAddInNative",
        "GetInfo = 4000",
        "RegisterExtensionAs: ok",
        "RegisterExtensionAs = str:AddInNativeExtension",
        "Version: ok",
        "Version = str:2.1.0.4",
        "RecognizeBarcodes: ok",
        "RecognizeBarcodes = str:5901234123457",
    };
    EXPECT_EQ(outputLines(r.out), expected) << r.out;
}

TEST(LectorinProbe, MissingFileAnswersNoValueAndNoError)
{
    const std::string missing = testsupport::tempDir() + "/missing.tif";
    const testsupport::RunResult r = testsupport::run(
        {ADDIN_PROBE_PATH, "--caps", "3", kLibrary, kClass, "call", "RecognizeBarcodes", missing, "int:1"});
    // The call succeeds (exit 0) with no value; the host's error reporting is not called.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> expected = {
        "RecognizeBarcodes: ok",
        "RecognizeBarcodes = empty",
    };
    EXPECT_EQ(outputLines(r.out), expected) << r.out;
}
