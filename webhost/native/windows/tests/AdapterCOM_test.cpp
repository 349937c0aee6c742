// The COM adapter: its host object's names and Invoke, its callback interfaces, and a COM
// add-in driven through the service and the site, over the test COM add-in.
#include "AdapterCOM.h"
#include "AddInServiceEx.h"
#include "AddInSite.h"
#include "BuildConstants.h"
#include "CAddInWebModule.h"
#include "ComService.h"
#include "ComSupport.h"
#include "ComVariant.h"
#include "FrameCapture.h"
#include "hosts_chrome.h"

#include <winreg.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "testsupport.h"

using namespace webhost;
using namespace webhost::testing;

namespace {

// The same path serves for loading the library to register it and for asking the loader whether it
// is still mapped.
const std::string kComAddIn = TESSARY_LIB_DIR "/libcom_test_addin.so";

// Tells whether the library is in the process now. RTLD_NOLOAD keeps the question itself from
// loading it.
bool mapped(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the probe
    // would keep the library mapped and spoil later checks.
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Stores the ProgIDs, separated by a vertical bar, as the allow-list of the current program; a
// later call replaces the list. The key is named after nameFilePrj, so the build constants must be
// set first.
void allow(const std::u16string& list)
{
    HKEY key;
    const std::string program = buildConstants().nameFilePrj;
    const std::u16string path = kAllowListKey + std::u16string(program.begin(), program.end());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: a list of 10 characters is stored as 22
    // bytes.
    RegSetValueExW(key, kAllowListValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                   static_cast<DWORD>((list.size() + 1) * 2));
    RegCloseKey(key);
}

// COM initialised, the test add-in registered in a registry of the test's own, its ProgIDs
// allowed, and a host loop over the add-in service in this process.
class ComHost : public ::testing::Test {
protected:
    void SetUp() override { start(HostGeneration::Gen2024); }
    // The steps depend on each other: the build constants name the allow-list key, the registry
    // directory must be set before anything is registered or allowed, and COM must be initialised
    // before the library is loaded. The generation is a parameter so that a derived fixture can
    // reuse the whole sequence.
    void start(HostGeneration generation)
    {
        // Kept for TearDown, because the build constants are process-wide and would otherwise leak
        // into later tests.
        m_saved = buildConstants();
        BuildConstants c = m_saved;
        c.nameFilePrj = "comhost-test";
        c.nameFileComponent = "libcom_test_addin.so";  // not beside the test program
        c.typeComponent = AddInComponentCOM;
        c.generation = generation;
        setBuildConstants(c);
        m_dir = testsupport::tempDir();
        setenv("TESSARY_REGISTRY", m_dir.c_str(), 1);
        m_log = m_dir + "/calls.txt";
        setenv("COM_TEST_ADDIN_LOG", m_log.c_str(), 1);
        // Clears a behaviour switch that the surrounding environment may have set; a test that
        // wants a failing add-in sets it itself.
        unsetenv("COM_TEST_ADDIN");
        // S_OK rather than S_FALSE also shows that COM was not still initialised from an earlier
        // test.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        installComSupport();
        const std::u16string path(kComAddIn.begin(), kComAddIn.end());
        // Loaded only to run its registration function, then freed again, so that this reference
        // does not hold the library when a test checks that it was unmapped.
        HINSTANCE library = CoLoadLibrary(path.c_str(), FALSE);
        ASSERT_NE(library, nullptr);
        reinterpret_cast<HRESULT (*)()>(CoGetProcAddress(library, "DllRegisterServer"))();
        CoFreeLibrary(library);
        // One entry is in lower case on purpose: the tests load it as AddIn.NoInit, so the
        // comparison must ignore case. AddIn.Missing is left out here.
        allow(u"AddIn.Full|addin.noinit|AddIn.LocaleOnly|AddIn.EmptyInfo");
        // The capture exists before the loop and outlives it in TearDown, so messages sent while
        // the loop starts or ends are caught too.
        m_capture.reset(new FrameCapture());
        m_loop.reset(new HostLoop([]() { return make_object<AddInServiceEx>(); }));
        // The hello. Its version and user agent are the values the platform record is later
        // expected to hold.
        send(R"({"type":0,"version":"8.3.24","userAgent":"Chrome/120"})");
        // Moves the log position past whatever the setup recorded, so a test sees only its own
        // calls.
        calls();
    }
    // Undoes start from the top down. The loop goes first, so that the objects it holds are
    // released while COM is still initialised and the capture still exists.
    void TearDown() override
    {
        m_loop.reset();
        m_capture.reset();
        // Gives COM the chance to unload libraries that no object uses any more, before the COM
        // support is removed and COM is shut down.
        CoFreeUnusedLibraries();
        setComSupport(nullptr);
        CoUninitialize();
        setBuildConstants(m_saved);
        unsetenv("TESSARY_REGISTRY");
        unsetenv("COM_TEST_ADDIN_LOG");
        unsetenv("COM_TEST_ADDIN");
    }

    // Passes a message to the loop and returns just the messages captured since the last send:
    // with 3 seen before and 5 captured now, it returns the last 2. Tests also send empty text to
    // collect messages caused by calling the adapter directly.
    std::vector<Json::Value> send(const std::string& text)
    {
        m_loop->handleMessage(text);
        std::vector<Json::Value> all = m_capture->messages();
        std::vector<Json::Value> out(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        return out;
    }
    // The messages of one call of an object's method, the reply last.
    std::vector<Json::Value> call(uint32_t target, const std::string& method, const std::string& params)
    {
        // The parameters are pasted in as JSON text and the method name is not escaped, so callers
        // must pass valid JSON. The counter rises before use, which makes the first query id 1.
        return send("{\"type\":2,\"cls_id\":" + std::to_string(target) + ",\"method\":\"" + method +
                    "\",\"params\":" + params + ",\"query_id\":" + std::to_string(++m_query) + "}");
    }
    // The service of the hello (2024), or a new one (2021 hosts name it).
    uint32_t service()
    {
        const auto got = send(R"({"type":4,"create":"AddInServiceEx","query_id":0})");
        // 0 stands for no answer at all.
        return got.empty() ? 0 : got.back()["cls_id"].asUInt();
    }
    // Reads the whole log again and returns the lines added since the last call; tests call it
    // without using the result to skip records they do not want. A missing file reads as empty.
    std::vector<std::string> calls()
    {
        std::ifstream in(m_log);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        // The position is capped at the number of lines read, so a log shorter than before gives
        // an empty result instead of an iterator past the end.
        std::vector<std::string> out(all.begin() + static_cast<long>(std::min(m_calls, all.size())), all.end());
        m_calls = all.size();
        return out;
    }
    // loadAddIn of the ProgID and createInstance of its key; answers the site's id.
    uint32_t site(const std::string& progId, const std::string& ext)
    {
        // The key joins the ProgID and the extension name, as in AddIn.Full.TestComFull. The first
        // call must succeed before the second, because createInstance looks up the class that
        // loadAddIn registered.
        const uint32_t s = service();
        const auto loaded = call(s, "loadAddIn", "[\"" + progId + "\"]");
        EXPECT_EQ(loaded.back()["retVal"]["classes_name"], json("[\"" + progId + "." + ext + "\"]")) << canon(loaded.back());
        const auto created = call(s, "createInstance", "[\"" + progId + "." + ext + "\"]");
        return created.back()["retVal"]["cls_id"].asUInt();
    }

    BuildConstants m_saved;
    std::string m_dir;
    std::string m_log;
    std::unique_ptr<FrameCapture> m_capture;
    std::unique_ptr<HostLoop> m_loop;
    // How many captured messages send has already handed out.
    size_t m_seen = 0;
    // How many log lines calls has already handed out.
    size_t m_calls = 0;
    int m_query = 0;
};

// A bare site for the adapter's callbacks, and an adapter that is not connected.
class HostObject : public ComHost {
protected:
    // The base setup must come first, since the adapter and the site need COM and the loop in
    // place.
    void SetUp() override
    {
        ComHost::SetUp();
        m_site = make_object<AddInSite>();
        // Reference counted, so it is held by a plain pointer and given up with Release, not
        // delete. The fixture owns the one reference that CallbackInterfaces later counts.
        m_adapter = new AdapterCOM();
        m_adapter->initialize(m_site.get());
        // Skips messages sent during the setup, so that the first send of a test returns only what
        // the test caused.
        m_seen = m_capture->messages().size();
    }
    // The adapter was given a plain pointer to the site, so it is released before the site goes,
    // and both go before the base shuts COM down.
    void TearDown() override
    {
        m_adapter->Release();
        m_site.reset();
        ComHost::TearDown();
    }
    DISPID id(const char16_t* name)
    {
        // GetIDsOfNames takes pointers to writable characters, so the constant name is copied
        // first.
        std::u16string text = name;
        OLECHAR* names[] = {&text[0]};
        DISPID out = 0;
        m_adapter->GetIDsOfNames(IID_NULL, names, 1, 0, &out);
        return out;
    }
    std::shared_ptr<AddInSite> m_site;
    AdapterCOM* m_adapter = nullptr;
};

VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
// The variant owns the new string, and whoever receives it must clear it. The case loop below does
// so for its arguments.
VARIANT str(const char16_t* v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(v);
    return x;
}

} // namespace

// Each row looks its member up by name, invokes the identifier and checks the result code, the
// reported argument position and the message sent to the page. The rows share one adapter and run
// in order: the row that sets the depth from the text "7" must come before the one that reads it
// through the reference.
TEST_F(HostObject, NamesAndInvokeEdgeCases)
{
    LONG depth = 0;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    // Refers to the local depth, so the value written by the adapter can be checked after the
    // loop.
    byRef.plVal = &depth;
    struct Case {
        const char* name;
        const char16_t* member;
        DISPID id;                  // what GetIDsOfNames answers
        std::vector<VARIANT> args;  // in call order
        WORD flags;
        HRESULT hr;
        UINT argError;  // 0xFFFFFFFF: untouched
        const char* message;  // the type-15 message sent, "" for none
        const char* source;
    } cases[] = {
        {"lower-case name", u"setstatusline", 10, {str(u"Busy")}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"setStatusLine","params":["Busy"]})", "names compare without regard to case"},
        {"AppDispatch is listed, not callable", u"AppDispatch", 1, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND,
         0xFFFFFFFFu, "", "Invoke step 1"},
        {"AddError", u"AddError", 5, {i4(1000), str(u"Source"), str(u"Text"), i4(5)}, DISPATCH_METHOD, 1, 0xFFFFFFFFu,
         R"({"method":"addError","params":[1000,"Source","Text",5]})", "dispatch 5 answers 1 when the site took it"},
        {"depth that is no number", u"SetEventBufferDepth", 6, {str(u"abc")}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0,
         "", "Invoke step 2: conversion to the declared 32-bit integer fails at position 0"},
        {"depth as text of a number", u"SetEventBufferDepth", 6, {str(u"7")}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu, "",
         "converted to the declared type"},
        {"depth into a reference", u"GetEventBufferDepth", 7, {byRef}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu, "",
         "dispatch 7 writes through the reference"},
        {"depth into a plain value", u"GetEventBufferDepth", 7, {i4(0)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0, "",
         "no reference to write through"},
        {"depth with no argument", u"GetEventBufferDepth", 7, {}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0, "",
         "no reference to write through"},
        {"main frame", u"GetAppMainFrame", 12, {}, DISPATCH_METHOD, E_NOTIMPL, 0xFFFFFFFFu, "", "12 to 14"},
        {"MDI frame", u"GetAppMDIFrame", 13, {}, DISPATCH_METHOD, E_NOTIMPL, 0xFFFFFFFFu, "", "12 to 14"},
        {"add-in window", u"CreateAddInWindow", 14, {}, DISPATCH_METHOD, E_NOTIMPL, 0xFFFFFFFFu, "", "12 to 14"},
        {"external event", u"ExternalEvent", 9, {str(u"S"), str(u"M"), str(u"D")}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"externalEvent","params":["S","M","D"]})", "dispatch 9"},
        {"status reset", u"ResetStatusLine", 11, {}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"resetStatusLine","params":[]})", "dispatch 11"},
        {"profile", u"RegisterProfileAs", 2, {str(u"P")}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"registerProfileAs","params":["P"]})", "dispatch 2"},
        {"write", u"Write", 4, {str(u"k"), i4(5)}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"writeValue","params":["k",5]})", "dispatch 4"},
        {"read without a result variant", u"Read", 3, {str(u"k")}, DISPATCH_METHOD, S_OK, 0xFFFFFFFFu,
         R"({"method":"readValue","params":["k",null]})", "never into a missing result"},
        {"a property read is no method call", u"SetStatusLine", 10, {str(u"x")}, DISPATCH_PROPERTYGET,
         DISP_E_MEMBERNOTFOUND, 0xFFFFFFFFu, "", "Invoke step 1: no method flag"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(id(c.member), c.id) << c.source;
        // DISPPARAMS holds the arguments last first. AddError called with 1000, "Source", "Text",
        // 5 is therefore stored as 5, "Text", "Source", 1000.
        std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // Starts as a value that is no real position, so that a reported position 0 can be told
        // from no report.
        UINT argError = 0xFFFFFFFFu;
        // This case is picked by the text of its name, so the two must be changed together.
        const bool withResult = std::string(c.name) != "read without a result variant";
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(m_adapter->Invoke(c.id, IID_NULL, 0, c.flags, &params, withResult ? &result : nullptr, nullptr,
                                    &argError),
                  c.hr)
            << c.source;
        EXPECT_EQ(argError, c.argError);
        VariantClear(&result);
        // The empty message serves only to collect what Invoke sent, and must itself cause no
        // message.
        const std::vector<Json::Value> sent = send("");
        if (*c.message) {
            ASSERT_EQ(sent.size(), 1u);
            const Json::Value expected = json(c.message);
            EXPECT_EQ(sent[0]["type"], 15);
            EXPECT_EQ(sent[0]["method"], expected["method"]);
            EXPECT_EQ(canon(sent[0]["params"]), canon(expected["params"]));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        // The reversed list holds plain copies of the same string pointers, so the strings are
        // freed once, through the original list. The other arguments own nothing.
        for (VARIANT& v : c.args)
            if (v.vt == VT_BSTR)
                VariantClear(&v);
    }
    EXPECT_EQ(depth, 7);  // by hand: the depth set from "7" before it was read into the reference
}

