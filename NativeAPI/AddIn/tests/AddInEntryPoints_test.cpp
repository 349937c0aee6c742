// The library as Tessary finds it: exported entry points, the class, and the table of
// properties and methods seen through the component interface.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "EntryPoints.h"
#include "AddInNative.h"
#include "AddInTestUtil.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;
using addintest::kLibrary;

namespace {

// The property table as the host sees it: index, English and Russian name, host type of
// the value read at creation, access.
struct PropertyCase {
    long index;
    const char* english;
    const char* russian;
    int type;
    bool writable;
};

// Source: the add-in's property table (row number less one is the host index).
const PropertyCase kProperties[] = {
    {0, "Font", "Шрифт", TV_PWSTR, true},
    {1, "FontSize", "РазмерШрифта", TV_I4, true},
    {2, "TextAlign", "ОриентацияТекста", TV_I4, true},
    {3, "TextPos", "ПоложениеТекста", TV_I4, true},
    {4, "TextVisible", "ОтображатьТекст", TV_BOOL, true},
    {5, "BgTransparent", "ПрозрачныйФон", TV_BOOL, true},
    {6, "CanvasRotation", "УголПоворота", TV_I4, true},
    {7, "CodeType", "ТипКода", TV_I4, true},
    {8, "CodeAuto", "АвтоТип", TV_BOOL, true},
    {9, "CodeValue", "ЗначениеКода", TV_PWSTR, true},
    {10, "Width", "Ширина", TV_I4, true},
    {11, "Height", "Высота", TV_I4, true},
    {12, "ECL", "ECL", TV_I4, true},
    {13, "QRErrorCorrectionLevel", "УровеньКоррекцииQR", TV_I4, true},
    {14, "GS1DatabarRowCount", "GS1DatabarКоличествоСтрок", TV_I4, true},
    {15, "BarVerticalAlign", "ВертикальноеВыравниваниеКода", TV_I4, true},
    {16, "InputDataType", "ТипВходныхДанных", TV_I4, true},
    {17, "RemoveExeedBackgroud", "УбратьЛишнийФон", TV_BOOL, true},
    {18, "LogoImage", "ЛоготипКартинка", TV_PWSTR, true},
    {19, "LogoSizePercentFromBarcode", "ЛоготипРазмерПроцентОтШК", TV_I4, true},
    {20, "CodeText", "ТекстКода", TV_PWSTR, false},
    {21, "CodeMinWidth", "МинимальнаяШиринаКода", TV_I4, false},
    {22, "CodeMinHeight", "МинимальнаяВысотаКода", TV_I4, false},
    {23, "FontCount", "КоличествоШрифтов", TV_I4, false},
    {24, "GraphicsPresent", "ГрафикаУстановлена", TV_BOOL, false},
    {25, "Version", "Версия", TV_PWSTR, false},
    {26, "Result", "Результат", TV_I4, false},
    {27, "TextColor", "ЦветТекста", TV_I4, true},
    {28, "BgColor", "ЦветФона", TV_I4, true},
    {29, "BarColor", "ЦветПолос", TV_I4, true},
    {30, "CanvasXOffset", "ГорСмещение", TV_I4, true},
    {31, "CanvasYOffset", "ВертСмещение", TV_I4, true},
    {32, "CanvasMargin", "РазмерКрая", TV_I4, true},
    {33, "BarAlign", "ВыравниваниеКода", TV_I4, true},
    {34, "CodeIsRaw", "СодержитКС", TV_BOOL, true},
    {35, "CodeShowCS", "ВидимостьКС", TV_BOOL, true},
    {36, "CodeCheckSymbol", "КонтрольныйСимвол", TV_PWSTR, true},
    {37, "CodeSentinel", "РазделителиКода", TV_PWSTR, true},
    {38, "AspectRatio", "Пропорции", TV_PWSTR, true},
    {39, "RowCount", "КоличествоСтрок", TV_I4, true},
    {40, "ColumnCount", "КоличествоСтолбцов", TV_I4, true},
    {41, "MaxFontSizeForHinting", "МаксимальныйРазмерШрифтаДляПринтеровНизкогоРазрешения", TV_I4, true},
};

struct MethodCase {
    long index;
    const char* english;
    const char* russian;
    long params;
    bool hasResult;
};

// Source: the add-in's method table and the signature texts ("REF()", "STR(INT)",
// "BOOL(STR)", "BOOL(STR,REF)", "BOOL(STR, REF, REF)").
const MethodCase kMethods[] = {
    {0, "GetBarcode", "ПолучитьШтрихкод", 0, true},
    {1, "FontAt", "ШрифтПоИндексу", 1, true},
    {2, "FindFont", "НайтиШрифт", 1, true},
    {3, "MakeBarcode", "СгенерироватьШтрихкод", 2, true},
    {4, "SetLogging", "НастроитьЛогирование", 3, true},
};

} // namespace

