// The library's export, its module and the interfaces each component answers.
#include <gtest/gtest.h>

#include <set>

#include <ocidl.h>
#include <tessary/com_addin.h>

#include "PageHarness.h"
#include "testsupport.h"

using namespace harness;
using namespace quillfox;

// nm's listing of the defined dynamic symbols holds only the module entry point.
TEST(QuillfoxModule, ExportsOnlyNSGetModule)
{
    // The assertion ends the test here when nm cannot be found, so a machine without the tool
    // reports a failure instead of passing with nothing checked.
    ASSERT_TRUE(testsupport::haveTool("nm"));
    const testsupport::RunResult listing = testsupport::run({"nm", "-D", "--defined-only", QUILLFOX_LIBRARY});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    // Whole sets are compared, so an extra exported name fails the test just as a missing
    // NSGetModule does. The raw listing is printed on a mismatch to show which symbol it was.
    EXPECT_EQ(testsupport::nmNames(listing.out), std::set<std::string>({"NSGetModule"})) << listing.out;
}

namespace {

// One interface to ask for. The ID is held by pointer to a constant defined elsewhere, and name is
// the key that the expected sets below are written in.
struct Probe {
    const char* name;
    const nsIID* iid;
    bool com = false;  // a COM interface, released as one
};
// The casts rely on a COM IID and an nsIID having the same 16-byte layout. An interface missing
// from this table is never asked for, so answered cannot report it. IEventDataFF,
// IAddInListenerFF, nsIRunnable, nsIFactory and IInitDone stand in no expected set below: they are
// here to show that the components refuse them.
const Probe kProbes[] = {
    {"nsISupports", &nsISupports::kIID},       {"IAddInServiceFF", &IAddInServiceFF::kIID},
    {"IAddInSiteFF", &IAddInSiteFF::kIID},     {"ISiteCallbackFF", &ISiteCallbackFF::kIID},
    {"IAdapterFF", &IAdapterFF::kIID},         {"IAdapterBaseFF", &IAdapterBaseFF::kIID},
    {"IEventDataFF", &IEventDataFF::kIID},     {"IAddInListenerFF", &IAddInListenerFF::kIID},
    {"nsIRunnable", &nsIRunnable::kIID},       {"nsIFactory", &nsIFactory::kIID},
    {"IDispatch", reinterpret_cast<const nsIID*>(&IID_IDispatch), true},
    {"IAsyncEvent", reinterpret_cast<const nsIID*>(&tessary::com::IID_IAsyncEvent), true},
    {"IStatusLine", reinterpret_cast<const nsIID*>(&tessary::com::IID_IStatusLine), true},
    {"IErrorLog", reinterpret_cast<const nsIID*>(&IID_IErrorLog), true},
    {"IPropertyBag", reinterpret_cast<const nsIID*>(&IID_IPropertyBag), true},
    {"IPropertyProfile", reinterpret_cast<const nsIID*>(&tessary::com::IID_IPropertyProfile), true},
    {"IInitDone", reinterpret_cast<const nsIID*>(&tessary::com::IID_IInitDone), true},
};

// Asks the object for each probe in turn and collects the names it accepts. Each reference gained
// by a successful query is given back at once, so the caller's object keeps the count it came
// with.
std::set<std::string> answered(nsISupports* object)
{
    std::set<std::string> names;
    for (const Probe& probe : kProbes) {
        void* raw = nullptr;
        // Both conditions are needed: a success code with a null pointer does not count as an
        // answer, and there would be nothing to release.
        if (NS_SUCCEEDED(object->QueryInterface(*probe.iid, &raw)) && raw) {
            names.insert(probe.name);
            // The pointer arrives as void*, so the cast must name the interface family it was
            // queried for; Release is then called through the matching virtual table.
            if (probe.com)
                static_cast<IUnknown*>(raw)->Release();
            else
                static_cast<nsISupports*>(raw)->Release();
        }
    }
    return names;
}

} // namespace

// Expected interfaces: the component table of the module.
TEST(QuillfoxModule, EachComponentAnswersItsInterfaces)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    ASSERT_TRUE(browser.registered());
    const struct {
        const char* contract;
        std::set<std::string> interfaces;
    } rows[] = {
        {QUILLFOX_SERVICE_CONTRACTID, {"nsISupports", "IAddInServiceFF"}},
        {QUILLFOX_SITE_CONTRACTID, {"nsISupports", "IAddInSiteFF", "ISiteCallbackFF"}},
        {QUILLFOX_NATIVE_CONTRACTID, {"nsISupports", "IAdapterFF", "IAdapterBaseFF"}},
        {QUILLFOX_COM_CONTRACTID,
         {"nsISupports", "IAdapterFF", "IAdapterBaseFF", "IDispatch", "IAsyncEvent", "IStatusLine", "IErrorLog",
          "IPropertyBag", "IPropertyProfile"}},
    };
    // The trace names the contract in any failure. A component that cannot be created stops the
    // whole test, so later rows are not tried, while a wrong interface set lets the loop go on.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contract);
        Ptr<nsISupports> object = xpcom::createInstance<nsISupports>(row.contract);
        ASSERT_TRUE(object);
        // Equality works in both directions: an interface that is dropped and one that is newly
        // answered both fail, so a change to a component's interfaces needs its row changed too.
        EXPECT_EQ(answered(object.get()), row.interfaces);
    }
}

