// The native adapter: connecting and disconnecting an add-in library, member calls and
// arguments, and the generation add-in driven as the scanner library would be.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

#include "PageHarness.h"
#include "testsupport.h"

using namespace harness;
using namespace quillfox;

namespace {

// A copy of a stand-in variant in a folder of its own, so that loading it is this test's alone.
std::string privateCopy(const std::string& variant)
{
    // The dynamic loader knows a library by its file, so a separate copy has its own load state
    // and its own static data. Without it, a copy held by another test could make isLoaded answer
    // true here.
    const std::string path = testsupport::tempDir() + "/libPortwatch.so";
    std::filesystem::copy_file(standInLibrary(variant), path);
    return path;
}

// Tells whether the library at this path is in the process at the moment, without loading it.
bool isLoaded(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only for a library that is already resident. That handle adds to
    // the loader's count, so it has to be closed again, or the check itself would keep the library
    // loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

// A running browser with one native adapter that is not yet connected. Members are initialised in
// declaration order, so the browser must stay ahead of the adapter: createInstance needs the
// component to be registered.
struct AdapterSession {
    explicit AdapterSession(const std::string& library = privateCopy(""))
        : library(library), browser(componentFolder(std::string()) + "/libQuillfox.so"),
          adapter(xpcom::createInstance<IAdapterFF>(QUILLFOX_NATIVE_CONTRACTID))
    {
    }
    ~AdapterSession() { adapter.reset(); }
    bool connect()
    {
        // The temporary string from wide lives until the end of the full expression, so the
        // pointer passed to connect is valid for the length of the call.
        return adapter->connect(u"Scanlatch", wide(library).c_str()) != 0;
    }
    std::string library;
    Browser browser;
    Ptr<IAdapterFF> adapter;
};

} // namespace

// Neither SetPlatformCapabilities nor Done is called; DestroyObject ends the object.
TEST(QuillfoxNativeAdapter, ConnectsWithoutCapabilitiesAndDisconnectsWithoutDone)
{
    AdapterSession s;
    StandIn addIn(s.library);
    ASSERT_TRUE(s.adapter);
    EXPECT_FALSE(s.adapter->isComponentLoaded());
    ASSERT_TRUE(s.connect());
    EXPECT_TRUE(s.adapter->isComponentLoaded());
    EXPECT_EQ(s.adapter->getInfo(), 2000);  // the stand-in's GetInfo
    nsString name;
    EXPECT_EQ(s.adapter->registerExtensionAs(name), NS_OK);
    EXPECT_EQ(xpcom::text(name), u"Scanlatch");
    EXPECT_TRUE(s.adapter->getClassId().Equals(nsID{}));
    EXPECT_EQ(s.adapter->disconnect(), NS_OK);
    EXPECT_FALSE(s.adapter->isComponentLoaded());
    // The counts are read after disconnect, so they cover the object's whole life, including
    // anything called while it was being torn down.
    EXPECT_EQ(addIn.capabilitiesCalls(), 0);
    EXPECT_EQ(addIn.doneCalls(), 0);
    EXPECT_FALSE(addIn.alive(0));
}

// With DestroyObject the library is unloaded by disconnect; without it, it stays loaded.
TEST(QuillfoxNativeAdapter, LibraryStaysLoadedWithoutDestroyObject)
{
    const struct {
        const char* variant;
        bool staysLoaded;
    } rows[] = {{"", false}, {"nodestroy", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variant);
        AdapterSession s(privateCopy(row.variant));
        ASSERT_TRUE(s.connect());
        // This is the baseline: without it, a library that was never loaded would satisfy the
        // first row's expectation of false.
        EXPECT_TRUE(isLoaded(s.library));
        s.adapter->disconnect();
        // The adapter is dropped before the check, so a library still resident in the nodestroy
        // row is not being held by a living adapter.
        s.adapter.reset();
        EXPECT_EQ(isLoaded(s.library), row.staysLoaded);
    }
}

// A library that cannot be loaded, a relative path and an empty path answer false.
TEST(QuillfoxNativeAdapter, ConnectFailures)
{
    const std::string garbage = testsupport::tempDir() + "/libPortwatch.so";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // connect tries to load the file.
    std::ofstream(garbage) << "text";
    // The missing row uses the same file name as the garbage file and so depends on tempDir giving
    // a different folder on this second call.
    const struct {
        const char* what;
        std::u16string path;
    } rows[] = {
        {"not a library", wide(garbage)},
        {"missing", wide(testsupport::tempDir() + "/libPortwatch.so")},
        {"relative", u"libPortwatch.so"},
        {"empty", u""},
    };
    // One adapter serves all the rows, so each row after the first also shows that an earlier
    // failure left it unconnected and able to refuse again.
    AdapterSession s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(s.adapter->connect(u"Scanlatch", row.path.c_str()));
        EXPECT_FALSE(s.adapter->isComponentLoaded());
    }
}