TEST(AddInLibrary, ExportsExactlyTheFourEntryPoints)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    testsupport::RunResult r = testsupport::run({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Source: the library's entry points as Tessary looks them up.
    EXPECT_EQ(testsupport::nmNames(r.out), (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject",
                                             "SetPlatformCapabilities"}));
}

TEST(AddInLibrary, EntryPoints)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete()) << dlerror();

    // Source: the class name "CBarcode" is the library's only class.
    EXPECT_EQ(toUtf8(lib.getClassNames()), "CBarcode");
    // The pointer stays the same block while the library is loaded.
    EXPECT_EQ(lib.getClassNames(), lib.getClassNames());
    // Source: SetPlatformCapabilities answers 1 whatever the host announces.
    for (int caps : {0, 1, 3, -1, 1000})
        EXPECT_EQ(lib.setPlatformCapabilities(caps), 1) << caps;

    IComponentBase* object = nullptr;
    long address = lib.getClassObject(toUtf16("CBarcode").c_str(), &object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(address, static_cast<long>(reinterpret_cast<intptr_t>(object)));

    // A filled slot is answered as it is and nothing new is made.
    IComponentBase* before = object;
    EXPECT_EQ(lib.getClassObject(toUtf16("CBarcode").c_str(), &object), address);
    EXPECT_EQ(object, before);

    // Source: DestroyObject answers 0 and clears the slot, then -1 for the cleared slot.
    EXPECT_EQ(lib.destroyObject(&object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(lib.destroyObject(&object), -1);
    EXPECT_EQ(lib.destroyObject(nullptr), -1);
    // Null slot and null name do not crash and make nothing.
    EXPECT_EQ(lib.getClassObject(toUtf16("CBarcode").c_str(), nullptr), 0);
    EXPECT_EQ(lib.getClassObject(nullptr, &object), 0);
    EXPECT_EQ(object, nullptr);
}

TEST(AddInLibrary, ClassNameIsExact)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete());
    // Source: the name is compared exactly, case-sensitive, whole.
    const char* const wrong[] = {"cbarcode", "CBARCODE", "CBarcode2", "CBarcod", "", " CBarcode", "Barcode"};
    for (const char* name : wrong) {
        SCOPED_TRACE(name);
        IComponentBase* object = nullptr;
        EXPECT_EQ(lib.getClassObject(toUtf16(name).c_str(), &object), 0);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(AddInLibrary, UnknownObjectIsNotDeleted)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete());
    // An object the library did not make: the manager ignores it, the slot is cleared, 0.
    HostMemory memory;
    IComponentBase* stranger = reinterpret_cast<IComponentBase*>(&memory);
    EXPECT_EQ(lib.destroyObject(&stranger), 0);
    EXPECT_EQ(stranger, nullptr);
}

TEST(AddInObject, InfoVersionAndExtensionName)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // Source: GetInfo of a class on the framework's component base is 3003.
    EXPECT_EQ(object->getInfo(), 3003);
    bool answer = false;
    HostText name = object->registerExtensionAs(&answer);
    EXPECT_TRUE(answer);
    // Source: RegisterExtensionAs gives "Barcode", zero-terminated in host memory.
    EXPECT_EQ(name.text, "Barcode");
    EXPECT_TRUE(name.zeroTerminated);

    Value value;
    ASSERT_EQ(object->getProp("Version", &value), Status::Ok);
    // Source: the version text "10.0.2.4".
    EXPECT_EQ(value.type, TV_PWSTR);
    EXPECT_EQ(value.text, "10.0.2.4");
    ASSERT_EQ(object->getProp("Версия", &value), Status::Ok);
    EXPECT_EQ(value.text, "10.0.2.4");
}

TEST(AddInObject, PropertyTable)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // Source: 42 properties and 5 methods.
    EXPECT_EQ(object->component()->GetNProps(), 42);
    EXPECT_EQ(object->component()->GetNMethods(), 5);
    for (const PropertyCase& c : kProperties) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(object->findProp(c.english), c.index);
        EXPECT_EQ(object->findProp(c.russian), c.index);
        EXPECT_EQ(object->propName(c.index, 0).text, c.english);
        EXPECT_EQ(object->propName(c.index, 1).text, c.russian);
        EXPECT_TRUE(object->component()->IsPropReadable(c.index));
        EXPECT_EQ(object->component()->IsPropWritable(c.index), c.writable);
        // Computed properties need the generation; the rest read back their default's type.
        if (c.index >= 20 && c.index <= 22)
            continue;
        Value value;
        ASSERT_EQ(object->getPropAt(c.index, &value), Status::Ok);
        EXPECT_EQ(value.type, c.type);
    }
    for (const MethodCase& c : kMethods) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(object->findMethod(c.english), c.index);
        EXPECT_EQ(object->findMethod(c.russian), c.index);
        EXPECT_EQ(object->methodName(c.index, 0).text, c.english);
        EXPECT_EQ(object->methodName(c.index, 1).text, c.russian);
        EXPECT_EQ(object->component()->GetNParams(c.index), c.params);
        EXPECT_EQ(object->component()->HasRetVal(c.index), c.hasResult);
    }
    // Names are exact: other letter case is not found.
    EXPECT_EQ(object->findProp("font"), -1);
    EXPECT_EQ(object->findProp("шрифт"), -1);
    EXPECT_EQ(object->findMethod("getbarcode"), -1);
    // Source: FindProp("Шрифт") is 0; FindMethod("НастроитьЛогирование") is 4 with 3 parameters.
    EXPECT_EQ(object->findProp("Шрифт"), 0);
    EXPECT_EQ(object->findMethod("НастроитьЛогирование"), 4);
    EXPECT_EQ(object->component()->GetNParams(4), 3);
}

