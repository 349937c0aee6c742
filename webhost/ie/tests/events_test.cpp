// Callbacks from the add-in's own threads: queued, then delivered on the page's thread by the
// service's 10 ms timer, in the order they were queued.
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "EventQueue.h"
#include "Interfaces.h"
#include "PageHarness.h"
#include "testsupport.h"

using namespace iehost_test;

namespace {

// Its origin is the one SetUp writes to AllowedOrigins; the two have to change together.
const char16_t kPage[] = u"https://shop.example/page.html";

// Sets up a page with one loaded add-in object for each test. m_service is the host service,
// m_site the object as script sees it, and m_inner the same object seen from the add-in's side,
// through which the tests raise events. What the page receives is read from m_listener.
class IeEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        // The environment is set before COM starts and the library is loaded, so code reading it
        // during those steps already finds this test's own directory.
        setenv("TESSARY_REGISTRY", (m_dir + "/reg").c_str(), 1);
        setenv("NMHOST_TEST_ADDIN_LOG", (m_dir + "/addin.log").c_str(), 1);
        setenv("NMHOST_TEST_ADDIN", "info=2000", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_library = std::make_unique<HostLibrary>(std::string(TESSARY_LIB_DIR) + "/libIeTest2024.so");
        ASSERT_NE(m_library->handle, nullptr);
        // Comes before CLSIDFromProgID, which can resolve the ProgID once the class is registered.
        ASSERT_EQ(m_library->install(TRUE, u"user"), S_OK);
        setUserSetting(u"IeTest2024", u"AllowedOrigins", u"https://shop.example");
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"IeTest2024.AddInServiceEx", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&m_service)),
                  S_OK);
        iehost::IObjectWithSite* withSite = nullptr;
        ASSERT_EQ(m_service->QueryInterface(iehost::IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)), S_OK);
        auto* container = new PageContainer(kPage);
        withSite->SetSite(container);
        // The test gives up its own reference, so from here on the container lives on those others
        // have taken.
        container->Release();
        withSite->Release();
        m_listener = new RecordingListener;
        ASSERT_EQ(scriptCall(m_service, u"init", {Var(static_cast<IDispatch*>(m_listener))}), S_OK);
        ASSERT_EQ(scriptCall(m_service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        Var site;
        ASSERT_EQ(scriptCall(m_service, u"createInstance", {Var(u"TestExt")}, &site), S_OK);
        ASSERT_EQ(site.v.vt, VT_DISPATCH);
        ASSERT_EQ(site.v.pdispVal->QueryInterface(iehost::IID_IInnerListener, reinterpret_cast<void**>(&m_inner)),
                  S_OK);
        m_site = site.v.pdispVal;
        // The local `site` releases its reference when SetUp ends, so the member needs one of its
        // own.
        m_site->AddRef();
        // Drops whatever loading and creating caused, so each test counts from an empty list.
        m_listener->clear();
        m_pageThread = GetCurrentThreadId();
    }
    void TearDown() override
    {
        // The checks are needed because a failed ASSERT leaves SetUp early with some pointers
        // unset, and one test releases two of them itself. All objects go before CoUninitialize,
        // and m_library is closed later still, with the fixture.
        if (m_inner)
            m_inner->Release();
        if (m_site)
            m_site->Release();
        if (m_service)
            m_service->Release();
        if (m_listener)
            m_listener->Release();
        CoUninitialize();
    }
    // Raises one event on the calling thread. The three texts are freed as soon as the call
    // returns, even if the event is still queued, so a later delivery shows that the queue keeps
    // its own copies.
    HRESULT eventFrom(const char16_t* data)
    {
        BSTR source = SysAllocString(u"Scanner"), message = SysAllocString(u"Read"), text = SysAllocString(data);
        const HRESULT hr = m_inner->ExternalEvent(source, message, text);
        SysFreeString(source);
        SysFreeString(message);
        SysFreeString(text);
        return hr;
    }
    HRESULT onThread(const std::function<HRESULT()>& work)
    {
        // A value the tests do not expect, so it cannot pass for a result of the work.
        HRESULT hr = E_UNEXPECTED;
        std::thread t([&] { hr = work(); });
        // Waiting here puts successive calls in a fixed order and keeps the page's thread from
        // pumping meanwhile.
        t.join();
        return hr;
    }
    std::vector<std::string> eventData()
    {
        std::vector<std::string> out;
        // Argument 2 is the data; source and message come before it.
        for (const auto& c : m_listener->recorded("externalEvent"))
            out.push_back(c.args.at(2));
        return out;
    }

    std::string m_dir;
    std::unique_ptr<HostLibrary> m_library;
    IDispatch* m_service = nullptr;
    IDispatch* m_site = nullptr;
    iehost::IInnerListener* m_inner = nullptr;
    RecordingListener* m_listener = nullptr;
    uint32_t m_pageThread = 0;
};

} // namespace

