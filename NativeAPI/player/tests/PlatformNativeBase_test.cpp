/*
 * Drives the native add-in base the way a host does: connect with Init and setMemManager, find a
 * property or method by name, then read, write or call it by index. Component registers the
 * accessors and handlers, RecordingHost collects the reported errors, and GarbageMemory supplies
 * uncleared blocks and knows which ones it owns. A failure is kept in getLastError and, once a
 * host is connected, also reported to it. PLAYER_SCOPED_TRACE changes the error text and what a
 * raising function answers, so some expectations come in two forms. The later tests cover the lock
 * for exclusive calls, the clearing of results and the trace lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GarbageMemory.h"
#include "PDebug.h"
#include "PlatformNativeBase.h"
#include "RecordingHost.h"
#include "pconversion.h"
#include "tessary/host.h"

namespace {

// A small add-in class: a read-write text, a read-only number, a getter that has nothing
// to give, a throwing getter; a function, a procedure and a raising function.
class Component : public PlatformNativeBaseEx {
public:
    // The order of registration fixes the indexes used in the tests: Text 0, Number 1, Nothing 2,
    // Broken 3, and for methods Func 0, Proc 1, Raise 2, Defaults 3. A new entry in the middle
    // would shift them. Several lambdas capture this, so the object must stay where it was built.
    explicit Component(const char* name = "CTest") : PlatformNativeBaseEx(PString("1.2"), PString(name))
    {
        // With both a getter and a setter the property can be read and written. The getter passes
        // on the memory manager so that the text is placed in host memory.
        addProperty(PProperty(PString("Text"), PSemanticEntry(TV_PWSTR, true),
                              [this](tVariant* v, IMemoryManager* m) {
                                  return player::_vornstr2var(v, text.toVornString(), m);
                              },
                              [this](const tVariant* v) {
                                  text = PString(v);
                                  return true;
                              }),
                    PString("Текст"));
        // Leaving out the setter is what makes the property read-only.
        addProperty(PProperty(PString("Number"), PSemanticEntry(TV_I4, true),
                              [](tVariant* v, IMemoryManager*) { return player::int2var(v, 7, TV_I4); }),
                    PString("Число"));
        addProperty(PProperty(PString("Nothing"), PSemanticEntry(TV_I4, true),
                              [](tVariant*, IMemoryManager*) { return false; }),
                    PString("Ничего"));
        // The return type must be written out: with nothing but a throw in the body it would be
        // deduced as void.
        addProperty(PProperty(PString("Broken"), PSemanticEntry(TV_I4, true),
                              [](tVariant*, IMemoryManager*) -> bool { throw PError(321, PString("getter broke")); }),
                    PString("Сломано"));
        // In the signature text the result type stands before the brackets and the parameters
        // inside: BOOL(STR) is a function taking one text, VOID() a procedure taking nothing. The
        // handler answers false to show that this does not fail the call.
        addMethod(PMethod(PString("Func"), PMethodSemantic::fromString("BOOL(STR)"),
                          [this](tVariant*, tVariant*, int64_t, IMemoryManager*) {
                              ++calls;
                              return false;
                          }),
                  PString("Функция"));
        addMethod(PMethod(PString("Proc"), PMethodSemantic::fromString("VOID()"),
                          [this](tVariant* result, tVariant*, int64_t, IMemoryManager*) {
                              ++calls;
                              procResultSlot = result;
                              return false;
                          }),
                  PString("Процедура"));
        // The error brings its own module and line, so a report can be seen to use them in place
        // of the base's own.
        addMethod(PMethod(PString("Raise"), PMethodSemantic::fromString("BOOL()"),
                          [](tVariant*, tVariant*, int64_t, IMemoryManager*) -> bool {
                              throw PError(500, PString("own failure"), PString("mod"), PString(), 12);
                          }),
                  PString("Ошибка"));
        // This semantic is built from entries instead of a signature text, because the first
        // parameter carries a default, "dflt". The second has none.
        addMethod(PMethod(PString("Defaults"),
                          PMethodSemantic({PSemanticEntry(TV_PWSTR, false, PVariant("dflt")), PSemanticEntry(TV_I4, false)},
                                          PSemanticEntry(TV_BOOL, true)),
                          [](tVariant*, tVariant*, int64_t, IMemoryManager*) { return true; }),
                  PString("ПоУмолчанию"));
    }

    void SetLocale(const WCHAR_T* locale) override { lastLocale = utf8(locale); }

    PString text;
    int calls = 0;
    // It starts as a non-null marker, so a null found after the call must have been stored by the
    // handler. The marker is only compared, never followed.
    tVariant* procResultSlot = reinterpret_cast<tVariant*>(1);
    std::string lastLocale;
};

// The object comes last so that it is destroyed first, while the host and the memory manager it
// was given still exist.
struct Connected {
    Connected()
    {
        // These are EXPECT checks because the fatal ASSERT forms return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(object.Init(&host));
        EXPECT_TRUE(object.setMemManager(&memory));
    }
    RecordingHost host;
    GarbageMemory memory;
    Component object;
};

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PlatformNativeBaseTest, InitAndMemory)
{
    RecordingHost host;
    GarbageMemory memory;
    Component c;
    EXPECT_EQ(c.GetInfo(), 3003);
    // A null host or memory manager is refused without harm to the object: the Init with a real
    // host further down still succeeds.
    EXPECT_FALSE(c.Init(nullptr));
    EXPECT_FALSE(c.isInitialized());
    EXPECT_FALSE(c.setMemManager(nullptr));
    EXPECT_TRUE(c.Init(&host));
    c.Done();
    EXPECT_TRUE(c.isInitialized());  // Done keeps the connection
    EXPECT_TRUE(c.setMemManager(&memory));
    EXPECT_EQ(c.version().toStdString(), "1.2");
}

TEST(PlatformNativeBaseTest, UnknownPropertyIndex)
{
    Connected t;
    const long n = t.object.GetNProps();
    ASSERT_EQ(n, 4);
    // With four properties, n is the first index past the end. The other one, -1, is what FindProp
    // answers for an unknown name, so a caller passing that on unchecked gets a reported error.
    const long indexes[] = {n, -1};
    for (long num : indexes) {
        SCOPED_TRACE(num);
        // The host collects errors over its whole life, so clearing here lets the size check prove
        // one report for each failed read.
        t.host.errors.clear();
        tVariant v = zeroed();
        EXPECT_FALSE(t.object.GetPropVal(num, &v));
        ASSERT_EQ(t.host.errors.size(), 1u);
        const Reported& e = t.host.errors[0];
        // The reports checked in this file all carry 1003 as their code; the error's own number
        // travels in status, here 2 for an unknown index.
        EXPECT_EQ(e.code, 1003);
        EXPECT_EQ(e.source, "CTest");
        EXPECT_EQ(e.status, 2);
        const std::string text = "no prop found for index " + std::to_string(num);
#if PLAYER_SCOPED_TRACE
        EXPECT_EQ(e.description, text);  // the recognition builds pass the message alone
#else
        // For n the description ends in "[2]no prop found for index 4". What lies between the
        // module and that tail is left open.
        EXPECT_TRUE(endsWith(e.description, "[2]" + text)) << e.description;
        // module ":" line: the unit below the source tree, whatever the build directory
        EXPECT_EQ(e.description.rfind("NativeAPI/player/PlatformNativeBase:", 0), 0u) << e.description;
#endif
    }
}

TEST(PlatformNativeBaseTest, EveryIndexedOperationReportsAnUnknownIndex)
{
    Connected t;
    tVariant v = zeroed();
    // The calls run while the array is being filled. A braced list is evaluated from left to
    // right, so the report at position i belongs to case i. The failure answer differs by
    // operation: null for names, -1 for the parameter count, where 0 would be a valid answer, and
    // false for the rest.
    struct Case {
        const char* what;
        bool answeredFailure;
        const char* message;
    } cases[] = {
        {"GetPropName", t.object.GetPropName(9, 0) == nullptr, "no prop found for index 9"},
        {"SetPropVal", !t.object.SetPropVal(9, &v), "no prop found for index 9"},
        {"IsPropReadable", !t.object.IsPropReadable(9), "no prop found for index 9"},
        {"IsPropWritable", !t.object.IsPropWritable(9), "no prop found for index 9"},
        {"GetMethodName", t.object.GetMethodName(9, 1) == nullptr, "no method found for index 9"},
        {"GetNParams", t.object.GetNParams(9) == -1, "no method found for index 9"},
        {"GetParamDefValue", !t.object.GetParamDefValue(9, 0, &v), "no method found for index 9"},
        {"HasRetVal", !t.object.HasRetVal(9), "no method found for index 9"},
        {"CallAsProc", !t.object.CallAsProc(9, nullptr, 0), "no method found for index 9"},
        {"CallAsFunc", !t.object.CallAsFunc(9, &v, nullptr, 0), "no method found for index 9"},
    };
    // This check has to stop the test: the loop runs over the reports and indexes the cases, so
    // surplus reports would read past the array.
    ASSERT_EQ(t.host.errors.size(), sizeof(cases) / sizeof(cases[0]));
    for (std::size_t i = 0; i < t.host.errors.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(cases[i].answeredFailure);
        EXPECT_EQ(t.host.errors[i].code, 1003);
        EXPECT_TRUE(endsWith(t.host.errors[i].description, cases[i].message)) << t.host.errors[i].description;
    }
#if PLAYER_SCOPED_TRACE
    // Only the last failing operation is remembered, and its name is recorded in this build alone.
    EXPECT_EQ(t.object.getLastError().method().toStdString(), "CallAsFunc");
#else
    EXPECT_TRUE(t.object.getLastError().method().toStdString().empty());
#endif
}

TEST(PlatformNativeBaseTest, WithoutConnectionNothingIsSent)
{
    Component c;
    tVariant v = zeroed();
    // Neither Init nor setMemManager has run, so there is no host to tell, and the error can be
    // read only from the object.
    EXPECT_FALSE(c.GetPropVal(4, &v));
    EXPECT_EQ(c.getLastError().code(), 2);
    EXPECT_EQ(c.getLastError().message().toStdString(), "no prop found for index 4");
    EXPECT_EQ(c.getLastError().module().toStdString(), "NativeAPI/player/PlatformNativeBase");
}

TEST(PlatformNativeBaseTest, FindIsExactAndSilent)
{
    Connected t;
    // A name and its alias both lead to the same index, but a change of case in either finds
    // nothing. A miss is -1 without a report, unlike the operations that take an index.
    struct Case {
        const char* name;
        long prop;
        long method;
    } cases[] = {
        {"Text", 0, -1}, {"Текст", 0, -1}, {"text", -1, -1}, {"ТЕКСТ", -1, -1},
        {"Raise", -1, 2}, {"Ошибка", -1, 2}, {"raise", -1, -1}, {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The string is a named local so that the pointer from constData stays valid for both
        // lookups.
        PString name(c.name);
        EXPECT_EQ(t.object.FindProp(name.constData()), c.prop);
        EXPECT_EQ(t.object.FindMethod(name.constData()), c.method);
    }
    EXPECT_EQ(t.object.FindProp(nullptr), -1);
    EXPECT_TRUE(t.host.errors.empty());
}

TEST(PlatformNativeBaseTest, NamesInHostMemory)
{
    Connected t;
    struct Case {
        const WCHAR_T* text;
        const char* expected;
    } cases[] = {
        {t.object.GetPropName(0, 0), "Text"},
        {t.object.GetPropName(0, 1), "Текст"},
        {t.object.GetPropName(0, 7), "Текст"},  // any non-zero alias selects the alias
        {t.object.GetMethodName(1, 0), "Proc"},
        {t.object.GetMethodName(1, 1), "Процедура"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_NE(c.text, nullptr);
        // The text must lie in a block from the memory manager and not in the component's own
        // strings.
        ASSERT_TRUE(t.memory.owns(c.text));
        // The size counts units, not UTF-8 bytes: the five-letter Russian alias takes ten bytes in
        // UTF-8 but five units, so its block holds six.
        const std::size_t units = PString(c.expected).size();
        // (n + 1) units, the last one zero, in an allocator that does not clear memory.
        EXPECT_EQ(t.memory.sizeOf(c.text), (units + 1) * sizeof(WCHAR_T));
        EXPECT_EQ(c.text[units], 0);
        EXPECT_EQ(utf8(c.text), c.expected);
    }
    WCHAR_T* ext = nullptr;
    EXPECT_TRUE(t.object.RegisterExtensionAs(&ext));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(utf8(ext), "CTest");
    // Five letters and the closing zero make six units.
    EXPECT_EQ(t.memory.sizeOf(ext), 6 * sizeof(WCHAR_T));
    EXPECT_TRUE(t.host.errors.empty());
}

TEST(PlatformNativeBaseTest, EmptyComponentNameAndRefusedMemory)
{
    GarbageMemory memory;
    Component unnamed("");
    // The marker shows that a failed call leaves the caller's pointer untouched.
    WCHAR_T* ext = reinterpret_cast<WCHAR_T*>(1);
    EXPECT_FALSE(unnamed.RegisterExtensionAs(&ext));  // no memory manager yet
    EXPECT_EQ(ext, reinterpret_cast<WCHAR_T*>(1));
    EXPECT_EQ(unnamed.GetPropName(0, 0), nullptr);
    EXPECT_EQ(unnamed.getLastError().code(), 0);  // no memory is no error

    ASSERT_TRUE(unnamed.setMemManager(&memory));
    // An empty name is still a success: the block holds the closing zero and nothing else.
    EXPECT_TRUE(unnamed.RegisterExtensionAs(&ext));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(memory.sizeOf(ext), sizeof(WCHAR_T));
    EXPECT_EQ(ext[0], 0);

    memory.refuse = true;
    // When the allocation is refused the answer is still true but the pointer becomes null, so a
    // caller has to look at the pointer and not just the answer.
    EXPECT_TRUE(unnamed.RegisterExtensionAs(&ext));
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(unnamed.GetPropName(0, 0), nullptr);
}

TEST(PlatformNativeBaseTest, PropertyValues)
{
    Connected t;
    tVariant v = zeroed();
    v.type = TV_PWSTR;
    PString hello("привет");
    // The variant only points into this buffer, so the buffer must live until SetPropVal has
    // returned.
    player::vornstring units = hello.toVornString();
    v.value.wstr.ptr = &units[0];
    v.value.wstr.len = static_cast<uint32_t>(units.size());
    EXPECT_TRUE(t.object.SetPropVal(0, &v));
    EXPECT_EQ(t.object.text.toStdString(), "привет");

    tVariant out = zeroed();
    EXPECT_TRUE(t.object.GetPropVal(0, &out));
    ASSERT_EQ(out.type, TV_PWSTR);
    ASSERT_TRUE(t.memory.owns(out.value.wstr.ptr));
    EXPECT_EQ(PString(out.value.wstr.ptr, out.value.wstr.len).toStdString(), "привет");
    // The closing zero sits just past the length and is not counted in it.
    EXPECT_EQ(out.value.wstr.ptr[out.value.wstr.len], 0);

    EXPECT_TRUE(t.object.IsPropReadable(1));
    EXPECT_FALSE(t.object.IsPropWritable(1));
    EXPECT_TRUE(t.host.errors.empty());
}

TEST(PlatformNativeBaseTest, AccessorFailures)
{
    Connected t;
    tVariant out = zeroed();
    // A getter with nothing to give fails the read, quietly.
    EXPECT_FALSE(t.object.GetPropVal(2, &out));
    EXPECT_TRUE(t.host.errors.empty());

    // A raising getter is reported; the property was found, so the read answers true.
    EXPECT_TRUE(t.object.GetPropVal(3, &out));
    ASSERT_EQ(t.host.errors.size(), 1u);
    // The status is the code of the error thrown by the getter.
    EXPECT_EQ(t.host.errors[0].status, 321);
#if !PLAYER_SCOPED_TRACE
    EXPECT_TRUE(endsWith(t.host.errors[0].description, "[321]getter broke"));
#endif

    // A value of the wrong type is reported (103) and never reaches the setter.
    t.host.errors.clear();
    tVariant number = zeroed();
    number.type = TV_I4;
    // The answer is true because the property exists, even though the value was refused. A caller
    // learns of the refusal from the report alone.
    EXPECT_TRUE(t.object.SetPropVal(0, &number));
    ASSERT_EQ(t.host.errors.size(), 1u);
    EXPECT_EQ(t.host.errors[0].status, 103);

    // A write to a read-only property is refused without an error.
    t.host.errors.clear();
    // The value has the property's own type, so the refusal can only come from the missing setter.
    EXPECT_FALSE(t.object.SetPropVal(1, &number));
    EXPECT_TRUE(t.host.errors.empty());
}

TEST(PlatformNativeBaseTest, Calls)
{
    Connected t;
    tVariant result = zeroed();
    tVariant param = zeroed();
    // Func never reads its argument, so an empty text of the right type is enough to satisfy its
    // signature.
    param.type = TV_PWSTR;

    // A function cannot be called as a procedure; its handler does not run.
    EXPECT_FALSE(t.object.CallAsProc(0, &param, 1));
    ASSERT_EQ(t.host.errors.size(), 1u);
    EXPECT_TRUE(endsWith(t.host.errors[0].description, "no proc-method found for index 0"));
    EXPECT_EQ(t.object.calls, 0);

    // Handlers answering false: the calls still succeed.
    t.host.errors.clear();
    EXPECT_TRUE(t.object.CallAsProc(1, nullptr, 0));
    // A procedure's handler gets a null result pointer and so must not write through it.
    EXPECT_EQ(t.object.procResultSlot, nullptr);
    EXPECT_TRUE(t.object.CallAsFunc(0, &result, &param, 1));
    // One run of Proc and one of Func; the refused call above added nothing.
    EXPECT_EQ(t.object.calls, 2);
    EXPECT_TRUE(t.host.errors.empty());

    // A raising handler is reported with its own text and code.
    bool answer = t.object.CallAsFunc(2, &result, nullptr, 0);
#if PLAYER_SCOPED_TRACE
    // In this build a raise fails the call. In the others the answer is true, as with a raising
    // getter, and only the report tells of the failure.
    EXPECT_FALSE(answer);
#else
    EXPECT_TRUE(answer);
#endif
    ASSERT_EQ(t.host.errors.size(), 1u);
    EXPECT_EQ(t.host.errors[0].code, 1003);
    EXPECT_EQ(t.host.errors[0].status, 500);
#if PLAYER_SCOPED_TRACE
    EXPECT_EQ(t.host.errors[0].description, "own failure");
#else
    EXPECT_EQ(t.host.errors[0].description, "mod:12[500]own failure");
#endif
    EXPECT_EQ(t.object.getLastError().code(), 500);

    // A wrong parameter count is the method's failure, reported with 113.
    t.host.errors.clear();
    // Func declares one parameter and gets none.
    t.object.CallAsFunc(0, &result, nullptr, 0);
    ASSERT_EQ(t.host.errors.size(), 1u);
    EXPECT_EQ(t.host.errors[0].status, 113);
}

TEST(PlatformNativeBaseTest, ParameterDefaults)
{
    Connected t;
    EXPECT_EQ(t.object.GetNParams(3), 2);
    EXPECT_TRUE(t.object.HasRetVal(3));
    EXPECT_FALSE(t.object.HasRetVal(1));

    tVariant v = zeroed();
    // The type is set to something else first, so that the TV_PSTR below must have been written by
    // the call.
    v.type = TV_I4;
    EXPECT_TRUE(t.object.GetParamDefValue(3, 0, &v));
    ASSERT_EQ(v.type, TV_PSTR);  // a narrow text default travels as a narrow string
    EXPECT_EQ(std::string(v.value.str.ptr, v.value.str.len), "dflt");

    // Parameter 1 exists but has no default, 2 is past the end and -1 before the start. All three
    // answer false with an empty value and no report, whereas an unknown method index is reported.
    const long noDefault[] = {1, 2, -1};
    for (long param : noDefault) {
        SCOPED_TRACE(param);
        // Without this reset the empty type left by one round would satisfy the check in the next.
        v.type = TV_I4;
        EXPECT_FALSE(t.object.GetParamDefValue(3, param, &v));
        EXPECT_EQ(v.type, TV_EMPTY);
    }
    EXPECT_TRUE(t.host.errors.empty());
}

// Waits up to `limit` for a flag; a bounded poll, not a speed check.
bool eventually(const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    // The deadline is worked out once, on a clock that does not jump when the system time is
    // changed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag) {
        // The flag is tested before the time, so a flag already set counts even when the limit has
        // passed.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(PlatformNativeBaseTest, ExclusiveCallsExcludeOtherThreads)
{
    // The extended base's lock: while one thread is between begin and end, another thread's
    // begin waits until the end.
    Component c;
    // The lock is taken before the thread starts, so the other thread cannot get in first.
    c.exclusiveCallBegin();
    // Atomic because one thread writes it while the other polls it.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        c.exclusiveCallBegin();
        entered = true;
        c.exclusiveCallEnd();
    });
    // The other thread must still be waiting after a while; a missing lock lets it through
    // at once.
    EXPECT_FALSE(eventually(entered, std::chrono::milliseconds(200)));
    // The release must come before the join: the other thread is blocked in its begin, and joining
    // first would wait for ever.
    c.exclusiveCallEnd();
    EXPECT_TRUE(eventually(entered));
    // The thread uses c and the flag by reference, so it has to end before they do. Destroying a
    // thread that was not joined would also end the program.
    other.join();

    // Once released, the same thread can take it again (one begin, one end, never nested).
    c.exclusiveCallBegin();
    c.exclusiveCallEnd();
}

TEST(PlatformNativeBaseTest, InterfaceOperationsTakeNoLock)
{
    // Only the add-in class brackets calls with the lock (the generation add-in its Init and
    // Done); the base's own operations run while another thread holds it.
    Connected t;
    t.object.exclusiveCallBegin();
    std::atomic<bool> done{false};
    // These two need no atomics: the thread writes them before it ends, and they are read only
    // after the join.
    long props = -1;
    bool called = false;
    std::thread caller([&] {
        tVariant v = zeroed();
        props = t.object.GetNProps();
        t.object.GetPropVal(1, &v);
        tVariant result = zeroed();
        tVariant param = zeroed();
        param.type = TV_PWSTR;
        called = t.object.CallAsFunc(0, &result, &param, 1);
        done = true;
    });
    // The outcome is kept and checked later, so that the lock is released and the thread joined in
    // any case. If an operation did wait for the lock, leaving here would leave a running thread
    // behind.
    const bool finished = eventually(done);
    t.object.exclusiveCallEnd();
    caller.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(props, 4);
    EXPECT_TRUE(called);
}

TEST(PlatformNativeBaseTest, CallAsFuncHandsAWhollyClearedResult)
{
    // The handler finds the whole result value zeroed (the empty value, type 0), not only its
    // type, whatever the caller left in it.
    struct {
        const char* what;
        int writtenType;  // -1: the handler writes nothing
    } data[] = {
        {"handler writes nothing", -1},
        {"handler writes only a type", TV_I4},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.what);
        RecordingHost host;
        GarbageMemory memory;
        struct Bare : PlatformNativeBaseEx {
            Bare() : PlatformNativeBaseEx(PString("1"), PString("CClear")) {}
            void SetLocale(const WCHAR_T*) override {}
        } base;
        // REF: a result of any type (a BOOL result gets a value of its own in some builds).
        tVariant seen;
        // Filled with a non-zero pattern, so if the handler never ran, the comparison with zeroes
        // would fail.
        std::memset(&seen, 0xCD, sizeof(seen));
        const int writtenType = d.writtenType;
        base.addMethod(PMethod(PString("Peek"), PMethodSemantic::fromString("REF()"),
                               [&seen, writtenType](tVariant* result, tVariant*, int64_t, IMemoryManager*) {
                                   // The copy is taken before the handler writes anything, so it
                                   // shows the result exactly as it was handed over.
                                   std::memcpy(&seen, result, sizeof(seen));
                                   if (writtenType >= 0)
                                       result->type = static_cast<uint16_t>(writtenType);
                                   return true;
                               }),
                       PString("Подсмотреть"));
        ASSERT_TRUE(base.Init(&host));
        ASSERT_TRUE(base.setMemManager(&memory));

        tVariant result;
        std::memset(&result, 0xCD, sizeof(result));  // garbage from the caller
        EXPECT_TRUE(base.CallAsFunc(0, &result, nullptr, 0));
        EXPECT_TRUE(host.errors.empty());

        const tVariant empty = zeroed();
        // Comparing raw memory takes in the unused union bytes and any padding, so setting the
        // type and one field to zero would not be enough.
        EXPECT_EQ(std::memcmp(&seen, &empty, sizeof(seen)), 0) << "not wholly cleared on entry";
        tVariant expected = zeroed();
        if (writtenType >= 0)
            expected.type = static_cast<uint16_t>(writtenType);
        // In the second case only the type may differ from zero; no byte of the caller's pattern
        // may be left.
        EXPECT_EQ(std::memcmp(&result, &expected, sizeof(result)), 0) << "garbage left beside the type";
    }
}

#if defined(TESSARY_WITH_USER_LANGUAGE)
TEST(PlatformNativeBaseTest, UserLanguageGoesToSetLocale)
{
    Component c;
    PString ru("ru");
    // The call goes through the UserLanguageBase part of the object, as from a caller that holds
    // just that interface, and must end in the overridden SetLocale.
    static_cast<UserLanguageBase&>(c).SetUserLanguage(ru.constData());
    EXPECT_EQ(c.lastLocale, "ru");
}
#endif

#if PLAYER_SCOPED_TRACE
TEST(PlatformNativeBaseTest, ScopedTraces)
{
    std::vector<std::string> lines;
    // The handler keeps a reference to the local list, so the previous handler has to be put back
    // before this test returns. Only messages of level 5 are kept.
    DebugMessageHandler previous = pInstallDebugMessageHandler([&](const DebugMessageContext& context, const std::string& text) {
        if (context.level == 5)
            lines.push_back(text);
    });
    PDebug::setDebugLevel(5);
    {
        // The inner block destroys the component while the handler is still installed; otherwise
        // the destructor's trace would be missed.
        RecordingHost host;
        Component c;
        c.Init(&host);
        c.GetInfo();
        tVariant v = zeroed();
        // Index 99 does not exist, which sends the read down the error path and produces the
        // pushError and Err: lines.
        c.GetPropVal(99, &v);
    }
    // Neither the level nor the handler belongs to an object of this test, so both are set back by
    // hand for the tests that follow.
    PDebug::setDebugLevel(0);
    pInstallDebugMessageHandler(previous);

    // Looks for a fragment in any kept line, because the lines carry more text around the names.
    auto has = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("PlatformNativeBase::PlatformNativeBase 1 started"));
    EXPECT_TRUE(has("PlatformNativeBase::GetInfo() started"));
    EXPECT_TRUE(has("PlatformNativeBase::GetInfo() end"));
    EXPECT_TRUE(has("PlatformNativeBase::GetPropVal started"));
    EXPECT_TRUE(has("]:PlatformNativeBase::pushError"));
    EXPECT_TRUE(has("Err:"));
    EXPECT_TRUE(has("PVKExtention::addProperty started"));
    EXPECT_TRUE(has("PlatformNativeBase::~PlatformNativeBase end"));
}
#endif

} // namespace