TEST(AddInObject, DefaultsAndStoredOnlyProperties)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    struct Default {
        const char* name;
        std::string expected;
    };
    // Source: the defaults of the property table; BgColor's 0xFFFFFFFF reaches the host as
    // the 32-bit integer -1.
    const Default defaults[] = {
        {"Font", "str:default"},      {"FontSize", "int:12"},        {"TextVisible", "bool:true"},
        {"BgTransparent", "bool:false"}, {"CodeType", "int:-1"},     {"CodeAuto", "bool:false"},
        {"CodeValue", "str:"},        {"Width", "int:128"},          {"Height", "int:128"},
        {"ECL", "int:1"},             {"GS1DatabarRowCount", "int:2"}, {"BarVerticalAlign", "int:1"},
        {"Result", "int:1"},          {"BgColor", "int:-1"},         {"AspectRatio", "str:1:1"},
        {"RowCount", "int:30"},       {"ColumnCount", "int:90"},     {"GraphicsPresent", "bool:true"},
        {"LogoImage", "str:"},        {"MaxFontSizeForHinting", "int:0"},
    };
    for (const Default& c : defaults) {
        SCOPED_TRACE(c.name);
        Value value;
        ASSERT_EQ(object->getProp(c.name, &value), Status::Ok);
        EXPECT_EQ(value.toString(), c.expected);
    }

    // Stored-only settings read back what was written.
    struct Write {
        const char* name;
        Value value;
        std::string expected;
    };
    const Write writes[] = {
        {"TextPos", Value::fromInt(2), "int:2"},
        {"ЦветТекста", Value::fromInt(0x112233), "int:1122867"},
        {"BgColor", Value::fromInt(0), "int:0"},
        {"CodeSentinel", Value::fromText("**"), "str:**"},
        {"CodeIsRaw", Value::fromBool(true), "bool:true"},
        {"AspectRatio", Value::fromText("2:3"), "str:2:3"},
    };
    for (const Write& c : writes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(object->setProp(c.name, c.value), Status::Ok);
        Value value;
        ASSERT_EQ(object->getProp(c.name, &value), Status::Ok);
        EXPECT_EQ(value.toString(), c.expected);
    }

    // Read-only rows refuse writes, also when the host skips IsPropWritable.
    for (const char* name : {"CodeText", "CodeMinWidth", "CodeMinHeight", "FontCount", "GraphicsPresent", "Version",
                             "Result"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(object->setProp(name, Value::fromInt(5)), Status::NotWritable);
        object->setPropAt(object->findProp(name), Value::fromInt(5));
        object->setPropAt(object->findProp(name), Value::fromText("5"));
    }
    Value value;
    ASSERT_EQ(object->getProp("Version", &value), Status::Ok);
    EXPECT_EQ(value.text, "10.0.2.4");
    ASSERT_EQ(object->getProp("Result", &value), Status::Ok);
    EXPECT_EQ(value.toString(), "int:1");
    ASSERT_EQ(object->getProp("GraphicsPresent", &value), Status::Ok);
    EXPECT_EQ(value.toString(), "bool:true");
}