// Init answering false makes the site's initialize answer false.
TEST(QuillfoxNativeAdapter, InitFalseFailsInitialize)
{
    AdapterSession s;
    StandIn addIn(s.library);
    // The answer has to be set before connect, because Init runs during that call. The site below
    // is given the same library path and relies on the setting still being in force.
    addIn.function<void (*)(int)>("standin_setInitAnswer")(0);
    EXPECT_FALSE(s.connect());
    Ptr<IAddInSiteFF> site = xpcom::createInstance<IAddInSiteFF>(QUILLFOX_SITE_CONTRACTID);
    ASSERT_TRUE(site);
    EXPECT_FALSE(site->initialize(u"Scanlatch", PR_TRUE, KindNative, wide(s.library).c_str()));
}

// More page arguments than the method declares: all of them and their count reach the
// add-in (Count declares one parameter and answers the count it received).
TEST(QuillfoxNativeAdapter, MoreArgumentsThanDeclared)
{
    AdapterSession s;
    StandIn addIn(s.library);
    ASSERT_TRUE(s.connect());
    const PRInt32 number = s.adapter->findMethod(u"Count");
    ASSERT_GE(number, 0);
    // The count starts at -1, so a call that writes nothing cannot be mistaken for one declared
    // parameter.
    PRInt32 declared = -1;
    s.adapter->getNParams(number, &declared);
    ASSERT_EQ(declared, 1);
    int32_t values[3] = {4, 5, 6};
    Ptr<nsIWritableVariant> params = newVariant();
    // The page's arguments travel as one array variant. The interface ID is null because the
    // elements are plain integers.
    ASSERT_EQ(params->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 3, values), NS_OK);
    Ptr<nsIVariant> result;
    ASSERT_EQ(s.adapter->call(u"Count", params.get(), result.out()), NS_OK);
    ASSERT_TRUE(result);
    int32_t count = 0;
    EXPECT_EQ(result->GetAsInt32(&count), NS_OK);
    EXPECT_EQ(count, 3);
    // The count is checked on the add-in's side as well as in the result, and the text shows the
    // values in order: 4, 5 and 6 become 3:4;3:5;3:6; with a type and a value for each argument.
    EXPECT_EQ(addIn.function<long (*)(int)>("standin_argumentCount")(0), 3);
    EXPECT_EQ(addIn.text(0, "arguments"), "3:4;3:5;3:6;");  // type 3 (32-bit integer) each
}

