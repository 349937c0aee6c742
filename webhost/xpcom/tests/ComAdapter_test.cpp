// The COM adapter on the test COM add-in of the COM layer (ProgIDs "AddIn.<variant>", every
// call it receives one line of its log).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <ocidl.h>
#include <tessary/com_addin.h>

#include "PageHarness.h"
#include "testsupport.h"

using namespace harness;
using namespace quillfox;

namespace {

// A registry of its own with the test add-in's classes, and its call log.
struct ComSession {
    ComSession() : dir(testsupport::tempDir()), log(dir + "/calls.txt"), browser(componentFolder(std::string()) + "/libQuillfox.so")
    {
        setenv("TESSARY_REGISTRY", dir.c_str(), 1);
        unsetenv("TESSARY_COM_REGISTRY");
        unsetenv("COM_TEST_ADDIN");
        setenv("COM_TEST_ADDIN_LOG", log.c_str(), 1);
        const std::string library = QUILLFOX_COM_TEST_ADDIN;
        const std::u16string path(library.begin(), library.end());
        HINSTANCE handle = CoLoadLibrary(path.c_str(), FALSE);
        if (handle) {
            auto install = reinterpret_cast<HRESULT (*)(BOOL, const OLECHAR*)>(CoGetProcAddress(handle, "DllInstall"));
            installed = install && install(TRUE, u"user") == S_OK;
            CoFreeLibrary(handle);
        }
    }
    ~ComSession()
    {
        unsetenv("TESSARY_REGISTRY");
        unsetenv("COM_TEST_ADDIN_LOG");
    }
    std::vector<std::string> calls() const
    {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool logged(const std::string& line) const
    {
        const auto all = calls();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // A site with a listener, connected to the add-in of that ProgID.
    Ptr<IAddInSiteFF> site(const char16_t* progId, const char16_t* locale = u"")
    {
        Ptr<IAddInSiteFF> s = xpcom::createInstance<IAddInSiteFF>(QUILLFOX_SITE_CONTRACTID);
        s->setListener(listener.get());
        s->setLocale(locale);
        connected = s->initialize(progId, PR_TRUE, KindCOM, nullptr) != 0;
        return s;
    }

    std::string dir, log;
    Browser browser;
    bool installed = false;
    bool connected = false;
    Ptr<RecordingListener> listener = newListener();
};

// An error log that keeps what it is given.
class RecordingErrorLog final : public IErrorLog {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IErrorLog)
            return E_NOINTERFACE;
        *object = static_cast<IErrorLog*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT AddError(const OLECHAR* propertyName, EXCEPINFO* exception) override
    {
        ++count;
        property = propertyName ? propertyName : u"";
        source = exception->bstrSource ? std::u16string(exception->bstrSource) : u"";
        description = exception->bstrDescription ? std::u16string(exception->bstrDescription) : u"";
        scode = exception->scode;
        return S_OK;
    }
    int count = 0;
    std::u16string property, source, description;
    HRESULT scode = 0;
};

// The adapter's COM face, asked of the site's adapter through the component model.
template <class T>
T* comInterface(IAddInSiteFF*, IAdapterFF* adapter, const IID& iid)
{
    void* raw = nullptr;
    adapter->QueryInterface(reinterpret_cast<const nsIID&>(iid), &raw);
    return static_cast<T*>(raw);
}

} // namespace

// Init receives the adapter as its connection; the locale goes through {E88A191E-...}; the
// version is element 0 of GetInfo (2000 in the test add-in) and the name its extension name.
TEST(QuillfoxComAdapter, ConnectsThroughTheSite)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    Ptr<IAddInSiteFF> site = s.site(u"AddIn.Full", u"ru_RU");
    ASSERT_TRUE(s.connected);
    EXPECT_TRUE(s.logged("Init host"));
    EXPECT_TRUE(s.logged("SetLocale ru_RU"));
    EXPECT_EQ(site->getVersion(), 2000);
    nsString name;
    site->getName(name);
    EXPECT_EQ(xpcom::text(name), u"TestComFull");
    const auto calls = s.calls();
    const auto init = std::find(calls.begin(), calls.end(), "Init host");
    const auto locale = std::find(calls.begin(), calls.end(), "SetLocale ru_RU");
    EXPECT_LT(init, locale);

    // Without the initialisation interface there is no Init and no version.
    Ptr<IAddInSiteFF> bare = s.site(u"AddIn.NoInit");
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(bare->getVersion(), 0);
    // A ProgID nobody registered.
    s.site(u"AddIn.Nothing");
    EXPECT_FALSE(s.connected);
}