TEST(AddInObject, InitAndDone)
{
    EntryPoints lib(kLibrary);
    ASSERT_TRUE(lib.complete());
    IComponentBase* object = nullptr;
    ASSERT_NE(lib.getClassObject(toUtf16("CBarcode").c_str(), &object), 0);
    HostConnection first;
    HostConnection second;
    HostMemory memory;
    // Source: Init with null answers false and leaves the object uninitialized; a second
    // Init answers true and keeps the first connection.
    EXPECT_FALSE(object->Init(nullptr));
    EXPECT_TRUE(object->Init(static_cast<IAddInDefBaseEx*>(&first)));
    EXPECT_TRUE(object->Init(static_cast<IAddInDefBaseEx*>(&second)));
    // RegisterExtensionAs before setMemManager answers false and leaves the out value alone.
    WCHAR_T* name = reinterpret_cast<WCHAR_T*>(&memory);
    EXPECT_FALSE(object->RegisterExtensionAs(&name));
    EXPECT_EQ(name, reinterpret_cast<WCHAR_T*>(&memory));
    EXPECT_TRUE(object->setMemManager(static_cast<IMemoryManager*>(&memory)));
    // Errors reach the first connection only: a write of the wrong type is reported there
    // (code 1003) and changes nothing.
    tVariant value;
    std::memset(&value, 0, sizeof value);
    value.type = TV_R8;
    value.value.r8 = 1.5;
    object->SetPropVal(1, &value);
    ASSERT_FALSE(first.errors().empty());
    EXPECT_EQ(first.errors().back().code, 1003);
    EXPECT_TRUE(second.errors().empty());
    std::memset(&value, 0, sizeof value);
    ASSERT_TRUE(object->GetPropVal(1, &value));
    EXPECT_EQ(value.type, TV_I4);
    EXPECT_EQ(value.value.i32, 12);
    // Done twice reports nothing.
    first.clearRecords();
    object->Done();
    object->Done();
    EXPECT_TRUE(first.errors().empty());
    EXPECT_EQ(lib.destroyObject(&object), 0);
}

TEST(AddInObject, ProbeListsTheObject)
{
    // Source: addin-probe drives the library as Tessary would.
    testsupport::RunResult r = testsupport::run({ADDIN_PROBE_PATH, kLibrary, "CBarcode", "info", "find", "Шрифт",
                                                 "find", "НастроитьЛогирование", "get", "Version"},
                                                std::string(), 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("GetInfo = 3003"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FindProp Шрифт = 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FindMethod НастроитьЛогирование = 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Version = str:10.0.2.4"), std::string::npos) << r.out;
}

TEST(AddInLibrary, ObjectsOnSeveralThreads)
{
    // Tessary may create and destroy objects on any thread; each object is used by one.
    std::string error;
    std::shared_ptr<AddInLibrary> library = AddInLibrary::open(kLibrary, &error);
    ASSERT_TRUE(library) << error;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 5; ++i) {
                std::unique_ptr<AddInObject> object = library->create("CBarcode");
                if (!object || !object->connected())
                    continue;
                object->setProp("CodeType", Value::fromInt(t % 2 ? 16 : 1));
                object->setProp("CodeValue", Value::fromText(t % 2 ? "thread" : "4006381333931"));
                object->setProp("Width", Value::fromInt(300));
                object->setProp("Height", Value::fromInt(300));
                CallResult call = object->call("GetBarcode", {});
                Value result;
                if (call.status == Status::Ok && call.result.type == TV_BLOB &&
                    object->getProp("Result", &result) == Status::Ok && result.integer == 0)
                    ++good;
                object->close();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 30);
}

namespace {
// Waits up to `limit` for a flag; a bounded poll, not a speed check.
bool eventually(const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace

TEST(AddInObject, InitAndDoneTakeTheExclusiveLock)
{
    // Source: the object takes its exclusive-call lock around Init and Done only; a property
    // call goes through while another thread holds it.
    BarcodeGenerator object;
    HostConnection host;
    HostMemory memory;
    ASSERT_TRUE(object.setMemManager(static_cast<IMemoryManager*>(&memory)));

    struct {
        const char* what;
        void (*call)(BarcodeGenerator&, HostConnection&);
    } data[] = {
        {"Init", [](BarcodeGenerator& o, HostConnection& h) { EXPECT_TRUE(o.Init(static_cast<IAddInDefBaseEx*>(&h))); }},
        {"Done", [](BarcodeGenerator& o, HostConnection&) { o.Done(); }},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.what);
        object.exclusiveCallBegin();
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            d.call(object, host);
            returned = true;
        });
        // Still waiting after a while; without the lock it returns at once.
        EXPECT_FALSE(eventually(returned, std::chrono::milliseconds(200)));
        object.exclusiveCallEnd();
        EXPECT_TRUE(eventually(returned));
        caller.join();
    }
    EXPECT_TRUE(object.isInitialized());

    object.exclusiveCallBegin();
    std::atomic<bool> returned{false};
    long props = -1;
    std::thread caller([&] {
        tVariant value;
        std::memset(&value, 0, sizeof value);
        value.type = TV_I4;
        value.value.i32 = 40;
        props = object.GetNProps();
        object.SetPropVal(object.FindProp(toUtf16("Width").c_str()), &value);
        returned = true;
    });
    const bool finished = eventually(returned);
    object.exclusiveCallEnd();
    caller.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(props, 42);  // Source: the object's 42 properties
    EXPECT_TRUE(host.errors().empty());
}
