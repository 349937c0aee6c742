/*
 * Checks reading and writing through PProperty, whose behaviour comes from three callbacks: a
 * getter, an optional setter and an optional change notifier. A write runs the type check, then
 * the setter, then the notifier, and stops at the first step that refuses. Callers must tell a
 * refusal, which is false with code 0, from an error, which carries a code or is thrown when no
 * sink is given. Copies share an id but each keeps its own allocator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "PProperty.h"

namespace {

tVariant variantOf(int type)
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    v.type = static_cast<uint16_t>(type);
    return v;
}

// Writes an INT4 whatever type the property declares. The captured value is held by copy, so the
// getter does not depend on the caller's variables.
PPropertyGetter intGetter(int value)
{
    return [value](tVariant* out, IMemoryManager*) {
        out->type = TV_I4;
        out->value.i32 = value;
        return true;
    };
}

TEST(PPropertyTest, ReadOnly)
{
    // With no setter passed the property is read-only but still valid, since validity follows the
    // getter.
    PProperty p(PString("Version"), PSemanticEntry(TV_PWSTR, true), intGetter(1));
    EXPECT_TRUE(p.isValid());
    EXPECT_TRUE(p.isReadable());
    EXPECT_FALSE(p.isWritable());
    tVariant v = variantOf(TV_PWSTR);
    PError error(9, "stale");
    EXPECT_FALSE(p.setValue(&v, &error));
    EXPECT_EQ(error.code(), 0);  // a refusal, not an error
    // The call operator with a variant is a write as well. Without a sink it still answers false
    // and does not throw, because a missing setter is not treated as an error.
    EXPECT_NO_THROW(EXPECT_FALSE(p(&v)));
}

TEST(PPropertyTest, WithoutGetter)
{
    // The reverse case: a setter alone does not make the property valid, and each form of read
    // fails with 105.
    PProperty p(PString("Sink"), PSemanticEntry(TV_I4, true), PPropertyGetter(), [](const tVariant*) { return true; });
    EXPECT_FALSE(p.isReadable());
    EXPECT_FALSE(p.isValid());
    tVariant out = variantOf(TV_EMPTY);
    PError error;
    EXPECT_FALSE(p.getValue(&out, &error));
    EXPECT_EQ(error.code(), 105);
    // This form returns the variant itself, so the sink is the only place where the failure shows.
    p.getValue(&error);
    EXPECT_EQ(error.code(), 105);
    EXPECT_THROW(p.getValue(&out), PError);
}

TEST(PPropertyTest, WriteIsCheckedThenSetThenNotified)
{
    int setterCalls = 0;
    bool setterAnswer = true;
    int notified = 0;
    int notifiedType = -1;
    PProperty p(PString("Name"), PSemanticEntry(TV_PWSTR, true), intGetter(0),
                [&](const tVariant*) {
                    ++setterCalls;
                    return setterAnswer;
                },
                [&](const tVariant& v) {
                    ++notified;
                    notifiedType = v.type;
                });
    PError error;
    tVariant d = variantOf(TV_R8);
    // The type check comes first, so the setter must not see the double at all.
    EXPECT_FALSE(p.setValue(&d, &error));
    EXPECT_EQ(error.code(), 103);  // a double is not a wide string
    EXPECT_EQ(setterCalls, 0);

    tVariant s = variantOf(TV_PWSTR);
    EXPECT_TRUE(p.setValue(&s, &error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(notifiedType, TV_PWSTR);

    // The setter's answer counts, unlike that of a method handler: false makes the write fail, but
    // the code stays 0, just as for a read-only property.
    setterAnswer = false;
    EXPECT_FALSE(p.setValue(&s, &error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(notified, 1);  // no notice after a refused write
}

TEST(PPropertyTest, ThrowingCallbacks)
{
    PError error;
    PProperty badSetter(PString("A"), PSemanticEntry(TV_I4, true), intGetter(0),
                        [](const tVariant*) -> bool { throw PError(77, PString("set")); });
    tVariant i = variantOf(TV_I4);
    // A PError from the setter keeps its code and makes the write fail.
    EXPECT_FALSE(badSetter.setValue(&i, &error));
    EXPECT_EQ(error.code(), 77);

    PProperty badNotifier(PString("B"), PSemanticEntry(TV_I4, true), intGetter(0),
                          [](const tVariant*) { return true; },
                          [](const tVariant&) { throw std::runtime_error("n"); });
    // The answer is true and the code is 2 at the same time: the setter had already accepted the
    // value when the notifier threw. A caller who looks only at the answer misses the notifier's
    // error.
    EXPECT_TRUE(badNotifier.setValue(&i, &error));  // the write happened
    EXPECT_EQ(error.code(), 2);

    PProperty badGetter(PString("C"), PSemanticEntry(TV_I4, true),
                        [](tVariant*, IMemoryManager*) -> bool { throw PError(78, PString("get")); });
    tVariant out = variantOf(TV_EMPTY);
    EXPECT_FALSE(badGetter.getValue(&out, &error));
    EXPECT_EQ(error.code(), 78);
    // A null destination is reported as 101 and not as the getter's own 78, so it is caught before
    // the getter runs.
    EXPECT_FALSE(badGetter.getValue(nullptr, &error));
    EXPECT_EQ(error.code(), 101);
}

TEST(PPropertyTest, ValueByCopy)
{
    PProperty p(PString("N"), PSemanticEntry(TV_I4, true), intGetter(42));
    PError error;
    // The sink form builds the variant itself, so the caller needs no destination; type and value
    // are what the getter wrote.
    tVariant v = p.getValue(&error);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(v.type, TV_I4);
    EXPECT_EQ(v.value.i32, 42);
}

TEST(PPropertyTest, CopiesKeepTheirOwnAllocator)
{
    IMemoryManager* seen = nullptr;
    PProperty original(PString("M"), PSemanticEntry(TV_I4, true), [&](tVariant* out, IMemoryManager* memory) {
        seen = memory;
        out->type = TV_I4;
        return true;
    });
    PProperty copy = original;
    IMemoryManager* fake = reinterpret_cast<IMemoryManager*>(0x1234);
    // Set after the copy was taken, so a shared allocator would show up in the read through the
    // original.
    copy.setAllocator(fake);
    tVariant out = variantOf(TV_EMPTY);
    // In the two-argument form the null is the error sink, not the allocator, so the getter
    // receives the property's own allocator.
    copy.getValue(&out, nullptr);
    EXPECT_EQ(seen, fake);
    original.getValue(&out, nullptr);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(copy.id(), original.id());
    EXPECT_NE(original.id(), 0u);

    PProperty none;
    EXPECT_EQ(none.id(), 0u);
    EXPECT_FALSE(none.isValid());
}

// A read with an allocator hands the getter that one and leaves the property's own as it was.
TEST(PPropertyTest, ReadWithAnAllocator)
{
    // Starts as a non-null marker that is never dereferenced, so each later value must come from
    // the getter.
    IMemoryManager* seen = reinterpret_cast<IMemoryManager*>(0x1);
    PProperty p(PString("M"), PSemanticEntry(TV_I4, true), [&](tVariant* out, IMemoryManager* memory) {
        seen = memory;
        out->type = TV_I4;
        out->value.i32 = 7;
        return true;
    });
    IMemoryManager* fake = reinterpret_cast<IMemoryManager*>(0x1234);
    tVariant out = variantOf(TV_EMPTY);
    // With three arguments the allocator is in the middle and the sink last. It serves this one
    // read; the two-argument read at the end sees null again.
    EXPECT_TRUE(p.getValue(&out, fake, nullptr));
    EXPECT_EQ(seen, fake);
    EXPECT_EQ(out.value.i32, 7);
    PError error;
    // Passing an allocator does not skip the check of the destination.
    EXPECT_FALSE(p.getValue(nullptr, fake, &error));
    EXPECT_EQ(error.code(), 101);
    p.getValue(&out, nullptr);
    EXPECT_EQ(seen, nullptr);
}

#if PLAYER_SCOPED_TRACE
TEST(PPropertyTest, OperationNameInErrors)
{
    PProperty p(PString("N"), PSemanticEntry(TV_I4, true), PPropertyGetter());
    PError error;
    tVariant out = variantOf(TV_EMPTY);
    p.getValue(&out, &error);
    // The recorded name is that of the public operation the caller used.
    EXPECT_EQ(error.method().toStdString(), "getValue");
}
#endif

} // namespace