TEST_F(HostObject, UnknownNamesAndOtherIdentifiers)
{
    std::u16string known = u"ExternalEvent", unknown = u"NoSuchName";
    OLECHAR* names[] = {&unknown[0], &known[0]};
    DISPID ids[2] = {0, 0};
    // An unknown name answers -1 for it and DISP_E_UNKNOWNNAME; the others are still resolved.
    EXPECT_EQ(m_adapter->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(ids[1], 9);
    // Even an empty call needs a parameter record; 99 is an identifier that no member has.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(m_adapter->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // One argument is what member 6 takes, so the named argument alone must cause the refusal.
    DISPID named = 0;
    VARIANT arg = i4(1);
    DISPPARAMS withName{&arg, &named, 1, 1};
    EXPECT_EQ(m_adapter->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // Starts at 5 so that the 0 must have been written by the call.
    UINT count = 5;
    EXPECT_EQ(m_adapter->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(m_adapter->GetTypeInfo(0, 0, &info), E_FAIL);
}

// Asks one adapter for each callback interface in turn. Each successful QueryInterface adds a
// reference that the test releases, and the count checked further down fails if one is lost or
// kept.
TEST_F(HostObject, CallbackInterfaces)
{
    using namespace tessary::com;
    IConnectInfo* connect = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IConnectInfo, reinterpret_cast<void**>(&connect)), S_OK);
    // Starts at 9, so a call that writes nothing would fail the check for 0.
    LONG value = 9;
    EXPECT_EQ(connect->GetConnectInfo(&value), S_OK);
    EXPECT_EQ(value, 0);  // the IConnectInfo operation writes 0
    connect->Release();

    IPlatformInfo* platform = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IPlatformInfo, reinterpret_cast<void**>(&platform)), S_OK);
    AppPlatformInfo* record = nullptr;
    ASSERT_EQ(platform->GetPlatformInfo(&record), S_OK);
    EXPECT_EQ(record->appKind, -1);  // a COM add-in's application kind
    EXPECT_EQ(bstrText(record->appVersion), u"8.3.24");  // the hello of SetUp
    EXPECT_EQ(bstrText(record->userAgent), u"Chrome/120");
    platform->Release();

    IExtWndsSupport* windows = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IExtWndsSupport, reinterpret_cast<void**>(&windows)), S_OK);
    HWND frame = nullptr;
    EXPECT_EQ(windows->GetAppMainFrame(&frame), E_NOTIMPL);
    EXPECT_EQ(windows->GetAppMDIFrame(&frame), E_NOTIMPL);
    windows->Release();

    IErrorLog* log = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IErrorLog, reinterpret_cast<void**>(&log)), S_OK);
    // Zeroed first, so the fields not set here are null. The code, source, description and scode
    // become the four parameters of the message, in that order.
    EXCEPINFO e{};
    e.wCode = 7;
    e.bstrSource = SysAllocString(u"Src");
    e.bstrDescription = SysAllocString(u"Desc");
    e.scode = 3;
    EXPECT_EQ(log->AddError(nullptr, &e), S_OK);
    // The caller still owns the strings after AddError, so the adapter must not free them.
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    log->Release();
    const auto sent = send("");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(canon(sent[0]["params"]), canon(json(R"([7,"Src","Desc",3])")));

    // The reference count is the site's one again.
    EXPECT_EQ(m_adapter->refCount(), 1u);

    // Without a site: E_FAIL, and E_NOTIMPL for the message box.
    m_adapter->initialize(nullptr);
    // These queries succeed without a site, because the interfaces belong to the adapter itself;
    // only the calls made through them fail.
    IMsgBox* box = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IMsgBox, reinterpret_cast<void**>(&box)), S_OK);
    BSTR text = SysAllocString(u"?");
    VARIANT answer;
    VariantInit(&answer);
    EXPECT_EQ(box->Confirm(text, &answer), E_NOTIMPL);
    EXPECT_EQ(box->Alert(text), E_NOTIMPL);
    SysFreeString(text);
    box->Release();
    IAsyncEvent* events = nullptr;
    ASSERT_EQ(m_adapter->QueryInterface(IID_IAsyncEvent, reinterpret_cast<void**>(&events)), S_OK);
    EXPECT_EQ(events->SetEventBufferDepth(3), E_FAIL);
    events->Release();
    // An interface that add-ins implement is not offered by the host. The pointer was released
    // above and serves here only as the place for the answer.
    EXPECT_EQ(m_adapter->QueryInterface(tessary::com::IID_IInitDone, reinterpret_cast<void**>(&events)),
              E_NOINTERFACE);
}

