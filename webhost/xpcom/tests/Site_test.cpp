// The site: the add-in's callbacks from its reader thread reach the page on the main thread
// through the dispatcher; the page's property and method calls; the event buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AddInSiteFF.h"
#include "PageHarness.h"

using namespace harness;
using namespace quillfox;

namespace {

struct SiteSession {
    SiteSession()
        : folder(componentFolder(standInLibrary())), addIn(folder + "/libPortwatch.so"),
          browser(folder + "/libQuillfox.so"), service(browser.service())
    {
        service->init(listener.get());
    }
    ~SiteSession()
    {
        sites.clear();
        service.reset();
    }
    bool load()
    {
        PRBool loaded = PR_FALSE;
        return NS_SUCCEEDED(service->loadAddIn(u"", u"scanner", 0, &loaded)) && loaded;
    }
    Ptr<IAddInSiteFF> create()
    {
        Ptr<IAddInSiteFF> site;
        service->createInstance(u"Scanlatch", site.out());
        sites.push_back(site);
        return site;
    }
    // Waits until the reader of object `index` has asked for the buffer depth of 100, which it
    // does right before it raises the code.
    bool waitForHandshake(const Ptr<IAddInSiteFF>& site)
    {
        Ptr<ISiteCallbackFF> callbacks = xpcom::query<ISiteCallbackFF>(site.get());
        for (int i = 0; i < 2000; ++i) {
            if (callbacks->getEventBufferDepth() == 100) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::string folder;
    StandIn addIn;
    Browser browser;
    Ptr<RecordingListener> listener = newListener();
    Ptr<IAddInServiceFF> service;
    std::vector<Ptr<IAddInSiteFF>> sites;
};

} // namespace

// Codes raised on the reader thread arrive, on the main thread, at the first dispatcher run
// after they were queued; the texts are those written (the rows' literals, Cyrillic included).
TEST(QuillfoxSite, CodeFromReaderThreadReachesThePageOnTheMainThread)
{
    const struct {
        const char* written;
        const char16_t* expected;
    } rows[] = {
        {"4600000000003", u"4600000000003"},
        {"Штрихкод №5", u"Штрихкод №5"},
        {"(01)04600000000003(21)A1", u"(01)04600000000003(21)A1"},
    };
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<IAddInSiteFF> site = s.create();
    ASSERT_TRUE(site);
    const std::thread::id mainThread = std::this_thread::get_id();
    size_t delivered = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        ASSERT_TRUE(s.addIn.writeLine(0, row.written));
        ASSERT_TRUE(s.waitForHandshake(site));
        // Nothing reaches the page before the main thread runs its events.
        EXPECT_EQ(s.listener->callsOf("externalEvent").size(), delivered);
        ASSERT_TRUE(s.browser.runUntil([&] { return s.listener->callsOf("externalEvent").size() > delivered; }));
        const ListenerCall call = s.listener->callsOf("externalEvent").back();
        ++delivered;
        EXPECT_EQ(call.first, u"Scanlatch");
        EXPECT_EQ(call.second, u"Barcode");
        EXPECT_EQ(call.third, std::u16string(row.expected));
        EXPECT_EQ(call.thread, mainThread);
    }
}

// Three sites, each with its own listener: the codes come in the order they were queued,
// each to its own site's listener.
TEST(QuillfoxSite, ThreeSitesInQueuingOrder)
{
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<RecordingListener> listeners[3] = {newListener(), newListener(), newListener()};
    Ptr<IAddInSiteFF> sites[3];
    for (int i = 0; i < 3; ++i) {
        sites[i] = s.create();
        ASSERT_TRUE(sites[i]);
        sites[i]->setListener(listeners[i].get());
    }
    const int order[3] = {2, 0, 1};
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(s.addIn.writeLine(order[k], "code-" + std::to_string(order[k])));
        ASSERT_TRUE(s.waitForHandshake(sites[order[k]]));
    }
    ASSERT_TRUE(s.browser.runUntil([&] {
        return listeners[0]->calls().size() + listeners[1]->calls().size() + listeners[2]->calls().size() >= 3;
    }));
    long previous = 0;
    for (int k = 0; k < 3; ++k) {
        const int i = order[k];
        const auto calls = listeners[i]->callsOf("externalEvent");
        ASSERT_EQ(calls.size(), 1u) << "site " << i;
        EXPECT_EQ(calls[0].third, wide("code-" + std::to_string(i)));
        EXPECT_GT(calls[0].sequence, previous);
        previous = calls[0].sequence;
    }
}

