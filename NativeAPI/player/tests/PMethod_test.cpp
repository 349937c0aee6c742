/*
 * Drives PMethod from call to outcome: the checks a call must pass, what the handler then
 * receives, and how its exceptions reach the caller. Each test pairs a semantic, parsed from
 * signature text or built from PSemanticEntry values, with a small recording handler. With an
 * error sink a failure comes back as false plus a code, and without one it is thrown. A rejected
 * call must leave both the handler and the caller's result slot untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "PMethod.h"

namespace {

// Zeroing the whole variant before setting the type leaves lengths and pointers at zero, so a
// TV_PWSTR made here has a type but no text behind it.
tVariant variantOf(int type)
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    v.type = static_cast<uint16_t>(type);
    return v;
}

// Records what a handler saw. The lambda captures this, so the object must outlive every call of
// the method built from it. A type of -1 means either that no call came or that the result pointer
// was null.
struct Counting {
    int calls = 0;
    int resultTypeOnEntry = -1;
    PMethodHandler handler(bool answer = true)
    {
        return [this, answer](tVariant* result, tVariant*, int64_t, IMemoryManager*) {
            ++calls;
            resultTypeOnEntry = result ? result->type : -1;
            return answer;
        };
    }
};

TEST(PMethodTest, CallChecks)
{
    // Expected codes: 112 no result slot for a function, 113 wrong count.
    Counting h;
    PMethod func(PString("F"), PMethodSemantic::fromString("BOOL(STR)"), h.handler());
    tVariant one = variantOf(TV_PWSTR);
    PError error;
    // The count is right here, so only the missing slot for the BOOL result can cause the failure.
    EXPECT_FALSE(func(nullptr, &one, 1, &error));
    EXPECT_EQ(error.code(), 112);

    Counting p;
    PMethod proc(PString("P"), PMethodSemantic::fromString("VOID()"), p.handler());
    EXPECT_TRUE(proc(nullptr, nullptr, 0, &error));
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.resultTypeOnEntry, -1);  // no result slot handed on
    // A surplus argument is refused by its count alone: one was announced, VOID() declares none,
    // and the values pointer is null.
    EXPECT_FALSE(proc(nullptr, nullptr, 1, &error));
    EXPECT_EQ(error.code(), 113);

    Counting two;
    PMethod pair(PString("Two"), PMethodSemantic::fromString("VOID(STR,STR)"), two.handler());
    EXPECT_FALSE(pair(nullptr, &one, 1, &error));
    EXPECT_EQ(error.code(), 113);
    EXPECT_FALSE(pair(nullptr, nullptr, 0, &error));
    EXPECT_EQ(error.code(), 113);
    // Neither handler ran, which shows that the result slot and the count are checked before
    // control reaches user code.
    EXPECT_EQ(h.calls + two.calls, 0);
}

TEST(PMethodTest, HandlerSeesEmptyResultAndAnyParameterType)
{
    Counting h;
    PMethod m(PString("M"), PMethodSemantic::fromString("BOOL(STR)"), h.handler(false));
    // The slot arrives as an INT4 holding 77, so the type seen on entry tells whether the call
    // reset it before the handler ran.
    tVariant result = variantOf(TV_I4);
    result.value.i32 = 77;
    tVariant param = variantOf(TV_R8);  // text-declared parameters are not checked
    PError error(3, "stale");
    // A handler cannot report failure through its return value; it has to throw. The stale code 3
    // in the sink must also be gone after a successful call.
    EXPECT_TRUE(m(&result, &param, 1, &error));  // the handler's false is not consulted
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(h.calls, 1);
#if PLAYER_SCOPED_TRACE
    EXPECT_EQ(h.resultTypeOnEntry, TV_BOOL);  // the recognition builds preset false for BOOL
#else
    EXPECT_EQ(h.resultTypeOnEntry, TV_EMPTY);
#endif
}

TEST(PMethodTest, HandlerErrors)
{
    PMethod raises(PString("R"), PMethodSemantic::fromString("VOID()"),
                   [](tVariant*, tVariant*, int64_t, IMemoryManager*) -> bool {
                       throw PError(500, PString("own"), PString("mod"), PString("fn"), 9);
                   });
    PError error;
    EXPECT_FALSE(raises(nullptr, nullptr, 0, &error));
    EXPECT_EQ(error.code(), 500);
    EXPECT_EQ(error.message().toStdString(), "own");
    EXPECT_EQ(error.line(), 9);
    try {
        raises(nullptr, nullptr, 0);
        // Reached only if the call returns, because without a sink the same error has to be
        // thrown.
        ADD_FAILURE() << "no throw";
    } catch (const PError& e) {
        EXPECT_EQ(e.code(), 500);
    }

    PMethod other(PString("O"), PMethodSemantic::fromString("VOID()"),
                  [](tVariant*, tVariant*, int64_t, IMemoryManager*) -> bool { throw std::logic_error("x"); });
    // An exception that is not a PError does not escape when a sink is given; it is turned into
    // code 2.
    EXPECT_FALSE(other(nullptr, nullptr, 0, &error));
    EXPECT_EQ(error.code(), 2);
}

TEST(PMethodTest, FailuresBeforeTheHandlerLeaveTheResult)
{
    // An empty handler makes the method invalid, yet it can still be called and then fails with
    // 114.
    PMethod none(PString("N"), PMethodSemantic::fromString("BOOL()"), PMethodHandler());
    EXPECT_FALSE(none.isValid());
    tVariant result = variantOf(TV_I4);
    result.value.i32 = 5;
    PError error;
    EXPECT_FALSE(none(&result, nullptr, 0, &error));
    EXPECT_EQ(error.code(), 114);
    // The slot still holds INT4 5, so the reset of the result has to come after the checks and not
    // before them.
    EXPECT_EQ(result.type, TV_I4);
    EXPECT_EQ(result.value.i32, 5);

    PMethod checked(PString("C"), PMethodSemantic({PSemanticEntry(TV_I4, true)}, PSemanticEntry(TV_BOOL, true)),
                    [](tVariant*, tVariant*, int64_t, IMemoryManager*) { return true; });
    tVariant bad = variantOf(TV_PWSTR);
    // The entry is mandatory, so a wide string offered for an INT4 gives 103, and the semantic
    // adds the position of the failing parameter to the message.
    EXPECT_FALSE(checked(&result, &bad, 1, &error));
    EXPECT_EQ(error.code(), 103);
    EXPECT_EQ(error.message().toStdString(), "Parameter failed with error: [index = 0] ");
    EXPECT_EQ(result.value.i32, 5);
}

TEST(PMethodTest, CopiesAndAllocator)
{
    // A marker that is compared and never dereferenced. As it is not null, finding null later
    // proves that the handler ran and was given no allocator.
    IMemoryManager* seen = reinterpret_cast<IMemoryManager*>(0x1);
    PMethod m(PString("M"), PMethodSemantic::fromString("VOID()"),
              [&](tVariant*, tVariant*, int64_t, IMemoryManager* memory) {
                  seen = memory;
                  return true;
              });
    PMethod copy = m;
    // A copy keeps the id of its source, while the allocator belongs to each copy separately. Id 0
    // is left to the default-constructed method.
    EXPECT_EQ(copy.id(), m.id());
    EXPECT_NE(m.id(), 0u);
    EXPECT_EQ(PMethod().id(), 0u);
    IMemoryManager* fake = reinterpret_cast<IMemoryManager*>(0x1234);
    copy.setAllocator(fake);
    m(nullptr, nullptr, 0);
    EXPECT_EQ(seen, nullptr);  // the original keeps no allocator
    copy(nullptr, nullptr, 0);
    EXPECT_EQ(seen, fake);
    EXPECT_EQ(copy.id(), m.id());
}

// call() hands the handler the allocator it is given, checks the call as operator() does, and
// leaves the method's own allocator as it was.
TEST(PMethodTest, CallWithAnAllocator)
{
    IMemoryManager* seen = reinterpret_cast<IMemoryManager*>(0x1);
    PMethod m(PString("M"), PMethodSemantic::fromString("VOID(STR)"),
              [&](tVariant*, tVariant*, int64_t, IMemoryManager* memory) {
                  seen = memory;
                  return true;
              });
    IMemoryManager* fake = reinterpret_cast<IMemoryManager*>(0x1234);
    tVariant one = variantOf(TV_PWSTR);
    EXPECT_TRUE(m.call(nullptr, &one, 1, fake));
    EXPECT_EQ(seen, fake);
    PError error;
    seen = nullptr;
    // The announced count of 2 is larger than the one variant behind the pointer, so the count
    // must be compared with the signature before any value is read.
    EXPECT_FALSE(m.call(nullptr, &one, 2, fake, &error)); // expected code 113: wrong count
    EXPECT_EQ(error.code(), 113);
    EXPECT_EQ(seen, nullptr);
    // Set to a non-null value first, so that the null expected below can only come from the
    // handler.
    seen = fake;
    m(nullptr, &one, 1);
    EXPECT_EQ(seen, nullptr); // its own allocator is still none
}

#if PLAYER_SCOPED_TRACE
TEST(PMethodTest, OperationNameInErrors)
{
    PMethod none(PString("N"), PMethodSemantic::fromString("VOID()"), PMethodHandler());
    PError error;
    // The answer is ignored because only the recorded operation name matters; the sink keeps the
    // call from throwing.
    none(nullptr, nullptr, 0, &error);
    EXPECT_EQ(error.method().toStdString(), "operator ()");
}
#endif

} // namespace