// Drives the add-in through page messages alone. A refusal arrives as a type 11 message with a
// text, while a success carries the value, so one table covers both.
TEST_F(ComHost, PropertyAndMethodErrors)
{
    const uint32_t s = site("AddIn.Full", "TestComFull");
    struct Case {
        const char* method;
        const char* params;
        const char* expected;  // retVal, or the type-11 text
        const char* source;
    } cases[] = {
        {"getPropertyValue", R"(["Secret"])", "Property is not readable", "getPropVal of a property not readable"},
        {"setPropertyValue", R"(["Fixed",1])", "Property is not writable", "setPropVal of a property not writable"},
        {"callExt", R"(["NoSuch"])", "Method not found", "FindMethod answers -1"},
        {"getPropertyValue", R"(["Fixed"])", "42", "the add-in's value"},
        {"callExt", R"(["Sum",2])", "12", "the default 10 of parameter 1, by hand 2 + 10"},
        {"callExt", R"(["Сумма",2,3])", "5", "the Russian name"},
        {"callExt", R"(["Fail"])", "Unknown exception", "a failure code: lib_exception without text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        // The reply is the last message of a call, after anything the add-in sent in between.
        const Json::Value reply = call(s, c.method, c.params).back();
        if (reply["type"] == 11)
            EXPECT_EQ(reply["error_descr"].asString(), c.expected) << c.source;
        else
            EXPECT_EQ(canon(reply["retVal"]), c.expected) << c.source;
    }
    // A value by reference comes back in "params".
    const Json::Value twice = call(s, "callExt", R"(["Twice",21])").back();
    EXPECT_EQ(canon(twice["params"]), canon(json(R"(["Twice",42])")));  // by hand: 2 x 21
    // Text set and read back.
    call(s, "setPropertyValue", R"(["Text","Привет"])");
    // Cyrillic text passes from UTF-8 to a COM string and back, so an error in either conversion
    // shows here.
    EXPECT_EQ(call(s, "getPropertyValue", R"(["Text"])").back()["retVal"].asString(), "Привет");
}

// Loads add-ins that offer different sets of interfaces and compares the add-in's own record of
// the calls, order included. A step that is added, dropped or moved while connecting fails the
// row.
TEST_F(ComHost, ConnectingEachVariant)
{
    struct Case {
        const char* progId;
        const char* ext;
        int info;
        std::vector<std::string> calls;  // the add-in's record while loading
        const char* source;
    } cases[] = {
        {"AddIn.Full", "TestComFull", 2000,
         {"Create Full", "Init host", "SetUserLanguage ru", "Released IUserLanguage", "GetInfo", "RegisterExtensionAs"},
         "both language interfaces: only the user language (2024), the interface released afterwards"},
        {"AddIn.LocaleOnly", "TestComLocaleOnly", 2000,
         {"Create LocaleOnly", "Init host", "SetLocale ru_RU", "Released ILocale", "GetInfo", "RegisterExtensionAs"},
         "the locale interface only"},
        {"AddIn.NoInit", "TestComNoInit", 0, {"Create NoInit", "RegisterExtensionAs"},
         "no initialisation interface: no Init, no language, GetInfo answers 0"},
        {"AddIn.EmptyInfo", "TestComEmptyInfo", 0,
         {"Create EmptyInfo", "Init host", "SetUserLanguage ru", "Released IUserLanguage", "GetInfo",
          "RegisterExtensionAs"},
         "element 0 left empty answers 0"},
    };
    const uint32_t s = service();
    // Set before the first load, because the language is passed on while connecting: ru_RU reaches
    // the user language interface as ru and the locale interface unchanged.
    call(s, "setLocale", R"(["ru_RU"])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        // Drops what createInstance of the previous row recorded, so that the record below covers
        // loading only.
        calls();
        const auto replies = call(s, "loadAddIn", std::string("[\"") + c.progId + "\"]");
        // At least the class registration and the reply; without this check the first element
        // might be missing.
        ASSERT_GE(replies.size(), 2u);
        EXPECT_EQ(replies[0]["method"], "registerClassName");
        EXPECT_EQ(replies.back()["retVal"]["retVal"], true);
        EXPECT_EQ(calls(), c.calls) << c.source;
        const std::string key = std::string(c.progId) + "." + c.ext;
        const Json::Value created = call(s, "createInstance", "[\"" + key + "\"]").back()["retVal"];
        EXPECT_EQ(created["AddnInfo"]["AutoFill"], true);
        EXPECT_EQ(created["AddnInfo"]["nMethods"], 8);
        EXPECT_EQ(created["AddnInfo"]["nProps"], 3);
        // readable and writable as the add-in declares them
        EXPECT_EQ(created["AddnInfo"]["properties"][1]["redable"], false);
        EXPECT_EQ(created["AddnInfo"]["properties"][2]["writable"], false);
        // The host runs in this process, so the id leads to the service object itself. Its class
        // table is read directly to check the number taken from GetInfo.
        auto* service = dynamic_cast<AddInServiceEx*>(get_object(s).get());
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->classTable().at(std::u16string(key.begin(), key.end())).info, c.info) << c.source;
    }
}

