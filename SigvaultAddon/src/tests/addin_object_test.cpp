// Entry points, the object's life and its method and property tables, as Tessary drives them.
#include "sigvault_host.h"

#include <cstdlib>

#include "EntryPoints.h"
#include "capi_fixture.h"

namespace {

using namespace sigvault_host;

TEST(SigvaultLibrary, ExportsExactlyTheFourEntryPoints)
{
    // Expected: the four names Tessary looks up, as nm lists defined dynamic symbols.
    const std::string out = capi_fixture::runOutput(std::string("nm -D --defined-only ") + SIGVAULT_LIBRARY_PATH +
                                                    " | awk '{print $3}' | sort");
    EXPECT_EQ(out, "DestroyObject\nGetClassNames\nGetClassObject\nSetPlatformCapabilities\n");
}

TEST(SigvaultLibrary, EntryPoints)
{
    addinhost::EntryPoints lib(SIGVAULT_LIBRARY_PATH);
    ASSERT_TRUE(lib.complete());
    EXPECT_EQ(addinhost::toUtf8(lib.getClassNames()), "Sigvault");
    // The static string itself, not a copy.
    EXPECT_EQ(lib.getClassNames(), lib.getClassNames());

    // Any class name, the empty one included, makes the object.
    for (const char* name : {"Sigvault", "", "CBarcode"}) {
        SCOPED_TRACE(name);
        IComponentBase* object = nullptr;
        EXPECT_NE(lib.getClassObject(addinhost::toUtf16(name).c_str(), &object), 0);
        ASSERT_NE(object, nullptr);
        IComponentBase* second = object;
        EXPECT_EQ(lib.getClassObject(addinhost::toUtf16(name).c_str(), &second), 0) << "occupied pointer";
        EXPECT_EQ(second, object);
        EXPECT_EQ(object->GetInfo(), 2004);
        EXPECT_EQ(lib.destroyObject(&object), 0);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(lib.destroyObject(&object), -1);
    }
    for (int caps : {-1, 1, 3})
        EXPECT_EQ(lib.setPlatformCapabilities(caps), 1) << caps;
    // No place to put the object: nothing is made.
    EXPECT_EQ(lib.getClassObject(addinhost::toUtf16("Sigvault").c_str(), nullptr), 0);
    EXPECT_EQ(lib.destroyObject(nullptr), -1);
}

TEST(SigvaultObject, RegisterExtensionAs)
{
    addinhost::EntryPoints lib(SIGVAULT_LIBRARY_PATH);
    IComponentBase* object = nullptr;
    ASSERT_NE(lib.getClassObject(addinhost::toUtf16("Sigvault").c_str(), &object), 0);
    WCHAR_T* name = nullptr;
    EXPECT_FALSE(object->RegisterExtensionAs(&name)) << "no memory manager yet";
    addinhost::HostMemory memory;
    EXPECT_TRUE(object->setMemManager(&memory));
    memory.failAllocations(true);
    EXPECT_FALSE(object->RegisterExtensionAs(&name)) << "a refused block hands over nothing";
    EXPECT_EQ(name, nullptr);
    memory.failAllocations(false);
    ASSERT_TRUE(object->RegisterExtensionAs(&name));
    EXPECT_EQ(addinhost::toUtf8(name), "Sigvault");
    EXPECT_EQ(memory.blockSize(name), 18u) << "(8 + 1) x 2 bytes";
    EXPECT_TRUE(memory.isZeroTerminated(name));
    memory.release(name);
    EXPECT_FALSE(object->setMemManager(nullptr));
    lib.destroyObject(&object);
}

TEST(SigvaultObject, FreshObjectProperties)
{
    auto o = makeObject();
    ASSERT_TRUE(o && o->connected());
    // Initial values: the object's member table.
    Value v;
    EXPECT_EQ(o->getProp("SilentMode", &v), Status::Ok);
    EXPECT_EQ(v.type, TV_BOOL);
    EXPECT_TRUE(v.boolean);
    EXPECT_EQ(o->getProp("CryptoProviderType", &v), Status::Ok);
    EXPECT_EQ(v.type, TV_I4);
    EXPECT_EQ(v.integer, 0);
    EXPECT_EQ(o->getProp("DoNotShowErrorMessage", &v), Status::Ok);
    EXPECT_FALSE(v.boolean);
    v = Value();
    EXPECT_EQ(o->getProp("ErrorList", &v), Status::Ok);
    EXPECT_EQ(v.type, TV_EMPTY);
    // "<", ">", a space, "<", ">" and a line feed.
    EXPECT_EQ(o->getProp("OIDMap", &v), Status::Ok);
    EXPECT_EQ(v.type, TV_PWSTR);
    EXPECT_EQ(v.text, "<> <>\n");
    EXPECT_TRUE(v.zeroTerminated);
    // An empty store name is a text value with no text.
    v = Value();
    EXPECT_EQ(o->getProp("StoreName", &v), Status::Ok);
    EXPECT_EQ(v.type, TV_PWSTR);
    EXPECT_EQ(v.text, "");
}

TEST(SigvaultTables, NamesAndLookups)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    IComponentBase* c = o->component();
    EXPECT_EQ(c->GetNMethods(), 66);
    EXPECT_EQ(c->GetNProps(), 8);
    // Rows of the method table.
    const struct {
        const char* name;
        long expected;
    } finds[] = {
        {"GetTempFolder", 27},
        {"ПолучитьКаталогВременныхФайлов", 27},
        {"gettempfolder", -1},           // case matters
        {"Hash", 1},                     // English vector first
        {"ПолучитьВерсию", 33},
        {"PKCS11ПолучитьНастройкиБэкендаПоУмолчанию", 65},
        {"ЭкспортироватьКлюч", 10},
        {"", -1},
    };
    for (const auto& row : finds)
        EXPECT_EQ(o->findMethod(row.name), row.expected) << row.name;
    const struct {
        const char* name;
        long expected;
    } props[] = {
        {"CryptoProviderPath", 0}, {"ЗапретитьПользовательскийИнтерфейс", 1}, {"СоответствиеOID", 5},
        {"DoNotShowErrorMessage", 7}, {"errorlist", -1},
    };
    for (const auto& row : props)
        EXPECT_EQ(o->findProp(row.name), row.expected) << row.name;