// Members of the add-in through the site: Sum (a, b) answers a + b; Fail fails.
TEST(QuillfoxComAdapter, MembersAndCallAnswers)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    Ptr<IAddInSiteFF> site = s.site(u"AddIn.Full");
    ASSERT_TRUE(s.connected);
    int32_t pair[2] = {2, 3};
    Ptr<nsIWritableVariant> args = newVariant();
    args->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 2, pair);
    Ptr<nsIVariant> result;
    // S_OK from the add-in answers 1.
    EXPECT_EQ(site->call(u"Sum", args.get(), result.out()), 1u);
    ASSERT_TRUE(result);
    int32_t sum = 0;
    result->GetAsInt32(&sum);
    EXPECT_EQ(sum, 5);
    // A failing call answers the mapped failure (E_FAIL: NS_ERROR_FAILURE).
    EXPECT_EQ(site->call(u"Fail", nullptr, result.out()), NS_ERROR_FAILURE);

    Ptr<nsIWritableVariant> text = newVariant();
    text->SetAsWString(u"Привет");
    EXPECT_EQ(site->setPropertyValue(u"Text", text.get()), NS_OK);
    Ptr<nsIVariant> value;
    ASSERT_EQ(site->getPropertyValue(u"Text", value.out()), NS_OK);
    EXPECT_EQ(variantText(value.get()), u"Привет");
    // Secret is write-only in the test add-in.
    EXPECT_EQ(site->getPropertyValue(u"Secret", value.out()), NS_ERROR_FAILURE);
    PRInt32 count = 0;
    EXPECT_EQ(site->getNMethods(&count), NS_OK);
    EXPECT_EQ(count, 8);
    nsString name;
    site->getMethodName(0, 1, name);
    EXPECT_EQ(xpcom::text(name), u"Сумма");
}

// The add-in's callbacks on the main thread reach the page at once; its profile Read gets
// the listener's answer (the harness answers 41, a VT_I4).
TEST(QuillfoxComAdapter, CallbacksReachThePage)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    Ptr<IAddInSiteFF> site = s.site(u"AddIn.Full");
    ASSERT_TRUE(s.connected);
    Ptr<nsIVariant> none;
    EXPECT_EQ(site->call(u"Notify", nullptr, none.out()), 1u);
    std::vector<std::string> operations;
    for (const auto& call : s.listener->calls())
        operations.push_back(call.operation);
    EXPECT_EQ(operations, std::vector<std::string>({"externalEvent", "setStatusLine", "resetStatusLine", "addError",
                                                    "registerProfileAs", "writeValue", "readValue"}));
    const auto events = s.listener->callsOf("externalEvent");
    EXPECT_EQ(events[0].first, u"TestCom");
    EXPECT_EQ(events[0].second, u"Ping");
    EXPECT_EQ(events[0].third, u"data");
    const auto errors = s.listener->callsOf("addError");
    EXPECT_EQ(errors[0].code, 1001);
    EXPECT_EQ(errors[0].second, u"Logged");
    EXPECT_EQ(errors[0].scode, 7);
    EXPECT_EQ(s.listener->callsOf("writeValue")[0].second, u"<type 2>");  // VT_I4 5 as a 32-bit integer
    EXPECT_TRUE(s.logged("Read type 3"));
}

// A failed Read: the error log's AddError with source "Vorn", the page's description and
// code, and E_FAIL; from another thread the code is NS_ERROR_UNEXPECTED and the page is not asked.
TEST(QuillfoxComAdapter, FailedReadGoesToTheErrorLog)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    Ptr<IAddInSiteFF> site = s.site(u"AddIn.Full");
    ASSERT_TRUE(s.connected);
    Ptr<IAdapterFF> adapter = xpcom::createInstance<IAdapterFF>(QUILLFOX_COM_CONTRACTID);
    adapter->initialize(xpcom::query<ISiteCallbackFF>(site.get()).get());
    auto* profile = comInterface<tessary::com::IPropertyProfile>(site.get(), adapter.get(), tessary::com::IID_IPropertyProfile);
    ASSERT_NE(profile, nullptr);

    s.listener->failReads(12, u"Нет значения");
    RecordingErrorLog log;
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(profile->Read(u"Setting", &value, &log), E_FAIL);
    EXPECT_EQ(log.count, 1);
    EXPECT_EQ(log.property, u"Setting");
    EXPECT_EQ(log.source, u"Vorn");
    EXPECT_EQ(log.description, u"Нет значения");
    EXPECT_EQ(log.scode, 12);
    EXPECT_EQ(value.vt, VT_EMPTY);

    const size_t asked = s.listener->callsOf("readValue").size();
    RecordingErrorLog offThread;
    HRESULT answer = S_OK;
    std::thread([&] { answer = profile->Read(u"Setting", &value, &offThread); }).join();
    EXPECT_EQ(answer, E_FAIL);
    EXPECT_EQ(offThread.scode, static_cast<HRESULT>(NS_ERROR_UNEXPECTED));
    EXPECT_EQ(offThread.source, u"Vorn");
    EXPECT_EQ(s.listener->callsOf("readValue").size(), asked);
    profile->Release();
}

