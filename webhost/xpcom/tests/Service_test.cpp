// The service: loading the add-in library beside the component, its classes, and the
// sites it hands out and forgets.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "PageHarness.h"

using namespace harness;
using namespace quillfox;

namespace {

// One page session: a component folder with a stand-in, the browser, the service and a listener.
struct Session {
    Session(const std::string& variant, const std::string& componentName, const std::function<void(StandIn&)>& setUp)
        : folder(componentFolder(standInLibrary(variant), componentName)),
          addIn(folder + "/libPortwatch.so"),
          browser(folder + "/" + componentName)
    {
        if (setUp)
            setUp(addIn);
        service = browser.service();
        if (service)
            service->init(listener.get());
    }
    ~Session() { service.reset(); }

    nsresult load(const std::u16string& name, const std::u16string& location, PRBool* loaded = nullptr)
    {
        PRBool flag = PR_FALSE;
        const nsresult rv = service->loadAddIn(name.c_str(), location.c_str(), 0, &flag);
        if (loaded)
            *loaded = flag;
        return rv;
    }
    Ptr<IAddInSiteFF> create(const std::u16string& name, nsresult* rv = nullptr)
    {
        Ptr<IAddInSiteFF> site;
        const nsresult answer = service->createInstance(name.c_str(), site.out());
        if (rv)
            *rv = answer;
        return site;
    }
    std::vector<std::u16string> announced()
    {
        std::vector<std::u16string> names;
        for (const ListenerCall& call : listener->callsOf("registerClassName"))
            names.push_back(call.first);
        return names;
    }

    std::string folder;
    StandIn addIn;
    Browser browser;
    Ptr<RecordingListener> listener = newListener();
    Ptr<IAddInServiceFF> service;
};

void setClassNames(StandIn& addIn, const char* names)
{
    addIn.function<void (*)(const char*)>("standin_setClassNames")(names);
}
void setInfo(StandIn& addIn, long info) { addIn.function<void (*)(long)>("standin_setInfo")(info); }

struct LoadingCase {
    const char* what;
    const char* variant;        // stand-in variant
    const char* componentName;  // the component's file name in its folder
    std::function<void(StandIn&)> setUp;
    std::function<void(Session&)> check;
};

// Expected values follow the loading and hand-out rules of the service (hand computation
// over the stand-in's behaviour: one object per site, class list "Scanlatch" unless set).
const LoadingCase kLoadingCases[] = {
    {"one location twice: true, the library read once", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         PRBool loaded = PR_FALSE;
         EXPECT_EQ(s.load(u"", u"scanner", &loaded), NS_OK);
         EXPECT_TRUE(loaded);
         loaded = PR_FALSE;
         EXPECT_EQ(s.load(u"", u"scanner", &loaded), NS_OK);
         EXPECT_TRUE(loaded);
         EXPECT_EQ(s.addIn.classNamesCalls(), 1);
         EXPECT_EQ(s.addIn.objectCount(), 1);
         EXPECT_EQ(s.announced(), std::vector<std::u16string>({u"Scanlatch"}));
     }},
    {"another location text loads again and keeps the entries", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         Ptr<IAddInSiteFF> first = s.create(u"Scanlatch");
         ASSERT_TRUE(first);
         ASSERT_EQ(s.load(u"", u"./scanner"), NS_OK);
         EXPECT_EQ(s.addIn.classNamesCalls(), 2);
         EXPECT_EQ(s.addIn.objectCount(), 2);  // a new first site while loading
         EXPECT_EQ(s.announced().size(), 2u);
         // The entry kept its state: its first site was handed out, so the next one is new.
         Ptr<IAddInSiteFF> next = s.create(u"Scanlatch");
         ASSERT_TRUE(next);
         EXPECT_NE(next.get(), first.get());
         EXPECT_EQ(s.addIn.objectCount(), 3);
     }},
    {"empty name: the extension name alone", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         EXPECT_EQ(s.announced(), std::vector<std::u16string>({u"Scanlatch"}));
         EXPECT_TRUE(s.create(u"Scanlatch"));
     }},
    {"a name: name, full stop, extension name", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"Shop", u"scanner"), NS_OK);
         EXPECT_EQ(s.announced(), std::vector<std::u16string>({u"Shop.Scanlatch"}));
         EXPECT_TRUE(s.create(u"Shop.Scanlatch"));
         nsresult rv = NS_OK;
         EXPECT_FALSE(s.create(u"Scanlatch", &rv));
         EXPECT_EQ(rv, NS_ERROR_FAILURE);
     }},
    {"no GetClassNames: the library's full path is the class", "noclassnames", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         ASSERT_EQ(s.addIn.objectCount(), 1);
         EXPECT_EQ(s.addIn.text(0, "class"), s.folder + "/libPortwatch.so");
     }},
    {"A||B: three classes, the middle one empty", "", "libQuillfox.so",
     [](StandIn& addIn) { setClassNames(addIn, "A||B"); },
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         ASSERT_EQ(s.addIn.objectCount(), 3);
         EXPECT_EQ(s.addIn.text(0, "class"), "A");
         EXPECT_EQ(s.addIn.text(1, "class"), "");
         EXPECT_EQ(s.addIn.text(2, "class"), "B");
         EXPECT_EQ(s.announced().size(), 3u);
     }},
    {"first createInstance answers the site made while loading", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         ASSERT_EQ(s.addIn.objectCount(), 1);
         Ptr<IAddInSiteFF> first = s.create(u"Scanlatch");
         ASSERT_TRUE(first);
         EXPECT_EQ(s.addIn.objectCount(), 1);
         EXPECT_EQ(first->getVersion(), 2000);  // read while loading
         Ptr<IAddInSiteFF> second = s.create(u"Scanlatch");
         ASSERT_TRUE(second);
         EXPECT_EQ(s.addIn.objectCount(), 2);
         EXPECT_EQ(second->getVersion(), -1);  // not read for later sites
     }},
    {"an unknown class: NS_ERROR_FAILURE and no site", "", "libQuillfox.so", nullptr,
     [](Session& s) {
         ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
         Ptr<IAddInSiteFF> site;
         EXPECT_EQ(s.service->createInstance(u"Nothing", site.out()), NS_ERROR_FAILURE);
         EXPECT_FALSE(site);
     }},
    {"Init answering false fails the load", "", "libQuillfox.so",
     [](StandIn& addIn) { addIn.function<void (*)(int)>("standin_setInitAnswer")(0); },
     [](Session& s) {
         PRBool loaded = PR_TRUE;
         EXPECT_EQ(s.load(u"", u"scanner", &loaded), NS_ERROR_FILE_TARGET_DOES_NOT_EXIST);
         EXPECT_FALSE(loaded);
     }},
};

} // namespace