    const struct {
        long num, alias;
        bool isNull;
        const char* text;
    } names[] = {
        {33, 1, false, "ПолучитьВерсию"},
        {33, 0, false, "GetVersion"},
        {37, 0, false, "GetCetificateFromContainer"},  // spelled so in the table
        {66, 0, true, ""},
        {-1, 0, true, ""},
        {0, 2, true, ""},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.num);
        const addinhost::HostText t = o->methodName(row.num, row.alias);
        EXPECT_EQ(t.isNull, row.isNull);
        if (!row.isNull) {
            EXPECT_EQ(t.text, row.text);
            EXPECT_TRUE(t.zeroTerminated);
        }
    }
    EXPECT_EQ(o->propName(6, 1).text, "СписокОшибок");
    EXPECT_TRUE(o->propName(8, 0).isNull);
    o->memory().failAllocations(true);
    EXPECT_TRUE(o->methodName(1, 0).isNull) << "refused block";
    o->memory().failAllocations(false);

    // Parameter counts, values and defaults of the table.
    const struct {
        long num, params;
        bool value;
    } rows[] = {{0, 2, true}, {7, 6, true}, {10, 4, false}, {24, 0, true}, {27, 0, true}, {28, 3, false},
                {62, 7, true}, {65, 1, true}, {66, 0, false}, {-1, 0, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(c->GetNParams(row.num), row.params) << row.num;
        EXPECT_EQ(c->HasRetVal(row.num), row.value) << row.num;
    }
    const struct {
        long num, param;
        bool answer;
        int type;
        int32_t value;
    } defaults[] = {
        {11, 1, true, TV_I4, 65536}, {11, 0, false, 99, 0}, {23, 3, true, TV_I4, 0}, {25, 2, true, TV_I4, 0},
        {25, 1, false, 99, 0},        {26, 5, true, TV_EMPTY, 0}, {0, 0, false, TV_EMPTY, 0},
    };
    for (const auto& row : defaults) {
        SCOPED_TRACE(std::to_string(row.num) + "/" + std::to_string(row.param));
        tVariant v = emptyVariant();
        v.type = 99;  // "left alone" shows as the marker
        v.value.i32 = 7;
        EXPECT_EQ(c->GetParamDefValue(row.num, row.param, &v), row.answer);
        EXPECT_EQ(v.type, row.type);
        if (row.type == TV_I4) {
            EXPECT_EQ(v.value.i32, row.value);
        }
    }
    for (long n : {0L, 5L, 8L, 9L})
        EXPECT_TRUE(c->IsPropReadable(n));
    const struct {
        long num;
        bool writable;
    } writable[] = {{0, true}, {4, false}, {6, false}, {7, true}, {9, true}};
    for (const auto& row : writable)
        EXPECT_EQ(c->IsPropWritable(row.num), row.writable) << row.num;
}