TEST_F(IeEvents, OnThePageThreadTheListenerRunsBeforeTheCallReturns)
{
    // No message loop runs in this test, so the event can only have been delivered inside the
    // call.
    EXPECT_EQ(eventFrom(u"now"), S_OK);
    EXPECT_EQ(eventData(), std::vector<std::string>{"now"});
}

TEST_F(IeEvents, FromTwoThreadsQueuedThenDeliveredInOrderOnThePageThread)
{
    // Each onThread call ends before the next begins, so the expected order is exact although
    // every call uses a new thread.
    EXPECT_EQ(onThread([&] { return eventFrom(u"a1"); }), S_OK);
    EXPECT_EQ(onThread([&] { return eventFrom(u"b1"); }), S_OK);
    EXPECT_EQ(onThread([&] {
                  BSTR s = SysAllocString(u"S"), d = SysAllocString(u"D");
                  const HRESULT hr = m_inner->AddError(1000, s, d, 5);
                  SysFreeString(s);
                  SysFreeString(d);
                  return hr;
              }),
              S_OK);
    EXPECT_EQ(onThread([&] { return eventFrom(u"a2"); }), S_OK);
    EXPECT_EQ(onThread([&] { return m_inner->ResetStatusLine(); }), S_OK);
    // Nothing reaches the page until its thread's message loop runs a timer tick.
    EXPECT_TRUE(m_listener->recorded().empty());
    ASSERT_TRUE(pumpUntil([&] { return m_listener->recorded().size() == 5; }));
    std::vector<std::string> order;
    for (const auto& c : m_listener->recorded()) {
        // Labels a call with its last argument: AddError(1000, S, D, 5) becomes "addError:5", and
        // resetStatusLine, without arguments, stays bare.
        order.push_back(c.method + (c.args.empty() ? "" : ":" + c.args.back()));
        EXPECT_EQ(c.thread, m_pageThread);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"externalEvent:a1", "externalEvent:b1", "addError:5",
                                               "externalEvent:a2", "resetStatusLine"}));
    // Source: the error as the add-in raised it, code 1000, S, D and 5.
    EXPECT_EQ(m_listener->recorded("addError").at(0).args, (std::vector<std::string>{"1000", "S", "D", "5"}));
}

// Unlike events, these calls are not queued for later: off the page's thread they fail at once and
// the page hears nothing of them.
TEST_F(IeEvents, ProfileCallsOffThePageThreadFail)
{
    // The calls take the listener as a parameter, so the same one can be repeated on the page's
    // thread at the end. `source` just names the case in a failure message.
    struct Case {
        std::function<HRESULT(iehost::IInnerListener*)> call;
        const char* source;
    } cases[] = {
        {[](iehost::IInnerListener* l) {
             BSTR n = SysAllocString(u"Key");
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = l->Read(n, &v, nullptr, nullptr);
             VariantClear(&v);
             SysFreeString(n);
             return hr;
         },
         "Read"},
        {[](iehost::IInnerListener* l) {
             BSTR n = SysAllocString(u"Key");
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = l->Write(n, &v);
             SysFreeString(n);
             return hr;
         },
         "Write"},
        {[](iehost::IInnerListener* l) {
             BSTR n = SysAllocString(u"Profile");
             const HRESULT hr = l->RegisterProfileAs(n);
             SysFreeString(n);
             return hr;
         },
         "RegisterProfileAs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(onThread([&] { return c.call(m_inner); }), E_FAIL);
    }
    // 50 ms covers several 10 ms ticks, so a call that had been queued despite its failure would
    // show up.
    pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(m_listener->recorded().empty());
    // On the page's thread the same calls reach the listener.
    EXPECT_EQ(cases[0].call(m_inner), S_OK);
    EXPECT_EQ(m_listener->recorded("readValue").size(), 1u);
}

TEST_F(IeEvents, AReleasedSiteStillGetsItsEventThenEnds)
{
    ASSERT_EQ(onThread([&] { return eventFrom(u"late"); }), S_OK);
    // Removes what the add-in logged so far, so the file exists again only if the add-in logs
    // something after this point.
    std::remove((m_dir + "/addin.log").c_str());
    ASSERT_EQ(scriptCall(m_service, u"releaseObject", {Var(m_site)}), S_OK);
    m_inner->Release();
    // Set to null so that TearDown does not release it a second time.
    m_inner = nullptr;
    m_site->Release();
    m_site = nullptr;
    // Only the queued event holds the site now.
    std::ifstream none(m_dir + "/addin.log");
    // No log yet means the add-in object has not been destroyed, although script and test have let
    // go of it.
    EXPECT_FALSE(none.good());
    // The condition is tested after a dispatched message has returned, so by then the drain has
    // finished and dropped its hold on the site.
    ASSERT_TRUE(pumpUntil([&] { return !eventData().empty(); }));
    EXPECT_EQ(eventData(), std::vector<std::string>{"late"});
    std::ifstream log(m_dir + "/addin.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The exact text also shows that both steps ran once and in this order.
    EXPECT_EQ(all, "Done\nDestroyObject\n");
}

TEST_F(IeEvents, AListenerPumpingMessagesStartsNoNestedDrain)
{
    int depth = 0, deepest = 0;
    // Runs inside the delivery of an event. If a tick in the inner loop delivered the second
    // event, this hook would be entered again and `deepest` would reach 2.
    m_listener->onCall = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        // The page's script lets the message loop run, so timer ticks arrive in here.
        pumpUntil([] { return false; }, 40);
        --depth;
    };
    EXPECT_EQ(onThread([&] { return eventFrom(u"one"); }), S_OK);
    EXPECT_EQ(onThread([&] { return eventFrom(u"two"); }), S_OK);
    // Here the second event arrives too: it waited until the listener had returned from the first.
    ASSERT_TRUE(pumpUntil([&] { return eventData().size() == 2; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(eventData(), (std::vector<std::string>{"one", "two"}));
    // The hook refers to locals of this test, and the listener may outlive them.
    m_listener->onCall = nullptr;
}

TEST_F(IeEvents, ManyThreadsAtOnce)
{
    // Four threads queue 50 events each while the page's thread drains.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::u16string data = std::u16string(1, static_cast<char16_t>(u'A' + t));
                if (eventFrom(data.c_str()) != S_OK)
                    ++failures;
            }
        });
    // The result is not asserted here: leaving the test early would destroy threads that are not
    // joined, which ends the process. The check follows after the joins.
    pumpUntil([&] { return eventData().size() == 200; }, 5000);
    for (auto& t : threads)
        t.join();
    // Delivers what was still queued when the first wait ended; 4 threads with 50 events make 200.
    ASSERT_TRUE(pumpUntil([&] { return eventData().size() == 200; }, 5000));
    EXPECT_EQ(failures.load(), 0);
    // Each thread's own events keep their order: all that is checked is that none is lost.
    std::map<std::string, int> counts;
    for (const auto& d : eventData())
        ++counts[d];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"A", 50}, {"B", 50}, {"C", 50}, {"D", 50}}));
}