// COM is started once by each connect and ended once by its disconnect: with the test's own
// start in place, the count returns to it (CoInitialize answers S_FALSE while COM runs).
TEST(QuillfoxComAdapter, ComStartedAndEndedOncePerConnect)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        Ptr<IAdapterFF> first = xpcom::createInstance<IAdapterFF>(QUILLFOX_COM_CONTRACTID);
        Ptr<IAdapterFF> second = xpcom::createInstance<IAdapterFF>(QUILLFOX_COM_CONTRACTID);
        ASSERT_TRUE(first->connect(u"AddIn.Full", nullptr));
        ASSERT_TRUE(second->connect(u"AddIn.LocaleOnly", nullptr));
        first->disconnect();
        first->disconnect();  // nothing left to end
        second->disconnect();
        EXPECT_TRUE(s.logged("Done"));
    }
    // The adapters are gone: one start of the test's own remains.
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "every start was ended";
    CoUninitialize();

    // A connect that fails (no such ProgID) still ends its start when the adapter goes.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        Ptr<IAdapterFF> failing = xpcom::createInstance<IAdapterFF>(QUILLFOX_COM_CONTRACTID);
        EXPECT_FALSE(failing->connect(u"AddIn.Nothing", nullptr));
        EXPECT_FALSE(failing->isComponentLoaded());
    }
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

// Without a site every COM callback answers E_FAIL.
TEST(QuillfoxComAdapter, CallbacksWithoutASite)
{
    ComSession s;
    Ptr<IAdapterFF> adapter = xpcom::createInstance<IAdapterFF>(QUILLFOX_COM_CONTRACTID);
    auto* events = comInterface<tessary::com::IAsyncEvent>(nullptr, adapter.get(), tessary::com::IID_IAsyncEvent);
    auto* status = comInterface<tessary::com::IStatusLine>(nullptr, adapter.get(), tessary::com::IID_IStatusLine);
    auto* errors = comInterface<IErrorLog>(nullptr, adapter.get(), IID_IErrorLog);
    auto* dispatch = comInterface<IDispatch>(nullptr, adapter.get(), IID_IDispatch);
    ASSERT_TRUE(events && status && errors && dispatch);
    LONG depth = 0;
    EXPECT_EQ(events->SetEventBufferDepth(5), E_FAIL);
    EXPECT_EQ(events->GetEventBufferDepth(&depth), E_FAIL);
    EXPECT_EQ(events->CleanBuffer(), E_FAIL);
    EXPECT_EQ(status->ResetStatusLine(), E_FAIL);
    EXPECT_EQ(errors->AddError(nullptr, nullptr), E_FAIL);
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_FAIL);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dispatch->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    events->Release();
    status->Release();
    errors->Release();
    dispatch->Release();
}

// A call through the COM adapter hands the page a result variant whenever the page asks for
// one: a procedure (Notify, Twice) answers an empty variant, not null; a function (Sum) its
// converted result.
TEST(QuillfoxComAdapter, ProcedureCallAnswersAnEmptyResult)
{
    ComSession s;
    ASSERT_TRUE(s.installed);
    Ptr<IAddInSiteFF> site = s.site(u"AddIn.Full");
    ASSERT_TRUE(s.connected);
    const struct {
        const char16_t* method;
        PRUint16 type;  // data type of the result handed to the page
    } rows[] = {
        {u"Notify", nsIDataType::VTYPE_EMPTY},  // procedure: the cleared result VARIANT
        {u"Twice", nsIDataType::VTYPE_EMPTY},   // procedure with an argument
        {u"Sum", nsIDataType::VTYPE_INT32},     // function: VT_I4
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(utf8(row.method));
        Ptr<nsIWritableVariant> args = newVariant();
        int32_t pair[2] = {2, 3};
        args->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 2, pair);
        Ptr<nsIVariant> result;
        site->call(row.method, args.get(), result.out());
        ASSERT_TRUE(result) << "a result variant is handed out";
        PRUint16 type = 0;
        result->GetDataType(&type);
        EXPECT_EQ(type, row.type);
    }
}