// Three different causes must look the same to the page, a type 11 message with one fixed text, so
// the answer does not tell whether a ProgID is registered.
TEST_F(ComHost, UnregisteredAndNotAllowedProgIds)
{
    const uint32_t s = service();
    // Replaces the list of the setup: AddIn.Missing is now allowed, and AddIn.LocaleOnly, though
    // registered, no longer is.
    allow(u"AddIn.Full|AddIn.Missing");
    struct Case {
        const char* progId;
        const char* source;
    } cases[] = {
        {"AddIn.Missing", "allowed, not registered: CLSIDFromProgID fails"},
        {"AddIn.LocaleOnly", "registered, not on the allow-list"},
        {"", "an empty name is no ProgID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        const Json::Value reply = call(s, "loadAddIn", std::string("[\"") + c.progId + "\"]").back();
        EXPECT_EQ(reply["type"], 11) << c.source;
        EXPECT_EQ(reply["error_descr"], "Invalid arguments") << c.source;
    }
    // The same service still loads an allowed add-in after the failures.
    EXPECT_EQ(call(s, "loadAddIn", R"(["AddIn.Full"])").back()["retVal"]["retVal"], true);
    // With no allow-list at all nothing is created.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tessary", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // A null subkey deletes everything below the opened key but not the key itself, which takes
    // the allow-list with it.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    EXPECT_FALSE(isProgIdAllowed(u"AddIn.Full"));
}

