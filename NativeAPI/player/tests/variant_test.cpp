/*
 * Checks PVariant on its own and then its exchange with the host's tVariant. The first tests cover
 * type codes, conversions with their success flag, text and byte forms, equality and sharing. The
 * rest send values through make_variant, which fills a tVariant and takes text and byte buffers
 * from the given memory object, and through var2var, which builds a PVariant from a host value.
 * Several tables list inputs beside results worked out by hand, and a SCOPED_TRACE names the row
 * that fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "GarbageMemory.h"
#include "PVariant.h"
#include "pconversion.h"

TEST(PVariant, TypeCodes)
{
    struct {
        // The high byte groups the kinds: 1 for integers, booleans and characters, 2 for floating
        // point, 4 for texts and 8 for bytes. long and long long have separate codes even where
        // both are 64 bits wide.
        PVariant v;
        int code;
    } rows[] = {
        {PVariant(), 0x000},          {PVariant(true), 0x101},      {PVariant('c'), 0x102},
        {PVariant(short(1)), 0x104},  {PVariant(1), 0x106},         {PVariant(1L), 0x108},
        {PVariant(1LL), 0x10A},       {PVariant((unsigned char)1), 0x10C}, {PVariant((unsigned short)1), 0x10D},
        {PVariant(1u), 0x10E},        {PVariant(1ULL), 0x10F},      {PVariant(1.0f), 0x201},
        {PVariant(1.0), 0x202},       {PVariant("t"), 0x401},       {PVariant(std::string("t")), 0x401},
        {PVariant(L"t"), 0x402},      {PVariant(PString("t")), 0x403}, {PVariant(PByteArray("t")), 0x801},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(r.v.type(), r.code);
        EXPECT_EQ(r.v.isValid(), r.code != 0);
    }
    EXPECT_EQ(PVariant(static_cast<const char*>(nullptr)).toStdString(), "");
}

TEST(PVariant, Conversions)
{
    bool ok = false;
    // Worked examples.
    EXPECT_EQ(PVariant(-1).toStdString(), "-1");
    EXPECT_EQ(PVariant(-1).toLong(), -1);
    // Signed values wrap modulo 2^32, so -1 reads as 4294967295. The next line goes the other way
    // and extends without a sign, giving 4294967295 and not -1.
    EXPECT_EQ(PVariant(-1).toUInt(), 0xFFFFFFFFu);
    EXPECT_EQ(PVariant(0xFFFFFFFFu).toLongLong(), 4294967295LL);
    EXPECT_EQ(PVariant(0xFFFFFFFFu).toStdString(), "4294967295");
    EXPECT_EQ(PVariant(18446744073709551615ULL).toStdString(), "18446744073709551615");
    EXPECT_TRUE(PVariant(1.0).toBool());
    // Floating values are true when greater than 0, integers when not 0, so -1.0 and -1 give
    // different answers.
    EXPECT_FALSE(PVariant(-1.0).toBool());
    EXPECT_TRUE(PVariant(-1).toBool());
    EXPECT_EQ(PVariant(1.5f).toStdString(), "1.5");
    EXPECT_EQ(PVariant(true).toStdString(), "true");
    EXPECT_EQ(PVariant('A').toStdString(), "A");

    // Letter case does not matter for the two words. Other text counts as its leading integer and
    // is true above 0: "2" gives true, "-1" false, and "abc" reads as 0. The flag stays true even
    // for "abc", so it does not tell whether the text was a number.
    struct {
        const char* text;
        bool expected;
    } bools[] = {{"TRUE", true}, {"False", false}, {"2", true}, {"-1", false}, {"abc", false}};
    for (const auto& b : bools) {
        SCOPED_TRACE(b.text);
        // The flag starts at the opposite of the expected answer, here and below, so a conversion
        // that never sets it is caught.
        ok = false;
        EXPECT_EQ(PVariant(b.text).toBool(&ok), b.expected);
        EXPECT_TRUE(ok);
    }
    ok = false;
    EXPECT_EQ(PVariant("42abc").toInt(&ok), 42);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(PVariant("42abc").toShort(&ok), 42);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(PVariant("42abc").toLong(&ok), 42);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(PVariant(3.9).toInt(&ok), 3);
    EXPECT_TRUE(ok);
    ok = true;
    // The value is the same 3 as from toInt, but toLong clears the flag for a floating source;
    // toChar goes further and also gives 0.
    EXPECT_EQ(PVariant(3.9).toLong(&ok), 3);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(PVariant(3.9).toChar(&ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(PVariant().toInt(&ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_FALSE(PVariant(PByteArray("1")).toBool(&ok));
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(PVariant(" 2.5x").toDouble(), 2.5);
    // 70000 is 0x11170, and the low 16 bits 0x1170 are 4464.
    EXPECT_EQ(PVariant(70000).toShort(), static_cast<short>(70000 & 0xFFFF));
    // Truncation goes toward zero; rounding down would give -3.
    EXPECT_EQ(PVariant(-2.5).toInt(), -2);
    // A plain C++ cast of NaN to int is undefined, so the conversion has to handle NaN itself.
    EXPECT_EQ(PVariant(std::nan("")).toInt(), 0);
}

// The conversion table by family: each cell worked by hand from its rule (integers: the
// low bits; floating: truncated, some with the flag cleared; texts: atoi/atof of the
// UTF-8 text; empty and bytes: 0 with the flag cleared).
TEST(PVariant, ConversionTableByFamily)
{
    struct Cell {
        // Expected state of the success flag; the loop presets `ok` to its opposite before each
        // call.
        double value;
        bool ok;
    };
    struct {
        PVariant v;
        const char* why;
        // For 300, toChar keeps the low 8 bits: 300 - 256 = 44. From a floating source toShort and
        // toLong truncate and clear the flag, toInt and toUInt truncate and keep it, and toChar
        // gives 0 with the flag cleared.
        Cell toBool, toChar, toShort, toInt, toUInt, toLong, toFloat, toDouble;
    } rows[] = {
        {PVariant(300), "int", {1, true}, {44, true}, {300, true}, {300, true}, {300, true}, {300, true},
         {300, true}, {300, true}},
        {PVariant(true), "boolean", {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true},
         {1, true}},
        {PVariant(2.5), "double", {1, true}, {0, false}, {2, false}, {2, true}, {2, true}, {2, false},
         {2.5, true}, {2.5, true}},
        {PVariant(0.5), "double below 1 is still greater than 0", {1, true}, {0, false}, {0, false}, {0, true},
         {0, true}, {0, false}, {0.5, true}, {0.5, true}},
        {PVariant(0.25f), "float", {1, true}, {0, false}, {0, false}, {0, true}, {0, true}, {0, false},
         {0.25, true}, {0.25, true}},
        {PVariant("70000x"), "text: leading digits, short cut to 16 bits (70000 - 65536)", {1, true}, {0, false},
         {4464, true}, {70000, true}, {70000, true}, {70000, true}, {70000, true}, {70000, true}},
        {PVariant(L"0.9"), "wide text: leading integer 0, so false", {0, true}, {0, false}, {0, true}, {0, true},
         {0, true}, {0, true}, {0.9f, true}, {0.9, true}},
        {PVariant(), "empty", {0, false}, {0, false}, {0, false}, {0, false}, {0, false}, {0, false}, {0, false},
         {0, false}},
        {PVariant(PByteArray("1")), "byte array", {0, false}, {0, false}, {0, false}, {0, false}, {0, false},
         {0, false}, {0, false}, {0, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        bool ok = !r.toBool.ok;
        EXPECT_EQ(r.v.toBool(&ok), r.toBool.value != 0);
        EXPECT_EQ(ok, r.toBool.ok);
        ok = !r.toChar.ok;
        EXPECT_EQ(r.v.toChar(&ok), static_cast<char>(r.toChar.value));
        EXPECT_EQ(ok, r.toChar.ok);
        ok = !r.toShort.ok;
        EXPECT_EQ(r.v.toShort(&ok), static_cast<short>(r.toShort.value));
        EXPECT_EQ(ok, r.toShort.ok);
        ok = !r.toInt.ok;
        EXPECT_EQ(r.v.toInt(&ok), static_cast<int>(r.toInt.value));
        EXPECT_EQ(ok, r.toInt.ok);
        ok = !r.toUInt.ok;
        EXPECT_EQ(r.v.toUInt(&ok), static_cast<unsigned int>(r.toUInt.value));
        EXPECT_EQ(ok, r.toUInt.ok);
        ok = !r.toLong.ok;
        EXPECT_EQ(r.v.toLong(&ok), static_cast<long>(r.toLong.value));
        EXPECT_EQ(ok, r.toLong.ok);
        ok = !r.toFloat.ok;
        EXPECT_FLOAT_EQ(r.v.toFloat(&ok), static_cast<float>(r.toFloat.value));
        EXPECT_EQ(ok, r.toFloat.ok);
        ok = !r.toDouble.ok;
        EXPECT_DOUBLE_EQ(r.v.toDouble(&ok), r.toDouble.value);
        EXPECT_EQ(ok, r.toDouble.ok);
    }
    // Unsigned readings of -1: the low 8, 16 and 32 bits, and the whole 64-bit value.
    EXPECT_EQ(PVariant(-1).toUChar(), 0xFF);
    EXPECT_EQ(PVariant(-1).toUShort(), 0xFFFF);
    EXPECT_EQ(PVariant(-1).toDWord(), 0xFFFFFFFFu);
    EXPECT_EQ(PVariant(-1).toULongLong(), 0xFFFFFFFFFFFFFFFFull);
}

TEST(PVariant, TextOfBytesAndBytesOfValues)
{
    const unsigned char bytes[] = {0x41, 0x00, 0x42};
    // The length is passed apart from the bytes, because the zero in the middle would end a C
    // string after 0x41. As text, 0x41 and 0x00 join to the one unit 0x0041.
    PVariant b(bytes, 3);
    // Worked example: pairs as little-endian units, the odd byte dropped.
    EXPECT_EQ(b.toPString().toVornString(), player::vornstring(1, 0x0041));
    EXPECT_EQ(b.toStdString(), std::string("A\0B", 3));

    struct {
        PVariant v;
        // Numbers come out low byte first, at a fixed width per kind: 0x0102 gives 02 01, and 1L
        // gives 4 bytes although long has 8 on x86-64. The wide text L"A" gives 4 bytes for its
        // one character.
        std::string expected;
    } rows[] = {
        {PVariant(true), std::string("\x01", 1)},
        {PVariant(short(0x0102)), std::string("\x02\x01", 2)},
        {PVariant(0x01020304), std::string("\x04\x03\x02\x01", 4)},
        {PVariant(1L), std::string("\x01\0\0\0", 4)},
        {PVariant(1LL), std::string("\x01\0\0\0\0\0\0\0", 8)},
        {PVariant("A\xD0\xA0"), "A\xD0\xA0"},
        {PVariant(L"A"), std::string("A\0\0\0", 4)},
        {PVariant(), std::string()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.v.type());
        PByteArray a = r.v.toByteArray();
        EXPECT_EQ(a.size() ? std::string(reinterpret_cast<const char*>(a.constData()), a.size()) : std::string(),
                  r.expected);
    }
    PByteArray shared("xyz");
    // A variant that holds bytes hands out the same buffer it was given, not a copy.
    EXPECT_TRUE(PVariant(shared).toByteArray().sharesWith(shared));
}

TEST(PVariant, Equality)
{
    // Worked examples.
    EXPECT_TRUE(PVariant(1) == PVariant("1"));
    EXPECT_TRUE(PVariant(1) == PVariant(1LL));
    // An empty variant equals an empty text but not another empty variant, so == is no test for
    // emptiness; isValid is.
    EXPECT_FALSE(PVariant() == PVariant());
    EXPECT_TRUE(PVariant() == PVariant(""));
    EXPECT_TRUE(PVariant(1.5) == PVariant(1.5));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(PVariant(nan) == PVariant(nan));
    EXPECT_TRUE(PVariant("a") != PVariant("b"));
}

TEST(PVariant, SharingAndDetach)
{
    PVariant a(PString("text"));
    PVariant b(a);
    // Detaching keeps the value, and the assignment after it must leave `a` with its own text.
    b.detach();
    EXPECT_EQ(b.toStdString(), "text");
    b = PVariant(2);
    EXPECT_EQ(a.toStdString(), "text");
}

TEST(MakeVariant, NumbersAndBooleans)
{
    struct {
        PVariant v;
        // A long goes as TV_I4 when it fits 32 bits; 5000000000 is above 2147483647 and needs
        // TV_I8. 0xFFFFFFFFu keeps its bits but travels under a signed code, so a reader sees -1.
        int hostType;
        uint64_t low;
        // make_variant writes just the bytes of the value's width, so the mask picks those out:
        // short(-2) is compared as 0xFFFE under 0xFFFF.
        uint64_t mask;
        const char* why;
    } rows[] = {
        {PVariant(true), TV_BOOL, 1, 0xFF, "boolean"},
        {PVariant('x'), TV_I1, 'x', 0xFF, "char as 8-bit"},
        {PVariant(short(-2)), TV_I2, 0xFFFE, 0xFFFF, "short"},
        {PVariant(-5), TV_I4, 0xFFFFFFFB, 0xFFFFFFFF, "int"},
        {PVariant(7L), TV_I4, 7, 0xFFFFFFFF, "long that fits 32 bits"},
        {PVariant(5000000000L), TV_I8, 5000000000ull, ~0ull, "long beyond 32 bits travels whole (mended)"},
        {PVariant(-5000000000L), TV_I8, static_cast<uint64_t>(-5000000000LL), ~0ull, "negative long beyond 32 bits"},
        {PVariant(0xFFFFFFFFu), TV_I4, 0xFFFFFFFF, 0xFFFFFFFF, "unsigned int under the signed code"},
        {PVariant(1LL << 40), TV_I8, 1ull << 40, ~0ull, "long long"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        tVariant v{};
        // Numbers live inside the tVariant, so no memory object is needed.
        ASSERT_TRUE(player::make_variant(&v, r.v, nullptr));
        EXPECT_EQ(v.type, r.hostType);
        EXPECT_EQ(v.value.u64 & r.mask, r.low);
    }
    tVariant f{};
    ASSERT_TRUE(player::make_variant(&f, PVariant(1.5f), nullptr));
    EXPECT_EQ(f.type, TV_R4);
    EXPECT_EQ(f.value.r4, 1.5f);
    ASSERT_TRUE(player::make_variant(&f, PVariant(2.25), nullptr));
    EXPECT_EQ(f.type, TV_R8);
    EXPECT_EQ(f.value.r8, 2.25);

    tVariant e{};
    // Set beforehand to show that a failed call resets the type to TV_EMPTY rather than leaving
    // the old one.
    e.type = TV_I4;
    EXPECT_FALSE(player::make_variant(&e, PVariant(), nullptr));  // worked example
    EXPECT_EQ(e.type, TV_EMPTY);
    EXPECT_FALSE(player::make_variant(nullptr, PVariant(1), nullptr));
}

TEST(MakeVariant, TextsAndBytesInHostMemory)
{
    GarbageMemory memory;
    tVariant n{};
    ASSERT_TRUE(player::make_variant(&n, PVariant("\xD0\xA0x"), &memory));
    EXPECT_EQ(n.type, TV_PSTR);
    // The length counts bytes and leaves out the terminator: D0 A0 is one UTF-8 letter in two
    // bytes, plus x makes 3, in a block of 4.
    EXPECT_EQ(n.value.str.len, 3u);
    ASSERT_TRUE(memory.owns(n.value.str.ptr));
    EXPECT_EQ(memory.sizeOf(n.value.str.ptr), 4u);
    EXPECT_EQ(n.value.str.ptr[3], 0);

    tVariant w{};
    ASSERT_TRUE(player::make_variant(&w, PVariant(PString("abc")), &memory));
    EXPECT_EQ(w.type, TV_PWSTR);
    // Wide lengths count 16-bit units, again without the terminating zero.
    EXPECT_EQ(w.value.wstr.len, 3u);
    ASSERT_TRUE(memory.owns(w.value.wstr.ptr));
    EXPECT_EQ(w.value.wstr.ptr[3], 0);

    tVariant empty{};
    ASSERT_TRUE(player::make_variant(&empty, PVariant(PString()), &memory));
    EXPECT_EQ(empty.value.wstr.len, 0u);
    // Empty text still gets a block of its own with a terminator, so a reader may dereference the
    // pointer.
    ASSERT_NE(empty.value.wstr.ptr, nullptr);
    EXPECT_EQ(empty.value.wstr.ptr[0], 0);

    const unsigned char data[] = {9, 8, 7};
    tVariant b{};
    // Worked example: three bytes give type 23 with length 3.
    ASSERT_TRUE(player::make_variant(&b, PVariant(data, 3), &memory));
    EXPECT_EQ(b.type, TV_BLOB);
    EXPECT_EQ(b.value.blob.len, 3u);
    ASSERT_TRUE(memory.owns(b.value.blob.ptr));
    EXPECT_EQ(std::memcmp(b.value.blob.ptr, data, 3), 0);
    EXPECT_EQ(b.value.blob.ptr[3], 0);

    tVariant none{};
    // Text needs a buffer, so a null memory object makes the call fail, and so does a refused
    // allocation below; both leave TV_EMPTY.
    EXPECT_FALSE(player::make_variant(&none, PVariant("x"), nullptr));
    EXPECT_EQ(none.type, TV_EMPTY);
    memory.refuse = true;
    EXPECT_FALSE(player::make_variant(&none, PVariant(L"x"), &memory));
    EXPECT_EQ(none.type, TV_EMPTY);
    EXPECT_FALSE(player::make_variant(&none, PVariant(data, 3), &memory));
    EXPECT_EQ(none.type, TV_EMPTY);
}

TEST(Var2Var, HostValuesToFrameworkValues)
{
    tVariant v{};
    EXPECT_EQ(player::var2var(nullptr).type(), PVariant::vtEmpty);
    EXPECT_EQ(player::var2var(&v).type(), PVariant::vtEmpty);

    v.type = TV_I4;
    v.value.i32 = -7;
    EXPECT_EQ(player::var2var(&v).type(), PVariant::vtInt);
    EXPECT_EQ(player::var2var(&v).toInt(), -7);

    // Mended: an unsigned 32-bit host value of 2^31 or more stays positive.
    v = tVariant{};
    v.type = TV_UI4;
    // 2^31 read as signed would be -2147483648.
    v.value.u32 = 0x80000000u;
    PVariant u = player::var2var(&v);
    EXPECT_EQ(u.toLongLong(), 2147483648LL);
    EXPECT_EQ(u.toStdString(), "2147483648");
    EXPECT_DOUBLE_EQ(u.toDouble(), 2147483648.0);

    v = tVariant{};
    v.type = TV_UI8;
    v.value.u64 = 18446744073709551615ull;
    EXPECT_EQ(player::var2var(&v).toStdString(), "18446744073709551615");

    v = tVariant{};
    v.type = TV_I8;
    v.value.i64 = -5000000000LL;
    EXPECT_EQ(player::var2var(&v).toLongLong(), -5000000000LL);

    v = tVariant{};
    v.type = TV_BOOL;
    v.value.b = true;
    EXPECT_EQ(player::var2var(&v).type(), PVariant::vtBool);
    EXPECT_TRUE(player::var2var(&v).toBool());

    char narrow[] = "\xD0\xA0zz";
    v = tVariant{};
    v.type = TV_PSTR;
    v.value.str.ptr = narrow;
    // The stated length rules, not the terminator: 3 takes D0 A0 and one z of two.
    v.value.str.len = 3;
    PVariant s = player::var2var(&v);
    EXPECT_EQ(s.type(), PVariant::vtString);
    EXPECT_EQ(s.toStdString(), "\xD0\xA0z");

    // Worked example: type 22 keeps the host's units, pair included.
    WCHAR_T pair[] = {0xD83D, 0xDE00};
    v = tVariant{};
    v.type = TV_PWSTR;
    v.value.wstr.ptr = pair;
    // The array has no terminating zero, so the conversion has to rely on this length. D83D and
    // DE00 are a surrogate pair, one character in two units.
    v.value.wstr.len = 2;
    PVariant wv = player::var2var(&v);
    EXPECT_EQ(wv.type(), PVariant::vtWString);
    EXPECT_EQ(wv.toPString().toVornString(), player::vornstring(pair, 2));

    char blob[] = {1, 2, 3};
    v = tVariant{};
    v.type = TV_BLOB;
    v.value.blob.ptr = blob;
    v.value.blob.len = 3;
    PVariant bv = player::var2var(&v);
    EXPECT_EQ(bv.type(), PVariant::vtByteArray);
    EXPECT_EQ(bv.toByteArray().size(), 3u);

    v = tVariant{};
    v.type = TV_R8;
    v.value.r8 = 0.5;
    EXPECT_EQ(player::var2var(&v).toDouble(), 0.5);
    // The value area still holds 0.5; var2var goes by the type code and gives an empty variant for
    // TV_DATE.
    v.type = TV_DATE;
    EXPECT_EQ(player::var2var(&v).type(), PVariant::vtEmpty);
}

// Integer host kinds up to 32 bits become the int kind, each read at its own width:
// the stray bytes above a narrow value (a pattern here) must not leak in. Values by
// hand from the type layout; error codes are read as 32-bit integers.
TEST(Var2Var, IntegerKindsAtTheirOwnWidth)
{
    struct {
        int type;
        // Loaded into the whole 64-bit area, so the upper bytes show whether a narrow kind is read
        // too wide. For TV_I1 0xFB is 251, and 251 - 256 = -5; TV_UI1 keeps 251.
        uint64_t bits;
        int expected;
        const char* text;
    } rows[] = {
        {TV_I1, 0x12345678ABCDEFFBull, -5, "-5"},        // i8 0xFB
        {TV_UI1, 0x12345678ABCDEFFBull, 251, "251"},     // u8 0xFB
        {TV_I2, 0x12345678ABCDFFFBull, -5, "-5"},        // i16 0xFFFB
        {TV_I2, 0x0000000000007FFFull, 32767, "32767"},  // i16 0x7FFF
        {TV_UI2, 0x12345678ABCDFFFBull, 65531, "65531"}, // u16 0xFFFB
        {TV_I4, 0x12345678FFFFFFFBull, -5, "-5"},        // i32 0xFFFFFFFB
        {TV_ERROR, 0x1234567800000064ull, 100, "100"},   // i32 0x64
        {TV_ERROR, 0x12345678FFFFFFFBull, -5, "-5"},     // i32 0xFFFFFFFB
        {TV_INT, 0x1234567800000007ull, 7, "7"},         // i32 7
        {TV_HRESULT, 0x0000000080004005ull, static_cast<int>(0x80004005u), "-2147467259"},  // i32, 2^32 - 0x80004005 = 2147467259
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        tVariant v{};
        v.type = static_cast<uint16_t>(r.type);
        v.value.u64 = r.bits;
        const PVariant got = player::var2var(&v);
        EXPECT_EQ(got.type(), PVariant::vtInt);
        EXPECT_EQ(got.toInt(), r.expected);
        EXPECT_EQ(got.toStdString(), r.text);
    }
}

// A value written by make_variant into a host value that held something wider comes
// back as it went (make_variant writes only the bytes of its width).
TEST(Var2Var, NarrowRoundTripOverStaleBytes)
{
    struct {
        PVariant value;
        int expected;  // the value itself
    } rows[] = {
        {PVariant(short(-5)), -5},
        {PVariant('x'), 120},  // ASCII x
        {PVariant(static_cast<unsigned short>(65531)), -5},  // travels under the signed code 2: 65531 - 65536
        {PVariant(static_cast<unsigned char>(200)), -56},    // travels under the signed code 13: 200 - 256
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        tVariant host{};
        // With 'x' just the low byte changes, to 0x78. Read at 32 bits the area would be
        // 0xFFFFFF78, which is -136 and not 120.
        host.value.u64 = ~0ull;  // a previous 64-bit value
        ASSERT_TRUE(player::make_variant(&host, r.value, nullptr));
        EXPECT_EQ(player::var2var(&host).toInt(), r.expected);
    }
}

TEST(MakeVariant, RoundTrip)
{
    // Must stay alive while var2var reads `host`, whose text and byte pointers lead into blocks
    // from this object.
    GarbageMemory memory;
    PVariant values[] = {PVariant(42), PVariant(true), PVariant(PString("\xD0\xA0")), PVariant(2.5),
                         PVariant(PByteArray("bin"))};
    for (const PVariant& value : values) {
        SCOPED_TRACE(value.type());
        tVariant host{};
        ASSERT_TRUE(player::make_variant(&host, value, &memory));
        PVariant back = player::var2var(&host);
        // Texts are compared and not type codes, so a value may come back as a different kind as
        // long as it reads the same.
        EXPECT_EQ(back.toStdString(), value.toStdString());
    }
}
