// Checked conversions between host values and framework values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GarbageMemory.h"
#include "PError.h"
#include "PVariant.h"
#include "RecognitionHost.h"
#include "pconversion.h"

namespace {

// Checks the conversions between host variants and framework values in both directions: var2int
// towards an int, pstr2var and var2tvar towards a tVariant. Tables hold the ordinary cases and the
// refusals, and null pointers are tried separately after them. The three functions report failure
// differently, through an optional PError argument, a false return and a returned PError, so each
// test reads its own channel. Strings written for the host take their characters from
// GarbageMemory and are read back by length with text().
TEST(CheckedVar2Int, Table)
{
    const char* const failed = "var->int convertion suddenly failed";
    struct Case {
        const char* what;
        tVariant value;
        // A refused value also gives 0, so only the error code tells it from a real zero. The type
        // decides first: an unsigned or 64-bit 5 is refused although it would fit.
        int expected;
        // Zero for success, 2 for a refusal. A double of 1e12 lies beyond the largest 32-bit int,
        // 2147483647, and NaN has no integer value, so both must be caught before the cast, whose
        // result C++ leaves undefined.
        int code;
        const char* message;
    };
    // Fills a zeroed variant with the type and then lets the setter write the matching member. The
    // setters for the wide string and the empty value do nothing, as the type alone is refused.
    auto make = [](int type, auto set) {
        tVariant v = zeroed();
        v.type = static_cast<uint16_t>(type);
        set(v);
        return v;
    };
    // expected values: truncation toward zero (C++ conversion rules, by hand)
    const Case cases[] = {
        {"int -7", make(TV_I4, [](tVariant& v) { v.value.i32 = -7; }), -7, 0, ""},
        {"short 300", make(TV_I2, [](tVariant& v) { v.value.i16 = 300; }), 300, 0, ""},
        {"error code 10", make(TV_ERROR, [](tVariant& v) { v.value.i32 = 10; }), 10, 0, ""},
        {"unsigned byte 200", make(TV_UI1, [](tVariant& v) { v.value.u8 = 200; }), 200, 0, ""},
        {"double 3.9", make(TV_R8, [](tVariant& v) { v.value.r8 = 3.9; }), 3, 0, ""},
        {"double -3.9", make(TV_R8, [](tVariant& v) { v.value.r8 = -3.9; }), -3, 0, ""},
        {"float 2.5", make(TV_R4, [](tVariant& v) { v.value.r4 = 2.5f; }), 2, 0, ""},
        {"bool", make(TV_BOOL, [](tVariant& v) { v.value.b = true; }), 0, 2, failed},
        {"wide string", make(TV_PWSTR, [](tVariant&) {}), 0, 2, failed},
        {"unsigned 32", make(TV_UI4, [](tVariant& v) { v.value.u32 = 5; }), 0, 2, failed},
        {"int64", make(TV_I8, [](tVariant& v) { v.value.i64 = 5; }), 0, 2, failed},
        {"empty", make(TV_EMPTY, [](tVariant&) {}), 0, 2, failed},
        {"double 1e12", make(TV_R8, [](tVariant& v) { v.value.r8 = 1e12; }), 0, 2, failed},
        {"double NaN", make(TV_R8, [](tVariant& v) { v.value.r8 = std::nan(""); }), 0, 2, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with an old error, so the successful rows prove that var2int clears code and
        // message rather than leaving them.
        PError error(99, PString("stale"));
        EXPECT_EQ(player::var2int(&c.value, &error), c.expected);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message().toStdString(), c.message);
        // The error pointer is optional, and the returned number must be the same without it.
        EXPECT_EQ(player::var2int(&c.value, nullptr), c.expected);
    }
    PError error;
    // A missing source shares code 2 with a refused type, so the message is what separates the
    // two.
    EXPECT_EQ(player::var2int(nullptr, &error), 0);
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.message().toStdString(), "source data corrupted");
    EXPECT_EQ(error.method().toStdString(), "var2int");
}

TEST(Pstr2Var, TextsAndFailures)
{
    GarbageMemory memory;
    tVariant v = zeroed();
    EXPECT_TRUE(player::pstr2var(&v, PString("Đường"), &memory));
    EXPECT_EQ(v.type, TV_PWSTR);
    // Counts wide characters, not bytes: the same word takes 9 bytes in UTF-8.
    EXPECT_EQ(v.value.wstr.len, 5u);
    EXPECT_EQ(text(v), "Đường");
    // A closing zero follows the text but is not part of the length, so five characters need room
    // for six.
    EXPECT_EQ(v.value.wstr.ptr[5], 0);

    v = zeroed();
    // Remembered so that the empty text can be shown to succeed without asking the manager for
    // memory.
    const int before = memory.calls;
    EXPECT_TRUE(player::pstr2var(&v, PString(), &memory));
    EXPECT_EQ(v.type, TV_PWSTR);
    EXPECT_EQ(v.value.wstr.len, 0u);
    EXPECT_EQ(memory.calls, before);  // nothing allocated

    v = zeroed();
    v.type = TV_I4;
    EXPECT_FALSE(player::pstr2var(&v, PString("x"), nullptr));
    EXPECT_EQ(v.type, TV_I4);  // nothing written
    EXPECT_FALSE(player::pstr2var(nullptr, PString("x"), &memory));
    // Kept for the end, because from here on the manager turns down requests; this is the failed
    // allocation, unlike the missing manager above.
    memory.refuse = true;
    EXPECT_FALSE(player::pstr2var(&v, PString("x"), &memory));
}

TEST(Var2TVar, Table)
{
    GarbageMemory memory;
    // There is no closing zero, so the length of 2 passed with it is what bounds the text.
    const unsigned char bytes[] = {'h', 'i'};
    const struct {
        const char* what;
        PVariant value;
        int type;
        // Compared only in rows of type TV_I4. The long long 0x100000005 is 2 to the power of 32
        // plus 5, so its low 32 bits leave 5.
        int i32;
        double r8;
        const char* text;
    } cases[] = {
        {"bool true", PVariant(true), TV_I4, 1, 0, ""},
        {"long long cut to 32 bits", PVariant(0x100000005LL), TV_I4, 5, 0, ""},
        {"negative short", PVariant(short(-4)), TV_I4, -4, 0, ""},
        {"float", PVariant(1.5f), TV_R8, 0, 1.5, ""},
        {"double", PVariant(-2.25), TV_R8, 0, -2.25, ""},
        {"text", PVariant(std::string("Ж")), TV_PWSTR, 0, 0, "Ж"},
        {"bytes as text", PVariant(PByteArray(bytes, 2)), TV_PWSTR, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tVariant v = zeroed();
        EXPECT_EQ(player::var2tvar(c.value, &v, &memory).code(), 0);
        EXPECT_EQ(v.type, c.type);
        if (c.type == TV_I4) {
            EXPECT_EQ(v.value.i32, c.i32);
        } else if (c.type == TV_R8) {
            EXPECT_EQ(v.value.r8, c.r8);
        } else {
            // A row without an expected text takes it from the value's own toPString, so here the
            // two conversions of a byte array must agree.
            EXPECT_EQ(text(v), c.text ? std::string(c.text) : c.value.toPString().toStdString());
        }
    }
    const PError e = player::var2tvar(PVariant(1), nullptr, &memory);
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(e.message().toStdString(), "dest pointer corrupted");
}

} // namespace