// Follows one add-in from connection to unloading and separates two moments: "done" disconnects
// the add-in and unloads its library, while releasing the site afterwards gives back the adapter's
// lock on the module.
TEST_F(ComHost, DoneThenReleaseEndsEverything)
{
    const uint32_t id = site("AddIn.Full", "TestComFull");
    // Checked first, since the later check for an unmapped library would prove nothing if it had
    // never been loaded.
    EXPECT_TRUE(mapped(kComAddIn));
    EXPECT_EQ(CAddInWebModule::get().GetLockCount(), 1);  // the adapter of the one site
    calls();
    EXPECT_EQ(call(id, "done", "[]").back()["type"], 3);
    const std::vector<std::string> ended = calls();
    // Done once; each interface the adapter held released once, in the order of disconnect
    // (language extension, Done, initialisation, IUnknown); the object destroyed and the
    // library asked, answering S_OK.
    EXPECT_EQ(ended, (std::vector<std::string>{"Released ILanguageExtender", "Done", "Released IInitDone",
                                                "Released IUnknown", "Destroy", "DllCanUnloadNow S_OK"}));
    // The library is already gone here, although the site object still exists.
    EXPECT_FALSE(mapped(kComAddIn));
    send("{\"type\":10,\"cls_id\":" + std::to_string(id) + "}");
    EXPECT_EQ(CAddInWebModule::get().GetLockCount(), 0);
    EXPECT_TRUE(calls().empty());  // nothing called again at release
}