// The same rule as for the profile calls, here for the questions reached through ISiteEx: they
// fail off the page's thread and succeed on it.
TEST_F(IeEvents, BoxesAndPlatformQuestionsOffThePageThreadFail)
{
    iehost::ISiteEx* site = nullptr;
    ASSERT_EQ(m_inner->QueryInterface(iehost::IID_ISiteEx, reinterpret_cast<void**>(&site)), S_OK);
    struct Case {
        std::function<HRESULT()> call;
        const char* source;
    } cases[] = {
        {[&] {
             BSTR t = SysAllocString(u"Hello");
             const HRESULT hr = site->messageBox(t);
             SysFreeString(t);
             return hr;
         },
         "messageBox"},
        {[&] {
             BSTR t = SysAllocString(u"Sure?");
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = site->queryBox(t, &v);
             VariantClear(&v);
             SysFreeString(t);
             return hr;
         },
         "queryBox"},
        {[&] {
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = site->getUserAgent(&v);
             VariantClear(&v);
             return hr;
         },
         "getUserAgent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(onThread(c.call), E_FAIL);
        EXPECT_EQ(c.call(), S_OK);  // on the page's thread the listener answers
    }
    // One call for each case, from the run on the page's thread; the failed attempts left no
    // record.
    EXPECT_EQ(m_listener->recorded().size(), 3u);
    for (const auto& call : m_listener->recorded())
        EXPECT_EQ(call.thread, m_pageThread);
    site->Release();
}

TEST_F(IeEvents, AnotherPagesTimerLosesNoEventOfThisPage)
{
    // A second page in the process lives on a thread of its own with its own service, whose
    // timer fires while this page's thread is busy.
    ASSERT_EQ(onThread([&] { return eventFrom(u"mine"); }), S_OK);
    std::atomic<bool> pumped{false};
    // An ASSERT in here leaves just this lambda, so `pumped` stays false and the check after the
    // join reports the failure.
    std::thread otherPage([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        CLSID clsid;
        IDispatch* service = nullptr;
        ASSERT_EQ(CLSIDFromProgID(u"IeTest2024.AddInServiceEx", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&service)),
                  S_OK);
        // About ten ticks of the other service's timer, while this page's event is still waiting.
        pumpUntil([] { return false; }, 100);
        service->Release();
        CoUninitialize();
        pumped = true;
    });
    // This page's thread blocks here without pumping, so its event can be lost or taken by the
    // other page but not yet delivered by its own timer.
    otherPage.join();
    ASSERT_TRUE(pumped.load());
    // The event still reaches this page's listener, once.
    EXPECT_TRUE(pumpUntil([&] { return !eventData().empty(); }, 500));
    // Comparing the whole list also rules out a second delivery.
    EXPECT_EQ(eventData(), std::vector<std::string>{"mine"});
}