TEST(QuillfoxService, LoadingAndHandingOut)
{
    for (const LoadingCase& row : kLoadingCases) {
        SCOPED_TRACE(row.what);
        Session session(row.variant, row.componentName, row.setUp);
        ASSERT_TRUE(session.addIn.loaded());
        ASSERT_TRUE(session.browser.registered());
        ASSERT_TRUE(session.service);
        row.check(session);
    }
}

// Versions from 1000 to 1999 share one site; outside that range each call after the first
// makes a new one (the service's hand-out rule, at both ends of the range).
TEST(QuillfoxService, SharedSiteVersions)
{
    const struct {
        long version;
        bool shared;
    } rows[] = {{999, false}, {1000, true}, {1999, true}, {2000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        const long version = row.version;
        Session s("", "libQuillfox.so", [version](StandIn& addIn) { setInfo(addIn, version); });
        ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
        Ptr<IAddInSiteFF> a = s.create(u"Scanlatch");
        Ptr<IAddInSiteFF> b = s.create(u"Scanlatch");
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(a.get() == b.get(), row.shared);
        EXPECT_EQ(s.addIn.objectCount(), row.shared ? 1 : 2);
    }
}

// Named differently, the component does not find itself and looks beside the program,
// whose folder holds the stand-in.
TEST(QuillfoxService, ComponentUnderAnotherNameUsesTheProgramFolder)
{
    const std::string folder = componentFolder(std::string(), "libQuillfoxRenamed.so");
    StandIn programFolderStandIn(standInLibrary());
    ASSERT_TRUE(programFolderStandIn.loaded());
    const int before = programFolderStandIn.classNamesCalls();
    Browser browser(folder + "/libQuillfoxRenamed.so");
    ASSERT_TRUE(browser.registered());
    Ptr<IAddInServiceFF> service = browser.service();
    PRBool loaded = PR_FALSE;
    EXPECT_EQ(service->loadAddIn(u"", u"scanner", 0, &loaded), NS_OK);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(programFolderStandIn.classNamesCalls(), before + 1);
}

// A file that is no library, and no file at all, fail with NS_ERROR_FILE_TARGET_DOES_NOT_EXIST.
TEST(QuillfoxService, UnloadableLibrary)
{
    for (bool garbage : {true, false}) {
        SCOPED_TRACE(garbage ? "not a library" : "missing");
        const std::string folder = componentFolder(std::string());
        if (garbage)
            std::ofstream(folder + "/libPortwatch.so") << "not an ELF file\n";
        Browser browser(folder + "/libQuillfox.so");
        Ptr<IAddInServiceFF> service = browser.service();
        PRBool loaded = PR_TRUE;
        EXPECT_EQ(service->loadAddIn(u"", u"scanner", 0, &loaded), NS_ERROR_FILE_TARGET_DOES_NOT_EXIST);
        EXPECT_FALSE(loaded);
        Ptr<IAddInSiteFF> site;
        EXPECT_EQ(service->createInstance(u"Scanlatch", site.out()), NS_ERROR_FAILURE);
        EXPECT_FALSE(site);
    }
}

// releaseObject finds the site in whichever entry holds it, also under a prefixed name, and
// the add-in object goes with the last reference; the first site of an entry stays.
TEST(QuillfoxService, ReleaseObjectFindsPrefixedSites)
{
    Session s("", "libQuillfox.so", nullptr);
    ASSERT_EQ(s.load(u"Shop", u"scanner"), NS_OK);
    Ptr<IAddInSiteFF> first = s.create(u"Shop.Scanlatch");
    Ptr<IAddInSiteFF> second = s.create(u"Shop.Scanlatch");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_EQ(s.addIn.objectCount(), 2);
    EXPECT_EQ(s.service->releaseObject(second.get()), NS_OK);
    second.reset();
    EXPECT_FALSE(s.addIn.alive(1));
    EXPECT_TRUE(s.addIn.alive(0));
    EXPECT_EQ(s.service->releaseObject(nullptr), NS_OK);
}

// The service's timer runs whatever was queued; with a second service alive, destroying the
// first leaves delivery running (each service has its own timer).
TEST(QuillfoxService, DeliveryOutlivesAnEndedService)
{
    Session s("", "libQuillfox.so", nullptr);
    ASSERT_EQ(s.load(u"", u"scanner"), NS_OK);
    Ptr<IAddInSiteFF> site = s.create(u"Scanlatch");
    ASSERT_TRUE(site);
    Ptr<IAddInServiceFF> other = s.browser.service();
    ASSERT_TRUE(other);
    s.service.reset();
    ASSERT_TRUE(s.addIn.writeLine(0, "4600000000003"));
    EXPECT_TRUE(s.browser.runUntil([&] { return !s.listener->callsOf("externalEvent").empty(); }));
}
