// The component-model layer: managers, the main thread's loop, timers, variants, strings,
// monitors, counters and the script engine's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <xpcom/browser.h>
#include <xpcom/glue.h>
#include <xpcom/jsapi.h>
#include <xpcom/threads.h>
#include <xpcom/variant.h>

using xpcom::Ptr;

namespace {

// Ties the running layer to a scope: it starts on construction and stops on destruction. Tests
// declare it before their Ptr variables, because locals are destroyed in reverse order and the
// pointers must be released before the shutdown.
struct Layer {
    Layer() { NS_InitXPCOM(&manager); }
    ~Layer() { NS_ShutdownXPCOM(manager); }
    Ptr<nsIThread> main()
    {
        Ptr<nsIThreadManager> threads = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
        Ptr<nsIThread> thread;
        threads->GetMainThread(thread.out());
        return thread;
    }
    // Works the main thread's loop for up to ms milliseconds, or until done answers true. It has
    // to be called on the main thread, since processing that queue from another thread is refused,
    // as the dispatch test checks.
    void runFor(int ms, const std::function<bool()>& done = nullptr)
    {
        Ptr<nsIThread> thread = main();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // done is looked at before each event, so a condition that already holds processes
        // nothing. The default is an empty std::function, which tests false; calling it would
        // throw.
        while (std::chrono::steady_clock::now() < end && !(done && done())) {
            PRBool processed = PR_FALSE;
            // PR_FALSE asks for no waiting, so an empty queue returns here and the deadline is
            // looked at again.
            thread->ProcessNextEvent(PR_FALSE, &processed);
            // Sleeping for a millisecond when nothing was pending keeps the wait from taking a
            // whole processor.
            if (!processed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    nsIServiceManager* manager = nullptr;
};

// Notes the thread of each run, so a test can check both how often and where it ran. The vector
// has no lock: it is filled by the loop on the main thread and read there too.
class Counter final : public nsIRunnable {
    XPCOM_DECL_REFCOUNT
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return xpcom::queryTable(iid, result, {{NS_GET_IID(nsIRunnable), this}});
    }
    nsresult Run() override
    {
        ran.push_back(std::this_thread::get_id());
        return NS_OK;
    }
    std::vector<std::thread::id> ran;

private:
    // Private, so a Counter can't be a local variable or be deleted from outside; the dispatch
    // test makes it with new and leaves it to a Ptr.
    ~Counter() = default;
};

} // namespace

// A second start is refused; the managers exist only while the layer runs.
TEST(XpcomLayer, StartAndEnd)
{
    // Starts from a non-null value that is not an object, so finding null afterwards proves that
    // the failing call cleared it.
    nsIComponentManager* none = reinterpret_cast<nsIComponentManager*>(1);
    EXPECT_EQ(NS_GetComponentManager(&none), NS_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(none, nullptr);
    {
        // The inner block ends the layer before the last check, which expects the same error as
        // before the start.
        Layer layer;
        nsIServiceManager* again = nullptr;
        EXPECT_EQ(NS_InitXPCOM(&again), NS_ERROR_UNEXPECTED);
        nsIComponentManager* manager = nullptr;
        EXPECT_EQ(NS_GetComponentManager(&manager), NS_OK);
        EXPECT_NE(manager, nullptr);
        // Non-null again, to show that a failed creation also clears its result.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(manager->CreateInstanceByContractID("@nowhere/none;1", nullptr, NS_GET_IID(nsISupports), &object),
                  NS_ERROR_FACTORY_NOT_REGISTERED);
        EXPECT_EQ(object, nullptr);
        // A relative path and an absolute path to a missing file both have to fail; the exact
        // error is left open.
        EXPECT_NE(NS_RegisterComponentLibrary("relative.so"), NS_OK);
        EXPECT_NE(NS_RegisterComponentLibrary("/nowhere/lib.so"), NS_OK);
    }
    EXPECT_EQ(NS_GetComponentManager(&none), NS_ERROR_NOT_INITIALIZED);
}

// A service is one instance; createInstance makes a new one each time.
TEST(XpcomLayer, ServicesAndInstances)
{
    Layer layer;
    Ptr<nsIThreadManager> a = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
    Ptr<nsIThreadManager> b = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
    EXPECT_EQ(a.get(), b.get());
    Ptr<nsIWritableVariant> v1 = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    Ptr<nsIWritableVariant> v2 = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    ASSERT_TRUE(v1 && v2);
    // Both variants are still held here, so the second can't have been given the address of a
    // released first one.
    EXPECT_NE(v1.get(), v2.get());
    PRBool instantiated = PR_FALSE;
    // The lookups above have already created the service, so it must count as instantiated, even
    // when asked for through the base interface.
    layer.manager->IsServiceInstantiatedByContractID(NS_THREADMANAGER_CONTRACTID, NS_GET_IID(nsISupports),
                                                     &instantiated);
    EXPECT_TRUE(instantiated);
}

// A runnable dispatched from another thread runs on the main thread, in its loop.
TEST(XpcomLayer, DispatchToTheMainThread)
{
    Layer layer;
    Ptr<nsIThread> main = layer.main();
    Ptr<Counter> counter(new Counter());
    PRBool isMain = PR_FALSE;
    // The join comes at the end of this statement, so the captured locals outlive the thread, and
    // isMain can be read afterwards without a lock.
    std::thread([&] {
        Ptr<nsIThreadManager> threads = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
        threads->GetIsMainThread(&isMain);
        // The same runnable goes in twice and is expected to run twice; the queue does not merge
        // equal entries.
        main->Dispatch(counter.get(), NS_DISPATCH_NORMAL);
        main->Dispatch(counter.get(), NS_DISPATCH_NORMAL);
        PRBool processed = PR_TRUE;
        // Only the main thread may work its own queue. Another thread gets an error, and the two
        // events stay pending.
        EXPECT_EQ(main->ProcessNextEvent(PR_FALSE, &processed), NS_ERROR_UNEXPECTED);
    }).join();
    EXPECT_FALSE(isMain);
    // Dispatching just queues: although the other thread has finished, nothing has run yet.
    EXPECT_TRUE(counter->ran.empty());
    PRBool pending = PR_FALSE;
    main->HasPendingEvents(&pending);
    EXPECT_TRUE(pending);
    PRBool processed = PR_FALSE;
    // PR_TRUE allows waiting, but an event is known to be pending, so this can't hang. The second
    // call takes what is left without waiting.
    main->ProcessNextEvent(PR_TRUE, &processed);
    main->ProcessNextEvent(PR_FALSE, &processed);
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_EQ(counter->ran.size(), 2u);
    EXPECT_EQ(counter->ran[0], std::this_thread::get_id());
    EXPECT_TRUE(xpcom::isMainThread());
}

// Timers fire from the main loop: a one-shot once, a repeating one until cancelled.
TEST(XpcomLayer, Timers)
{
    Layer layer;
    const struct {
        PRUint32 type;
        bool repeats;
    } rows[] = {{nsITimer::TYPE_ONE_SHOT, false},
                {nsITimer::TYPE_REPEATING_SLACK, true},
                {nsITimer::TYPE_REPEATING_PRECISE, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        Ptr<nsITimer> timer = xpcom::createInstance<nsITimer>(NS_TIMER_CONTRACTID);
        ASSERT_TRUE(timer);
        int fired = 0;
        std::thread::id where;
        // The callback is a plain function pointer, so its lambda can't capture. The addresses of
        // the two locals travel through the closure argument instead.
        struct Closure {
            int* fired;
            std::thread::id* where;
        } closure{&fired, &where};
        ASSERT_EQ(timer->InitWithFuncCallback(
                      [](nsITimer*, void* c) {
                          auto* cl = static_cast<Closure*>(c);
                          ++*cl->fired;
                          *cl->where = std::this_thread::get_id();
                      },
                      &closure, 10, row.type),
                  NS_OK);
        // 99 is not a type used in the table, so a GetType that writes nothing would be noticed.
        PRUint32 delay = 0, type = 99;
        timer->GetDelay(&delay);
        timer->GetType(&type);
        EXPECT_EQ(delay, 10u);
        EXPECT_EQ(type, row.type);
        if (row.repeats) {
            // Ten seconds is a ceiling for slow machines; the wait ends as soon as the third
            // firing is seen, after about 30 ms at a 10 ms delay.
            layer.runFor(10000, [&] { return fired >= 3; });
            EXPECT_GE(fired, 3);
        } else {
            // 100 ms is ten times the delay, long enough for a one-shot timer that wrongly repeats
            // to show itself.
            layer.runFor(100);
            EXPECT_EQ(fired, 1);
        }
        EXPECT_EQ(where, std::this_thread::get_id());
        // Cancelling also protects the closure: fired and where go out of scope at the end of this
        // pass, and later rows run the loop again.
        timer->Cancel();
        const int atCancel = fired;
        // 40 ms covers four delays, so a repeating timer that was still armed would raise the
        // count.
        layer.runFor(40);
        EXPECT_EQ(fired, atCancel);
    }
    Ptr<nsITimer> timer = xpcom::createInstance<nsITimer>(NS_TIMER_CONTRACTID);
    // A missing callback is refused even with a valid type; the next line has a valid callback, so
    // there it is the type 3 that is refused.
    EXPECT_EQ(timer->InitWithFuncCallback(nullptr, nullptr, 10, 1), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(timer->InitWithFuncCallback([](nsITimer*, void*) {}, nullptr, 10, 3), NS_ERROR_INVALID_ARG);
    // A timer released while armed never fires.
    static int late = 0;
    // late is static because a lambda without captures can still use static variables; no closure
    // is needed.
    timer->InitWithFuncCallback([](nsITimer*, void*) { ++late; }, nullptr, 5, nsITimer::TYPE_REPEATING_SLACK);
    timer.reset();
    // Six delays of 5 ms pass in the loop after the timer's reference is gone.
    layer.runFor(30);
    EXPECT_EQ(late, 0);
}

// Each data type a variant is set to is the type it reports (0 to 25, 254, 255).
TEST(XpcomLayer, VariantDataTypes)
{
    Layer layer;
    int32_t numbers[2] = {1, 2};
    Ptr<nsIWritableVariant> other = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    nsString wide(u"w");
    nsCString narrow;
    NS_CStringSetData(narrow, "n", 1);
    const struct {
        // std::function gives all setters one type, though some lambdas capture the locals above
        // and others capture nothing.
        PRUint16 type;
        std::function<nsresult(nsIWritableVariant*)> set;
    } rows[] = {
        {0, [](nsIWritableVariant* v) { return v->SetAsInt8(-1); }},
        {1, [](nsIWritableVariant* v) { return v->SetAsInt16(-1); }},
        {2, [](nsIWritableVariant* v) { return v->SetAsInt32(-1); }},
        {3, [](nsIWritableVariant* v) { return v->SetAsInt64(-1); }},
        {4, [](nsIWritableVariant* v) { return v->SetAsUint8(1); }},
        {5, [](nsIWritableVariant* v) { return v->SetAsUint16(1); }},
        {6, [](nsIWritableVariant* v) { return v->SetAsUint32(1); }},
        {7, [](nsIWritableVariant* v) { return v->SetAsUint64(1); }},
        {8, [](nsIWritableVariant* v) { return v->SetAsFloat(1); }},
        {9, [](nsIWritableVariant* v) { return v->SetAsDouble(1); }},
        {10, [](nsIWritableVariant* v) { return v->SetAsBool(1); }},
        {11, [](nsIWritableVariant* v) { return v->SetAsChar('c'); }},
        {12, [](nsIWritableVariant* v) { return v->SetAsWChar(u'c'); }},
        {13, [](nsIWritableVariant* v) { return v->SetAsVoid(); }},
        {14, [](nsIWritableVariant* v) { return v->SetAsID(nsID{}); }},
        {15, [&](nsIWritableVariant* v) { return v->SetAsDOMString(wide); }},
        {16, [](nsIWritableVariant* v) { return v->SetAsString("s"); }},
        {17, [](nsIWritableVariant* v) { return v->SetAsWString(u"s"); }},
        {18, [&](nsIWritableVariant* v) { return v->SetAsISupports(other.get()); }},
        {19, [&](nsIWritableVariant* v) { return v->SetAsInterface(NS_GET_IID(nsIVariant), other.get()); }},
        {20, [&](nsIWritableVariant* v) { return v->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 2, numbers); }},
        {21, [](nsIWritableVariant* v) { return v->SetAsStringWithSize(2, "ab"); }},
        {22, [](nsIWritableVariant* v) { return v->SetAsWStringWithSize(2, u"ab"); }},
        {23, [&](nsIWritableVariant* v) { return v->SetAsAUTF8String(narrow); }},
        {24, [&](nsIWritableVariant* v) { return v->SetAsACString(narrow); }},
        {25, [&](nsIWritableVariant* v) { return v->SetAsAString(wide); }},
        {254, [](nsIWritableVariant* v) { return v->SetAsEmptyArray(); }},
        {255, [](nsIWritableVariant* v) { return v->SetAsEmpty(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // A fresh variant for each row keeps the type set by one row from passing for the answer
        // of the next.
        Ptr<nsIWritableVariant> v = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
        ASSERT_EQ(row.set(v.get()), NS_OK);
        // 0xFFFF is no row's type, so a GetDataType that leaves its result alone fails the check.
        PRUint16 type = 0xFFFF;
        v->GetDataType(&type);
        EXPECT_EQ(type, row.type);
        // A copy through SetFromVariant keeps the type.
        Ptr<nsIWritableVariant> copy = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
        EXPECT_EQ(copy->SetFromVariant(v.get()), NS_OK);
        copy->GetDataType(&type);
        EXPECT_EQ(type, row.type);
    }
}

// Conversions between numbers and between texts; UTF-8 both ways (hand-encoded bytes).
TEST(XpcomLayer, VariantConversions)
{
    Layer layer;
    Ptr<nsIWritableVariant> v = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    // A fraction is cut off rather than rounded: 3.9 becomes 3, not 4.
    v->SetAsDouble(3.9);
    int32_t i = 0;
    EXPECT_EQ(v->GetAsInt32(&i), NS_OK);
    EXPECT_EQ(i, 3);
    // 1e20 lies far above the largest 32-bit value, 2147483647, so the conversion must report an
    // error instead of a wrapped number.
    v->SetAsDouble(1e20);
    EXPECT_EQ(v->GetAsInt32(&i), NS_ERROR_CANNOT_CONVERT_DATA);
    v->SetAsInt16(-7);
    double d = 0;
    EXPECT_EQ(v->GetAsDouble(&d), NS_OK);
    EXPECT_EQ(d, -7);
    nsString text;
    // The variant still holds the number -7 here, and numbers are not turned into text.
    EXPECT_EQ(v->GetAsAString(text), NS_ERROR_CANNOT_CONVERT_DATA);
    // The letter is U+0416. Its low six bits, 010110, go into the second byte as 0x96, and the
    // remaining 10000 into the first as 0xD0.
    v->SetAsWString(u"Ж");
    nsCString utf8;
    EXPECT_EQ(v->GetAsAUTF8String(utf8), NS_OK);
    EXPECT_EQ(xpcom::text(utf8), "\xD0\x96");
    NS_CStringSetData(utf8, "\xD0\x96", 2);
    v->SetAsAUTF8String(utf8);
    EXPECT_EQ(v->GetAsAString(text), NS_OK);
    EXPECT_EQ(xpcom::text(text), u"Ж");
    // The explicit length carries the zero byte inside the text. The expected string is built with
    // a length for the same reason; without one it would stop after the a.
    v->SetAsStringWithSize(3, "a\0b");
    PRUint32 size = 0;
    char* bytes = nullptr;
    EXPECT_EQ(v->GetAsStringWithSize(&size, &bytes), NS_OK);
    EXPECT_EQ(std::string(bytes, size), std::string("a\0b", 3));
    // The bytes were handed over to the caller, who frees them with NS_Free.
    NS_Free(bytes);
    // A read-only variant refuses every change.
    v->SetWritable(PR_FALSE);
    EXPECT_EQ(v->SetAsInt32(1), NS_ERROR_FAILURE);
    // Read-only is final: the variant can't be made writable again.
    EXPECT_EQ(v->SetWritable(PR_TRUE), NS_ERROR_FAILURE);
    // Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(xpcom::utf8ToWide("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(xpcom::wideToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

// Strings, monitors and counters.
TEST(XpcomLayer, StringsMonitorsCounters)
{
    // There is no Layer in this test: strings, monitors and counters work without the managers.
    nsString s(u"abc");
    const PRUnichar* data = nullptr;
    // The length is the return value, and the third argument may be null when it is not wanted.
    EXPECT_EQ(NS_StringGetData(s, &data, nullptr), 3u);
    // Building the copy without a length relies on the data ending in a zero.
    EXPECT_EQ(std::u16string(data), u"abc");
    // The given length wins over the terminator: 2 of the 3 units are taken.
    NS_StringSetData(s, u"xyz", 2);
    EXPECT_EQ(xpcom::text(s), u"xy");
    NS_StringSetData(s, nullptr, 0);
    EXPECT_EQ(xpcom::text(s), u"");

    PRMonitor* monitor = PR_NewMonitor();
    PR_EnterMonitor(monitor);
    PR_EnterMonitor(monitor);  // the owner may enter again
    // Two enters need two exits. With one too few, this thread would still own the monitor, and
    // the threads below would wait for it forever.
    EXPECT_EQ(PR_ExitMonitor(monitor), 0);
    EXPECT_EQ(PR_ExitMonitor(monitor), 0);
    int32_t counter = 0;
    // A plain int, protected by the monitor alone, while counter depends on the atomic call made
    // outside it. Each total thus tests one mechanism.
    int shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                PR_AtomicIncrement(&counter);
                PR_EnterMonitor(monitor);
                ++shared;
                PR_ExitMonitor(monitor);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 1000 rounds; a lost update would leave less than 4000.
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(shared, 4000);
    // The decrement returns the new value, 3999, not the one before.
    EXPECT_EQ(PR_AtomicDecrement(&counter), 3999);
    PR_DestroyMonitor(monitor);
}

// The script engine's calls on a Date (ECMAScript: months from 0, getDay from Sunday = 0;
// 1 January 2000 was a Saturday).
TEST(XpcomLayer, ScriptEngine)
{
    Layer layer;
    JSContext* cx = JS_NewContext();
    JSObject* date = JS_NewDateObject(cx, 2000, 0, 1, 12, 0, 0);
    ASSERT_STREQ(JS_GetClass(cx, date)->name, "Date");
    const struct {
        const char* method;
        double expected;
    } rows[] = {{"getFullYear", 2000}, {"getMonth", 0}, {"getDate", 1}, {"getHours", 12}, {"getDay", 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        jsval answer;
        ASSERT_TRUE(JS_CallFunctionName(cx, date, row.method, 0, nullptr, &answer));
        // -1 is not an expected answer in the table, so an unwritten result can't pass.
        jsdouble number = -1;
        ASSERT_TRUE(JS_ValueToNumber(cx, answer, &number));
        EXPECT_EQ(number, row.expected);
    }
    jsval answer;
    // A missing method makes the call return false.
    EXPECT_FALSE(JS_CallFunctionName(cx, date, "noSuchMethod", 0, nullptr, &answer));
    jsval object;
    // An object value does not convert to a number; the call reports that by returning false.
    object.tag = jsval::Object;
    jsdouble number = 0;
    EXPECT_FALSE(JS_ValueToNumber(cx, object, &number));

    Ptr<nsIXPConnect> xpc = xpcom::getService<nsIXPConnect>(NS_XPCONNECT_CONTRACTID);
    ASSERT_TRUE(xpc);
    // Non-null at first, so the null check shows that the service wrote "no current call".
    nsAXPCNativeCallContext* call = reinterpret_cast<nsAXPCNativeCallContext*>(1);
    xpc->GetCurrentNativeCallContext(&call);
    EXPECT_EQ(call, nullptr);
    // Sets the context that the service then reports through its current call.
    XPC_SetCurrentNativeCallContext(cx);
    xpc->GetCurrentNativeCallContext(&call);
    ASSERT_NE(call, nullptr);
    JSContext* current = nullptr;
    call->GetJSContext(&current);
    EXPECT_EQ(current, cx);
    // Clears the current call before cx is destroyed below, so that it does not go on naming a
    // dead context.
    XPC_SetCurrentNativeCallContext(nullptr);

    Ptr<nsIXPConnectJSObjectHolder> holder = Ptr<nsIXPConnectJSObjectHolder>::adopt(XPC_NewJSObjectHolder(date));
    JSObject* held = nullptr;
    holder->GetJSObject(&held);
    EXPECT_EQ(held, date);
    JS_DestroyContext(cx);
}