TEST(SigvaultTables, WritingProperties)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    IComponentBase* c = o->component();
    // CryptoProviderType takes type 20 only and reads back as type 3.
    tVariant v = emptyVariant();
    v.type = TV_I4;
    v.value.i32 = 80;
    EXPECT_FALSE(c->SetPropVal(3, &v));
    v.type = TV_UINT;
    EXPECT_TRUE(c->SetPropVal(3, &v));
    Value back;
    o->getProp("CryptoProviderType", &back);
    EXPECT_EQ(back.type, TV_I4);
    EXPECT_EQ(back.integer, 80);
    v.type = TV_BOOL;
    v.value.b = false;
    EXPECT_TRUE(c->SetPropVal(1, &v));
    EXPECT_FALSE(c->SetPropVal(9, &v));
    EXPECT_FALSE(c->SetPropVal(4, &v));
    EXPECT_FALSE(c->SetPropVal(6, &v));
    EXPECT_FALSE(c->SetPropVal(2, &v)) << "a boolean is not a provider name";
    o->getProp("SilentMode", &back);
    EXPECT_FALSE(back.boolean);

    EXPECT_EQ(o->setProp("CryptoProviderName", Value::fromText("Crypto-Pro")), Status::Ok);
    o->getProp("ИмяКриптопровайдера", &back);
    EXPECT_EQ(back.text, "Crypto-Pro");
    EXPECT_EQ(back.blockSize, 22u) << "(10 + 1) x 2 bytes";
    EXPECT_EQ(o->setProp("StoreName", Value::fromText("MY")), Status::NotWritable);
    // A text the host refuses memory for leaves the value as it was (no text pointer to read).
    o->memory().failAllocations(true);
    tVariant kept = emptyVariant();
    kept.type = TV_I4;
    kept.value.i32 = 9;
    EXPECT_TRUE(c->GetPropVal(2, &kept));
    EXPECT_EQ(kept.type, TV_I4);
    EXPECT_EQ(kept.value.i32, 9);
    o->memory().failAllocations(false);
}