// Each factory refuses an outer object with NS_ERROR_NO_AGGREGATION and hands out nothing.
TEST(QuillfoxModule, FactoriesRefuseAggregation)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    ASSERT_TRUE(browser.registered());
    nsIComponentManager* manager = nullptr;
    ASSERT_EQ(NS_GetComponentManager(&manager), NS_OK);
    Ptr<RecordingListener> outer = newListener();
    for (const nsCID* cid : {&kServiceCID, &kSiteCID, &kNativeCID, &kComCID}) {
        Ptr<nsIFactory> factory;
        ASSERT_EQ(manager->GetClassObject(*cid, NS_GET_IID(nsIFactory), factory.outVoid()), NS_OK);
        // The pointer starts as a non-null marker that is never dereferenced. Only a factory that
        // writes null itself can pass the check below; starting from null would prove nothing.
        void* result = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer.get(), NS_GET_IID(nsISupports), &result), NS_ERROR_NO_AGGREGATION);
        EXPECT_EQ(result, nullptr);
        // The same factory must succeed without an outer object, which shows that the refusal
        // above came from the aggregation request and not from a factory that always fails.
        void* plain = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, NS_GET_IID(nsISupports), &plain), NS_OK);
        static_cast<nsISupports*>(plain)->Release();
    }
    manager->Release();
}

// The reserved operations of the service answer NS_ERROR_NOT_IMPLEMENTED.
TEST(QuillfoxModule, ReservedServiceOperations)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    Ptr<IAddInServiceFF> service = browser.service();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->reserved6(nullptr), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(service->reserved7(nullptr, nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(service->reserved8(nullptr), NS_ERROR_NOT_IMPLEMENTED);
}

// The IPropertyBag and IPropertyProfile answers of the COM adapter are one object, and its
// IUnknown is the same pointer whichever interface it is asked from.
TEST(QuillfoxModule, ComAdapterIdentity)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    Ptr<nsISupports> adapter = xpcom::createInstance<nsISupports>(QUILLFOX_COM_CONTRACTID);
    ASSERT_TRUE(adapter);
    void* bag = nullptr;
    void* profile = nullptr;
    ASSERT_EQ(adapter->QueryInterface(reinterpret_cast<const nsIID&>(IID_IPropertyBag), &bag), NS_OK);
    ASSERT_EQ(adapter->QueryInterface(reinterpret_cast<const nsIID&>(tessary::com::IID_IPropertyProfile), &profile), NS_OK);
    // The raw addresses are compared, so the two queries must lead to the same interface pointer
    // and not merely to the same object.
    EXPECT_EQ(bag, profile);
    // COM's IUnknown is one pointer whichever COM interface it is asked from.
    void* dispatch = nullptr;
    ASSERT_EQ(adapter->QueryInterface(reinterpret_cast<const nsIID&>(IID_IDispatch), &dispatch), NS_OK);
    void* fromBag = nullptr;
    void* fromDispatch = nullptr;
    // The return codes are not looked at. Both pointers start null, so the non-null check below is
    // what catches a failed query; without it two failures would compare equal.
    static_cast<IPropertyBag*>(bag)->QueryInterface(IID_IUnknown, &fromBag);
    static_cast<IDispatch*>(dispatch)->QueryInterface(IID_IUnknown, &fromDispatch);
    EXPECT_NE(fromBag, nullptr);
    EXPECT_EQ(fromBag, fromDispatch);
    // The component model's nsISupports likewise, from any of its interfaces.
    Ptr<IAdapterBaseFF> members = xpcom::query<IAdapterBaseFF>(adapter.get());
    // The round trip goes through IAdapterBaseFF first, so the result shows that a second
    // interface leads back to the pointer the component was created with.
    Ptr<nsISupports> base = xpcom::query<nsISupports>(members.get());
    EXPECT_EQ(base.get(), adapter.get());
    // Each of the five raw pointers carries its own reference. Although bag and profile hold the
    // same address, they came from two queries and need two releases; the Ptr variables release
    // theirs themselves.
    static_cast<IPropertyBag*>(bag)->Release();
    static_cast<tessary::com::IPropertyProfile*>(profile)->Release();
    static_cast<IDispatch*>(dispatch)->Release();
    static_cast<IUnknown*>(fromBag)->Release();
    static_cast<IUnknown*>(fromDispatch)->Release();
}