// Errors and status-line changes from the reader thread go through the dispatcher as well.
TEST(QuillfoxSite, OtherNotificationsFromTheReaderThread)
{
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<IAddInSiteFF> site = s.create();
    ASSERT_TRUE(s.addIn.writeLine(0, "!error Порт закрыт"));
    ASSERT_TRUE(s.addIn.writeLine(0, "!status Ждём код"));
    ASSERT_TRUE(s.addIn.writeLine(0, "!reset"));
    ASSERT_TRUE(s.browser.runUntil([&] { return s.listener->callsOf("resetStatusLine").size() == 1; }));
    const auto errors = s.listener->callsOf("addError");
    ASSERT_EQ(errors.size(), 1u);
    // The stand-in raises code 7 and result code 9 from source "Scanlatch".
    EXPECT_EQ(errors[0].code, 7);
    EXPECT_EQ(errors[0].scode, 9);
    EXPECT_EQ(errors[0].first, u"Scanlatch");
    EXPECT_EQ(errors[0].second, u"Порт закрыт");
    const auto status = s.listener->callsOf("setStatusLine");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, u"Ждём код");
    EXPECT_LT(errors[0].sequence, status[0].sequence);
}

// read from the reader thread: false, NS_ERROR_UNEXPECTED, the add-in's value untouched and
// the page not asked. From the main thread the page answers.
TEST(QuillfoxSite, ReadOffTheMainThreadFails)
{
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<IAddInSiteFF> site = s.create();
    ASSERT_TRUE(s.addIn.writeLine(0, "!read Setting"));
    const auto readAnswer = s.addIn.function<int (*)(int)>("standin_readAnswer");
    for (int i = 0; i < 5000 && readAnswer(0) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(readAnswer(0), 0);
    EXPECT_EQ(s.addIn.function<long (*)(int)>("standin_readErrorCode")(0),
              static_cast<long>(static_cast<PRInt32>(NS_ERROR_UNEXPECTED)));
    EXPECT_EQ(s.addIn.function<int (*)(int)>("standin_readValueType")(0), 77);  // the stand-in's own value
    s.browser.runFor(50);
    EXPECT_TRUE(s.listener->callsOf("readValue").empty());

    Ptr<ISiteCallbackFF> callbacks = xpcom::query<ISiteCallbackFF>(site.get());
    Ptr<nsIVariant> value;
    PRInt32 code = -1;
    nsString description;
    EXPECT_TRUE(callbacks->read(u"Setting", value.out(), &code, description));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(value);
    int32_t number = 0;
    EXPECT_EQ(value->GetAsInt32(&number), NS_OK);
    EXPECT_EQ(number, 41);  // the harness listener's answer
    EXPECT_EQ(s.listener->callsOf("readValue").size(), 1u);
}

// On the main thread a notification goes to the listener at once.
TEST(QuillfoxSite, MainThreadNotificationsAreDirect)
{
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<IAddInSiteFF> site = s.create();
    Ptr<ISiteCallbackFF> callbacks = xpcom::query<ISiteCallbackFF>(site.get());
    callbacks->externalEvent(u"src", u"msg", u"data");
    EXPECT_TRUE(callbacks->addError(3, u"src", u"text", 4));
    EXPECT_TRUE(callbacks->setStatusLine(u"line"));
    EXPECT_TRUE(callbacks->write(u"Name", nullptr));
    EXPECT_TRUE(callbacks->registerProfileAs(u"Profile"));
    const auto calls = s.listener->calls();
    std::vector<std::string> operations;
    for (const auto& call : calls)
        if (call.operation != "registerClassName")
            operations.push_back(call.operation);
    EXPECT_EQ(operations, std::vector<std::string>(
                              {"externalEvent", "addError", "setStatusLine", "writeValue", "registerProfileAs"}));
}

// An empty locale becomes LANG, or the C library's locale name without LANG; a locale the
// page set is passed unchanged (what the stand-in's SetLocale received).
TEST(QuillfoxSite, LocaleGivenToTheAddIn)
{
    const char* savedLang = std::getenv("LANG");
    const std::string saved = savedLang ? savedLang : "";
    const struct {
        const char* lang;       // null: unset
        const char16_t* page;   // the service's setLocale, null: never called
        const char* expected;
    } rows[] = {
        {"ru_RU.UTF-8", nullptr, "ru_RU.UTF-8"},
        {"ru_RU.UTF-8", u"de_DE", "de_DE"},
        {nullptr, nullptr, "C"},  // a program that never called setlocale runs in "C"
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        if (row.lang)
            setenv("LANG", row.lang, 1);
        else
            unsetenv("LANG");
        SiteSession s;
        if (row.page)
            s.service->setLocale(row.page);
        ASSERT_TRUE(s.load());
        EXPECT_EQ(s.addIn.text(0, "locale"), row.expected);
    }
    if (savedLang)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

// The page's member calls through the site (the stand-in: EventName read-write, ReadOnly,
// WriteOnly; methods Count and Fail).
TEST(QuillfoxSite, PropertyAndMethodAnswers)
{
    SiteSession s;
    ASSERT_TRUE(s.load());
    Ptr<IAddInSiteFF> site = s.create();
    Ptr<nsIWritableVariant> text = newVariant();
    text->SetAsAString(nsString(u"Сканер"));
    const struct {
        const char* what;
        std::function<nsresult()> call;
        nsresult expected;
    } rows[] = {
        {"write-only read", [&] { Ptr<nsIVariant> v; return site->getPropertyValue(u"WriteOnly", v.out()); },
         NS_ERROR_FAILURE},
        {"read-only write", [&] { return site->setPropertyValue(u"ReadOnly", text.get()); }, NS_OK},
        {"unknown property read", [&] { Ptr<nsIVariant> v; return site->getPropertyValue(u"Nope", v.out()); },
         NS_ERROR_INVALID_ARG},
        {"unknown property write", [&] { return site->setPropertyValue(u"Nope", text.get()); }, NS_ERROR_INVALID_ARG},
        {"unknown method", [&] { Ptr<nsIVariant> r; return site->call(u"Nope", nullptr, r.out()); },
         NS_ERROR_INVALID_ARG},
        {"failing method", [&] { Ptr<nsIVariant> r; return site->call(u"Fail", nullptr, r.out()); },
         NS_ERROR_FAILURE},
        {"read-write write", [&] { return site->setPropertyValue(u"EventName", text.get()); }, NS_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), row.expected);
    }
    Ptr<nsIVariant> value;
    ASSERT_EQ(site->getPropertyValue(u"EventName", value.out()), NS_OK);
    EXPECT_EQ(variantText(value.get()), u"Сканер");
    value.reset();
    ASSERT_EQ(site->getPropertyValue(u"ReadOnly", value.out()), NS_OK);
    EXPECT_EQ(variantText(value.get()), u"fixed");  // the stand-in's value, unchanged by the write
    nsString name;
    EXPECT_EQ(site->getName(name), NS_OK);
    EXPECT_EQ(xpcom::text(name), u"Scanlatch");
    EXPECT_EQ(site->reserved14(), NS_OK);
    Ptr<nsISupports> object;
    EXPECT_EQ(site->getObject(object.out()), NS_ERROR_NOT_IMPLEMENTED);
    const nsID zero{};
    EXPECT_TRUE(site->getClassId().Equals(zero));
}

// The event buffer: empty answers null and NS_OK; a smaller depth keeps the oldest triples.
TEST(QuillfoxSite, EventBuffer)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    Ptr<AddInSiteFF> site(new AddInSiteFF());
    Ptr<IEventDataFF> event;
    EXPECT_EQ(site->getEvent(event.out()), NS_OK);
    EXPECT_FALSE(event);
    EXPECT_EQ(site->getEventBufferDepth(), 1);
    for (const char16_t* data : {u"first", u"second", u"third"})
        site->bufferEvent(u"src", u"msg", data);
    EXPECT_TRUE(site->setEventBufferDepth(2));
    EXPECT_EQ(site->getEventBufferDepth(), 2);
    for (const char16_t* expected : {u"first", u"second"}) {
        ASSERT_EQ(site->getEvent(event.out()), NS_OK);
        ASSERT_TRUE(event);
        nsString source, message, data;
        event->getSource(source);
        event->getMessage(message);
        event->getData(data);
        EXPECT_EQ(xpcom::text(source), u"src");
        EXPECT_EQ(xpcom::text(message), u"msg");
        EXPECT_EQ(xpcom::text(data), std::u16string(expected));
    }
    EXPECT_EQ(site->getEvent(event.out()), NS_OK);
    EXPECT_FALSE(event);
    site->bufferEvent(u"a", u"b", u"c");
    site->cleanEventBuffer();
    EXPECT_EQ(site->getEvent(event.out()), NS_OK);
    EXPECT_FALSE(event);
}

// A site without an adapter answers failures, false and -1.
TEST(QuillfoxSite, UnconnectedSite)
{
    Browser browser(componentFolder(standInLibrary()) + "/libQuillfox.so");
    Ptr<AddInSiteFF> site(new AddInSiteFF());
    PRInt32 count = 0;
    EXPECT_EQ(site->getNProps(&count), NS_ERROR_FAILURE);
    EXPECT_EQ(site->findProp(u"EventName"), -1);
    EXPECT_EQ(site->findMethod(u"Count"), -1);
    EXPECT_FALSE(site->hasRetVal(0));
    Ptr<nsIVariant> value;
    EXPECT_EQ(site->getPropertyValue(u"EventName", value.out()), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(site->done(), NS_OK);
    EXPECT_FALSE(site->initialize(u"Scanlatch", PR_TRUE, 3, u"/nowhere"));
}