// Member operations of the adapter over the stand-in's table, and without an object.
TEST(QuillfoxNativeAdapter, MemberOperations)
{
    AdapterSession s;
    ASSERT_TRUE(s.connect());
    PRInt32 count = 0;
    EXPECT_EQ(s.adapter->getNProps(&count), NS_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(s.adapter->getNMethods(&count), NS_OK);
    EXPECT_EQ(count, 2);
    nsString name;
    EXPECT_EQ(s.adapter->getPropName(1, 0, name), NS_OK);
    EXPECT_EQ(xpcom::text(name), u"EventDescription");
    EXPECT_EQ(s.adapter->getMethodName(0, 1, name), NS_OK);
    EXPECT_EQ(xpcom::text(name), u"Count");
    // The flag starts true, so the first check below passes only if isPropReadable really wrote
    // false.
    PRBool flag = PR_TRUE;
    EXPECT_EQ(s.adapter->isPropReadable(3, &flag), NS_OK);
    EXPECT_FALSE(flag);
    EXPECT_EQ(s.adapter->isPropWritable(2, &flag), NS_OK);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(s.adapter->isParamIn(0, 0));
    EXPECT_FALSE(s.adapter->isParamOut(0, 0));
    Ptr<nsIVariant> def;
    EXPECT_FALSE(s.adapter->getParamDefValue(0, 0, def.out()));
    // The two methods differ on purpose: method 0 returns a value and method 1 does not, so a
    // constant answer from hasRetVal would fail one of the checks.
    EXPECT_TRUE(s.adapter->hasRetVal(0));
    EXPECT_FALSE(s.adapter->hasRetVal(1));
    EXPECT_EQ(s.adapter->reserved14(), NS_OK);

    s.adapter->disconnect();
    // The lambdas capture by reference and run only in the loop below, after disconnect. The form
    // of failure depends on the return type: an error code where the operation returns a status,
    // -1 from the find calls because 0 is a valid index, 0 from getInfo and false from hasRetVal.
    const struct {
        const char* what;
        std::function<bool()> answersFailure;
    } rows[] = {
        {"getNProps", [&] { return s.adapter->getNProps(&count) == NS_ERROR_FAILURE; }},
        {"getPropName", [&] { return s.adapter->getPropName(0, 0, name) == NS_ERROR_FAILURE; }},
        {"isPropReadable", [&] { return s.adapter->isPropReadable(0, &flag) == NS_ERROR_FAILURE; }},
        {"findProp", [&] { return s.adapter->findProp(u"EventName") == -1; }},
        {"findMethod", [&] { return s.adapter->findMethod(u"Count") == -1; }},
        {"hasRetVal", [&] { return !s.adapter->hasRetVal(0); }},
        {"getInfo", [&] { return s.adapter->getInfo() == 0; }},
        {"call", [&] { Ptr<nsIVariant> r; return s.adapter->call(u"Count", nullptr, r.out()) == NS_ERROR_FAILURE; }},
        {"getPropVal", [&] { Ptr<nsIVariant> v; return s.adapter->getPropVal(0, v.out(), &flag) == NS_ERROR_FAILURE; }},
        {"setLocale", [&] { return s.adapter->setLocale(u"ru") == NS_ERROR_FAILURE; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(row.answersFailure());
    }
}

// The generation add-in placed as libPortwatch.so: the page sets a QR Code's properties
// and GetBarcode answers the PNG bytes, which ZXingReader reads back.
TEST(QuillfoxNativeAdapter, GenerationLibraryGivesAReadableQrCode)
{
    ASSERT_TRUE(testsupport::haveTool("ZXingReader"));
    const std::string folder = componentFolder(QUILLFOX_GENERATION_LIBRARY);
    Browser browser(folder + "/libQuillfox.so");
    Ptr<IAddInServiceFF> service = browser.service();
    Ptr<RecordingListener> listener = newListener();
    // The listener must be in place before loadAddIn, since the class name needed for
    // createInstance is taken from the registerClassName call it records.
    service->init(listener.get());
    PRBool loaded = PR_FALSE;
    ASSERT_EQ(service->loadAddIn(u"", u"generation", 0, &loaded), NS_OK);
    // Exactly one registration is required before its first element is read, which also guards the
    // index on the next line.
    ASSERT_EQ(listener->callsOf("registerClassName").size(), 1u);
    const std::u16string className = listener->callsOf("registerClassName")[0].first;
    Ptr<IAddInSiteFF> site;
    ASSERT_EQ(service->createInstance(className.c_str(), site.out()), NS_OK);

    const char* const text = "https://example.com/Quillfox";
    // A non-null text makes the setting a string and number is then ignored; otherwise the number
    // is sent. CodeValue therefore goes as text and Width as the integer 300.
    struct Setting {
        const char16_t* name;
        int32_t number;
        const char* text;
    } const settings[] = {
        {u"CodeType", 16, nullptr},  // 16: QR Code in the add-in's type table
        {u"CodeValue", 0, text},
        {u"Width", 300, nullptr},
        {u"Height", 300, nullptr},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(utf8(setting.name));
        Ptr<nsIWritableVariant> value = newVariant();
        if (setting.text)
            value->SetAsString(setting.text);
        else
            value->SetAsInt32(setting.number);
        EXPECT_EQ(site->setPropertyValue(setting.name, value.get()), NS_OK);
    }
    Ptr<nsIVariant> picture;
    ASSERT_EQ(site->call(u"GetBarcode", nullptr, picture.out()), NS_OK);
    ASSERT_TRUE(picture);
    PRUint32 size = 0;
    char* bytes = nullptr;
    // PNG data contains zero bytes, so the length must come from the size and not from a
    // terminator. The buffer belongs to the caller: it is copied into png and then freed with
    // NS_Free.
    ASSERT_EQ(picture->GetAsStringWithSize(&size, &bytes), NS_OK);
    const std::string png(bytes, size);
    NS_Free(bytes);
    // A PNG file opens with an 8-byte signature whose bytes 1 to 3 are the letters PNG. Requiring
    // more than 8 bytes also keeps the substr below within range.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const std::string path = testsupport::tempDir() + "/qr.png";
    // Binary mode keeps the bytes unchanged, and the temporary stream closes with the statement,
    // so the file is complete before the reader opens it.
    std::ofstream(path, std::ios::binary) << png;
    // The comparison is with a list of one, so the picture must hold exactly one readable code and
    // its text must match what was set as CodeValue.
    EXPECT_EQ(testsupport::readZXing(path), std::vector<std::string>({text}));
}