TEST_F(ComHost, FailingDoneFromTheSiteDestructorIsSwallowed)
{
    // Makes the add-in's Done fail. It is set before the add-in is created, and TearDown clears
    // it.
    setenv("COM_TEST_ADDIN", "done=fail", 1);
    const uint32_t id = site("AddIn.Full", "TestComFull");
    calls();
    // Released without "done": the site's destructor ends the adapter.
    send("{\"type\":10,\"cls_id\":" + std::to_string(id) + "}");
    const std::vector<std::string> ended = calls();
    // The failed call is not repeated, and the checks below show that disconnecting still goes on
    // to destroy the object and give the lock back.
    EXPECT_EQ(std::count(ended.begin(), ended.end(), "Done"), 1);
    EXPECT_NE(std::find(ended.begin(), ended.end(), "Destroy"), ended.end());
    EXPECT_EQ(CAddInWebModule::get().GetLockCount(), 0);
    // The page's "done" does report the failure.
    const uint32_t again = site("AddIn.Full", "TestComFull");
    // The same failure, which the destructor path hides, must reach the page when the page itself
    // asked for the end.
    EXPECT_EQ(call(again, "done", "[]").back()["error_descr"], "Unknown exception");
}

// Covers calls in the other direction, from the add-in to the host, first as a fixed series and
// then one by one with the result the add-in received.
TEST_F(ComHost, CallbacksFromTheAddIn)
{
    const uint32_t id = site("AddIn.Full", "TestComFull");
    const std::vector<Json::Value> notify = call(id, "callExt", R"(["Notify"])");
    std::vector<std::string> methods;
    // Type 15 marks a message that the add-in caused; the reply to the call itself is left out.
    for (const Json::Value& m : notify)
        if (m["type"] == 15)
            methods.push_back(m["method"].asString() + " " + canon(m["params"]));
    // In the order the add-in makes them (TestComAddIn.cpp, notify).
    EXPECT_EQ(methods, (std::vector<std::string>{
                           R"(externalEvent ["TestCom","Ping","data"])", R"(setStatusLine ["Busy"])",
                           "resetStatusLine []", R"(addError [1001,"TestCom","Logged",7])",
                           R"(registerProfileAs ["Profile"])", R"(writeValue ["Profile",5])",
                           R"(readValue ["Profile",null])"}));
    const std::vector<std::string> record = calls();
    EXPECT_NE(std::find(record.begin(), record.end(), "Read type 1"), record.end());  // VT_NULL

    // CallHost answers with text made of the result code in hexadecimal, the identifier found and,
    // where one was reported, the argument position. So "80020005 id 6 arg 0" is a type mismatch
    // in argument 0 of member 6.
    struct Case {
        const char* params;
        const char* retVal;
        const char* message;  // the type-15 message, "" for none
        const char* source;
    } cases[] = {
        {R"(["CallHost","AddError",1000,"Source","Text",5])", R"("00000001 id 5")",
         R"(addError [1000,"Source","Text",5])", "by name through IDispatch: answers 1"},
        {R"(["CallHost","SetEventBufferDepth","abc"])", R"("80020005 id 6 arg 0")", "",
         "DISP_E_TYPEMISMATCH at position 0"},
        {R"(["CallHost","AppDispatch"])", R"("80020003 id 1")", "", "DISP_E_MEMBERNOTFOUND"},
        {R"(["CallHost","Nothing"])", R"("80020006 id -1")", "", "DISP_E_UNKNOWNNAME, id -1"},
        {R"(["CallHost","getPropVal","Profile"])", R"("00000000 id 16")", R"(readValue ["Profile",null])",
         "16: IContext getPropVal reads through the site"},
        {R"(["SelfSum",4,5])", "9", "", "IContext call of the add-in's own Sum, by hand 4 + 5"},
        {R"(["Platform"])", R"("-1|8.3.24|Chrome/120|0")", "", "application kind -1, IConnectInfo 0"},
        {R"(["Ask","Sure?"])", "false", "", "no box can be shown here: not a Yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const std::vector<Json::Value> got = call(id, "callExt", c.params);
        EXPECT_EQ(canon(got.back()["retVal"]), c.retVal) << c.source;
        // Keeps the last type 15 message; each row expects one at most.
        std::string message;
        for (const Json::Value& m : got)
            if (m["type"] == 15)
                message = m["method"].asString() + " " + canon(m["params"]);
        EXPECT_EQ(message, c.message) << c.source;
    }
}

namespace {
// Only the generation differs, so the host is started once, with the 2021 value, in place of the
// base setup.
class ComHost2021 : public ComHost {
protected:
    void SetUp() override { start(HostGeneration::Gen2021); }
};
} // namespace

TEST_F(ComHost2021, LocaleAfterConnectingAndNoConnectInfo)
{
    const uint32_t s = service();
    call(s, "setLocale", R"(["de_DE"])");
    // Drops earlier records, so that the list below starts with the creation of the add-in.
    calls();
    call(s, "loadAddIn", R"(["AddIn.Full"])");
    // 2021: Init without a language call, then the locale once connected.
    EXPECT_EQ(calls(), (std::vector<std::string>{"Create Full", "Init host", "SetLocale de_DE", "Released ILocale",
                                                  "GetInfo", "RegisterExtensionAs"}));
    const uint32_t id = call(s, "createInstance", R"(["AddIn.Full.TestComFull"])").back()["retVal"]["cls_id"].asUInt();
    // No IConnectInfo in the 2021 map: the add-in reads only the platform record.
    EXPECT_EQ(call(id, "callExt", R"(["Platform"])").back()["retVal"], "-1|8.3.24|Chrome/120");
}

// Checks the process-wide module object: its shared interface table, its termination functions and
// its lock count.
TEST_F(ComHost, ModuleObject)
{
    CAddInWebModule& module = CAddInWebModule::get();
    EXPECT_EQ(module.replacements().at(u"APPID"), u"");
    IGlobalInterfaceTable* first = nullptr;
    IGlobalInterfaceTable* second = nullptr;
    ASSERT_EQ(module.GetGITPtr(&first), S_OK);
    ASSERT_EQ(module.GetGITPtr(&second), S_OK);
    EXPECT_EQ(first, second);  // made once, handed out with a reference each time
    first->Release();
    second->Release();
    std::vector<int> order;
    // A function without captures has no state of its own, so the list is reached through the data
    // pointer. The list must therefore live until Term has run.
    module.AddTermFunc([](void* data) { static_cast<std::vector<int>*>(data)->push_back(1); }, &order);
    module.AddTermFunc([](void* data) { static_cast<std::vector<int>*>(data)->push_back(2); }, &order);
    module.Term();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));  // newest first
    module.Term();
    EXPECT_EQ(order.size(), 2u);  // each runs once
    // Measured as a difference, because the module is shared by the whole process and the count
    // need not start at 0.
    const LONG locks = module.GetLockCount();
    AdapterCOM* adapter = new AdapterCOM();
    EXPECT_EQ(module.GetLockCount(), locks + 1);
    // The new adapter has one reference, so this release destroys it, and the lock must go with
    // it.
    adapter->Release();
    EXPECT_EQ(module.GetLockCount(), locks);
}