TEST(SigvaultTables, OidMapText)
{
    // Expected texts: the bracketed-pair rules worked by hand.
    const struct {
        const char* written;
        bool answer;
        const char* readBack;
    } rows[] = {
        {"<1.2.643.7.1.1.1.1> <1.2.643.7.1.1.2.2>\n<1.2.643.7.1.1.1.1> <1.2.643.2.2.9>\n", true,
         "<1.2.643.7.1.1.1.1> <1.2.643.7.1.1.2.2>\n"},  // the first pair of a key wins
        {"<b> <2>\n<a> <1>", true, "<a> <1>\n<b> <2>\n"},    // keys in byte order
        {"  <k>junk<v>  tail", true, "<k> <v>\n"},            // text outside brackets ignored
        {"<only key>", true, "<only key> <>\n"},              // a key without a value field
        {"<open key", true, "<open key> <>\n"},               // the key runs to the end
        {"<ключ> <значение>", true, "<ключ> <значение>\n"},   // UTF-8 both ways
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        auto o = makeObject();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->setProp("OIDMap", Value::fromText(row.written)) == Status::Ok, row.answer);
        Value back;
        o->getProp("OIDMap", &back);
        EXPECT_EQ(back.text, row.readBack);
    }
    auto o = makeObject();
    ASSERT_TRUE(o);
    IComponentBase* c = o->component();
    ASSERT_EQ(o->setProp("OIDMap", Value::fromText("<a> <b>")), Status::Ok);
    // A lone surrogate cannot become UTF-8: false, and the map stays.
    std::vector<WCHAR_T> lone = {'<', 'x', '>', ' ', '<', 0xD800, '>', 0};
    tVariant v = emptyVariant();
    v.type = TV_PWSTR;
    v.value.wstr.ptr = lone.data();
    v.value.wstr.len = 7;
    EXPECT_FALSE(c->SetPropVal(5, &v));
    Value back;
    o->getProp("OIDMap", &back);
    EXPECT_EQ(back.text, "<a> <b>\n");
    // An empty text keeps the map; a text without "<" empties it and answers false.
    EXPECT_EQ(o->setProp("OIDMap", Value::fromText("")), Status::Failed);
    o->getProp("OIDMap", &back);
    EXPECT_EQ(back.text, "<a> <b>\n");
    EXPECT_EQ(o->setProp("OIDMap", Value::fromText("no brackets")), Status::Failed);
    back = Value();
    o->getProp("OIDMap", &back);
    EXPECT_EQ(back.type, TV_EMPTY) << "an empty map leaves the value untouched";
}

TEST(SigvaultTables, ErrorListIsReadAndCleared)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    o->call("Hash", {Value::fromInt(1), Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(80)});
    Value first, second;
    EXPECT_EQ(o->getProp("ErrorList", &first), Status::Ok);
    EXPECT_EQ(first.text, entry1Line);
    EXPECT_EQ(o->getProp("ErrorList", &second), Status::Ok);
    EXPECT_EQ(second.type, TV_EMPTY);
    // A list the host could not take stays for the next read.
    o->call("Hash", {Value::fromInt(1), Value::fromText(""), Value::fromInt(80)});
    o->memory().failAllocations(true);
    Value refused;
    EXPECT_EQ(o->getProp("ErrorList", &refused), Status::Ok);
    EXPECT_EQ(refused.type, TV_EMPTY);
    o->memory().failAllocations(false);
    EXPECT_EQ(errorList(*o), entry1Line);
}

TEST(SigvaultObject, InitFailsWhenTheCryptoLibrariesDoNotLoad)
{
    // The library loads "crypt32.dll" and "advapi32.dll" from its own folder: a copy of it in
    // a folder without them cannot bind CryptoAPI.
    char dir[] = "/tmp/sigvault-nolibs-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string library = SIGVAULT_LIBRARY_PATH;
    const std::string copy = std::string(dir) + library.substr(library.rfind('/'));
    ASSERT_TRUE(capi_fixture::run(std::string("cp ") + SIGVAULT_LIBRARY_PATH + " " + copy));
    {
        addinhost::EntryPoints entry(copy.c_str());
        ASSERT_TRUE(entry.complete());
        IComponentBase* object = nullptr;
        ASSERT_NE(entry.getClassObject(addinhost::toUtf16("Sigvault").c_str(), &object), 0);
        addinhost::HostConnection connection;
        EXPECT_FALSE(object->Init(static_cast<IAddInDefBaseEx*>(&connection)));
        object->Done();
        entry.destroyObject(&object);
    }
    capi_fixture::run(std::string("rm -rf ") + dir);
    // With the libraries beside it the same call succeeds.
    auto o = makeObject();
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->initAnswer());
}

} // namespace
