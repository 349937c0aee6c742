// Conversions between script values and the add-in's values, and script arrays.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PageHarness.h"
#include "Values.h"

using iehost::platformFromVariant;
using iehost::variantFromPlatform;
using iehost_test::CountingMemory;
using iehost_test::ScriptArray;

namespace {

// Both directions share this prefix: a script text that begins with the whole of it is read as
// Base64 data, and binary data goes back to script behind it. The cases below use kMarker + 1 to
// drop one leading character and show that a partial match stays text.
const char16_t kMarker[] = u"6B765706-BAA6-4262-9A0D-985DB1774C92";

// SysAllocStringLen copies the given number of units, so an empty text becomes a zero-length BSTR
// and not a null one. The caller owns the result and has to end it with VariantClear.
VARIANT textVariant(const std::u16string& text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

// TV_EMPTY is 0, so a value that a conversion leaves alone compares as empty. Without the memset
// its type and union would be indeterminate, and the "stays empty" rows would prove nothing.
tVariant zeroed()
{
    tVariant t;
    std::memset(&t, 0, sizeof t);
    return t;
}

// The length comes from the BSTR itself, so a zero unit inside the text would not cut it short.
// The union is read without a look at vt, so v must already hold a VT_BSTR.
std::u16string bstrText(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

} // namespace

TEST(IeValues, ScriptToAddInTable)
{
    // The integer column is 64 bits wide because the VT_I8 row needs more than 32; the other rows
    // are narrowed to the width of their own union member.
    struct Case {
        VARTYPE vt;
        int64_t integer;
        double real;
        uint16_t expectType;
        int32_t expectInteger;
        const char* source;
    } cases[] = {
        {VT_EMPTY, 0, 0, TV_NULL, 0, "an empty script value is the null value, not the empty one"},
        {VT_I4, 5, 0, TV_I4, 5, "script number 5"},
        {VT_I2, -1, 0, TV_I4, -1, "a 16-bit -1 keeps its sign (hand computation)"},
        {VT_UI2, 0xFFFF, 0, TV_I4, 65535, "unsigned 16-bit 0xFFFF is 65535"},
        {VT_UI1, 200, 0, TV_I4, 200, "unsigned 8-bit"},
        {VT_I8, 0x100000005LL, 0, TV_I4, 5, "64-bit: its low 32 bits, 0x100000005 & 0xFFFFFFFF = 5"},
        {VT_R8, 0, 2.5, TV_R8, 0, "script number 2.5"},
        {VT_R4, 0, 1.5, TV_R8, 0, "a float is widened; 1.5 is exact in both"},
        {VT_BOOL, VARIANT_TRUE, 0, TV_BOOL, 0, "boolean true"},
        {24, 0, 0, TV_EMPTY, 0, "VT_VOID is the empty value"},
        {VT_ERROR, 5, 0, TV_EMPTY, 0, "what has no counterpart stays empty"},
        {VT_NULL, 0, 0, TV_EMPTY, 0, "VT_NULL stays empty"},
    };
    CountingMemory memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        // Only the member that vt names is filled. The VT_I2 row stores -1 as the 16 bits 0xFFFF,
        // and the expected -1 comes out only if the converter reads them as signed; the VT_UI2 row
        // holds the same bits and must give 65535.
        if (c.vt == VT_R8)
            v.dblVal = c.real;
        else if (c.vt == VT_R4)
            v.fltVal = static_cast<float>(c.real);
        else if (c.vt == VT_I8)
            v.llVal = c.integer;
        else if (c.vt == VT_I2)
            v.iVal = static_cast<SHORT>(c.integer);
        else if (c.vt == VT_UI2)
            v.uiVal = static_cast<uint16_t>(c.integer);
        else if (c.vt == VT_UI1)
            v.bVal = static_cast<uint8_t>(c.integer);
        else if (c.vt == VT_BOOL)
            v.boolVal = static_cast<VARIANT_BOOL>(c.integer);
        else
            v.lVal = static_cast<LONG>(c.integer);
        // A new zeroed value for each row keeps the result of one row from passing as the result
        // of the next.
        tVariant t = zeroed();
        platformFromVariant(&v, t, &memory);
        EXPECT_EQ(t.type, c.expectType);
        // The members of t.value share storage, so a payload is compared only under the type that
        // makes it meaningful.
        if (c.expectType == TV_I4) {
            EXPECT_EQ(t.value.i32, c.expectInteger);
        }
        if (c.expectType == TV_R8) {
            EXPECT_EQ(t.value.r8, c.real);
        }
        if (c.expectType == TV_BOOL) {
            EXPECT_TRUE(t.value.b);
        }
    }
    // Numbers, booleans and empty values fit inside the tVariant, so none of the rows may leave a
    // block taken from the memory manager.
    EXPECT_EQ(memory.live, 0);
}

TEST(IeValues, TextsAndBinary)
{
    // The expected bytes are built with an explicit length of 3 because the first byte is 0; from
    // the literal alone the string would end there and be empty.
    struct Case {
        std::u16string text;
        uint16_t expectType;
        std::string expectBytes;
        const char* source;
    } cases[] = {
        {std::u16string(kMarker) + u"AAEC", TV_BLOB, std::string("\0\1\2", 3), "Base64 of 0,1,2 is AAEC (hand)"},
        {std::u16string(kMarker) + u"AA\r\nEC", TV_BLOB, std::string("\0\1\2", 3), "CR and LF are skipped"},
        {std::u16string(kMarker + 1) + u"AAEC", TV_PWSTR, "", "without its first character it is text"},
        {std::u16string(kMarker), TV_BLOB, "", "the bare marker is binary data of length 0 here"},
        {std::u16string(kMarker) + u"!!", TV_BLOB, "", "a rest that does not decode gives no bytes"},
        {u"\u041F\u0440\u0438", TV_PWSTR, "", "Russian text stays UTF-16"},
        {u"", TV_PWSTR, "", "the empty text"},
    };
    CountingMemory memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        VARIANT v = textVariant(c.text);
        tVariant t = zeroed();
        platformFromVariant(&v, t, &memory);
        // A wrong type has to stop the test here, since the branches below read a pointer and a
        // length from the union member that belongs to the type.
        ASSERT_EQ(t.type, c.expectType);
        if (t.type == TV_BLOB) {
            // Data of length 0 may come with a null pointer as far as this row is concerned, so an
            // empty literal stands in for it when the string is built.
            EXPECT_EQ(std::string(t.value.blob.ptr ? t.value.blob.ptr : "", t.value.blob.len), c.expectBytes);
        } else {
            // The length of a wide text counts UTF-16 units, not bytes: the three Russian letters
            // have length 3. The terminating zero is not counted, yet it must be there, as the
            // next check shows.
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(t.value.wstr.ptr), t.value.wstr.len), c.text);
            EXPECT_EQ(t.value.wstr.ptr[t.value.wstr.len], 0);
        }
        // Back to script: a text as it was, binary data as the marker and its Base64.
        VARIANT back;
        VariantInit(&back);
        // This conversion consumes its source: it releases the block that t holds and leaves t
        // empty. That is why the test has no release call of its own and can still expect no live
        // blocks at the end of the row.
        variantFromPlatform(t, &back, &memory);
        EXPECT_EQ(t.type, TV_EMPTY);
        ASSERT_EQ(back.vt, VT_BSTR);
        // Binary rows are not compared with their input, because the input cannot always be
        // rebuilt: "!!" decodes to no bytes, so nothing of it is left to write back.
        if (c.expectType == TV_PWSTR) {
            EXPECT_EQ(bstrText(back), c.text);
        }
        // BSTRs belong to the system allocator and are not seen by CountingMemory, so they are
        // cleared separately from the count below.
        VariantClear(&back);
        VariantClear(&v);
        EXPECT_EQ(memory.live, 0);
    }
    // An add-in's binary answer of 0, 1, 2 reaches script as the marker followed by "AAEC".
    tVariant blob = zeroed();
    void* block = nullptr;
    // The block must come from the same manager that is passed to the conversion, because the
    // conversion gives it back there.
    ASSERT_TRUE(memory.AllocMemory(&block, 3));
    std::memcpy(block, "\0\1\2", 3);
    blob.type = TV_BLOB;
    blob.value.blob.ptr = static_cast<char*>(block);
    blob.value.blob.len = 3;
    VARIANT out;
    VariantInit(&out);
    variantFromPlatform(blob, &out, &memory);
    EXPECT_EQ(bstrText(out), std::u16string(kMarker) + u"AAEC");
    EXPECT_EQ(memory.live, 0);
    VariantClear(&out);
    // A narrow text is read from the thread's code page (UTF-8 here).
    tVariant narrow = zeroed();
    // Seven bytes hold three letters of two bytes each and the closing zero, while len is 6 and
    // leaves the zero out. The first pair, D0 9F, gives 0x10 * 64 + 0x1F = 0x41F, the first
    // expected letter.
    ASSERT_TRUE(memory.AllocMemory(&block, 7));
    std::memcpy(block, "\xD0\x9F\xD1\x80\xD0\xB8", 7);
    narrow.type = TV_PSTR;
    narrow.value.str.ptr = static_cast<char*>(block);
    narrow.value.str.len = 6;
    variantFromPlatform(narrow, &out, &memory);
    EXPECT_EQ(bstrText(out), u"\u041F\u0440\u0438");
    EXPECT_EQ(memory.live, 0);
    VariantClear(&out);
}

TEST(IeValues, DatesBothWays)
{
    // 31 December 2023 23:59:58: spreadsheet serial 45291 plus 86398/86400 of a day; a Sunday,
    // day 365 of the year counted from 1.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    // The whole part counts days and the fraction is the time of day: 23 * 3600 + 59 * 60 + 58 =
    // 86398 seconds.
    v.date = 45291.0 + 86398.0 / 86400.0;
    CountingMemory memory;
    tVariant t = zeroed();
    platformFromVariant(&v, t, &memory);
    ASSERT_EQ(t.type, TV_TM);
    // This is a reference into t, not a copy, so these checks have to come before t is converted
    // again further down.
    const struct tm& c = t.value.tmVal;
    // Calendar fields have their own bases: years count from 1900, so 2023 is 123, while months
    // and days of the year count from 0, so December is 11 and day 365 is 364.
    EXPECT_EQ(c.tm_year, 123);
    EXPECT_EQ(c.tm_mon, 11);
    EXPECT_EQ(c.tm_mday, 31);
    EXPECT_EQ(c.tm_hour, 23);
    EXPECT_EQ(c.tm_min, 59);
    EXPECT_EQ(c.tm_sec, 58);
    EXPECT_EQ(c.tm_wday, 0);
    EXPECT_EQ(c.tm_yday, 364);
    VARIANT back;
    VariantInit(&back);
    variantFromPlatform(t, &back, &memory);
    ASSERT_EQ(back.vt, VT_DATE);
    // The fraction has no exact binary form, hence the tolerance. 1e-9 of a day is about 0.09
    // milliseconds, so an error of a single second would still be caught.
    EXPECT_NEAR(back.date, v.date, 1e-9);

    // A date out of range: every field -1, the month -2.
    v.date = 1e9;
    // An automation date ends with the year 9999, at serial 2958465, so 1e9 cannot be a calendar
    // day. The type is still a calendar time; only its fields show the failure.
    platformFromVariant(&v, t, &memory);
    EXPECT_EQ(t.value.tmVal.tm_year, -1);
    EXPECT_EQ(t.value.tmVal.tm_mon, -2);
    EXPECT_EQ(t.value.tmVal.tm_yday, -1);
    // All nine fields of the calendar time, the daylight flag among them.
    const struct {
        int value;
        int expected;
        const char* field;
    } fields[] = {
        {t.value.tmVal.tm_sec, -1, "tm_sec"},   {t.value.tmVal.tm_min, -1, "tm_min"},
        {t.value.tmVal.tm_hour, -1, "tm_hour"}, {t.value.tmVal.tm_mday, -1, "tm_mday"},
        {t.value.tmVal.tm_mon, -2, "tm_mon"},   {t.value.tmVal.tm_year, -1, "tm_year"},
        {t.value.tmVal.tm_wday, -1, "tm_wday"}, {t.value.tmVal.tm_yday, -1, "tm_yday"},
        {t.value.tmVal.tm_isdst, -1, "tm_isdst"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.value, f.expected) << f.field;
    // ... and a calendar time that does not convert reaches script as date 0.
    variantFromPlatform(t, &back, &memory);
    EXPECT_EQ(back.vt, VT_DATE);
    EXPECT_EQ(back.date, 0.0);
}

TEST(IeValues, AddInToScriptTable)
{
    struct Case {
        uint16_t type;
        uint32_t bits;
        VARTYPE expectVt;
        int32_t expectInteger;
        const char* source;
    } cases[] = {
        {TV_UI2, 0xFFFF, VT_I4, 65535, "a 16-bit 0xFFFF reaches script as 65535"},
        {TV_I2, 0xFFFF, VT_I4, -1, "a signed 16-bit 0xFFFF is -1 (two's complement)"},
        {TV_UI4, 0x80000000u, VT_I4, INT32_MIN, "an unsigned value above 2147483647 turns negative"},
        {TV_I8, 7, VT_EMPTY, 0, "a 64-bit integer reaches script as an empty value"},
        {TV_INT, 7, VT_EMPTY, 0, "a plain integer likewise"},
        {TV_EMPTY, 0, VT_EMPTY, 0, "empty"},
        {TV_NULL, 0, VT_NULL, 0, "null"},
        {TV_BOOL, 1, VT_BOOL, VARIANT_TRUE, "boolean true"},
    };
    CountingMemory memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        tVariant t = zeroed();
        t.type = c.type;
        if (c.type == TV_BOOL)
            t.value.b = true;
        else if (c.type == TV_UI2 || c.type == TV_I2)
            t.value.u16 = static_cast<uint16_t>(c.bits);
        else
            t.value.u32 = c.bits;
        VARIANT v;
        VariantInit(&v);
        // The target starts with a type that is not empty, so the rows that expect VT_EMPTY pass
        // only if the conversion really writes the type.
        v.vt = VT_I4;
        variantFromPlatform(t, &v, &memory);
        EXPECT_EQ(v.vt, c.expectVt);
        if (c.expectVt == VT_I4) {
            EXPECT_EQ(v.lVal, c.expectInteger);
        }
        if (c.expectVt == VT_BOOL) {
            EXPECT_EQ(v.boolVal, VARIANT_TRUE);
        }
    }
    // The float has its own check because the table carries only integer expectations. 1.5 is
    // exact in both widths, so plain equality is enough.
    tVariant f = zeroed();
    f.type = TV_R4;
    f.value.r4 = 1.5f;
    VARIANT v;
    VariantInit(&v);
    variantFromPlatform(f, &v, &memory);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 1.5);
}

TEST(IeValues, ScriptArrays)
{
    auto* array = new ScriptArray;
    EXPECT_EQ(iehost::jsArrayLength(array), 0);
    array->pushInt(10);
    array->pushText(u"b");
    EXPECT_EQ(iehost::jsArrayLength(array), 2);
    IDispatchEx* ex = nullptr;
    // QueryInterface adds a reference that ex->Release gives back later; the array itself lives
    // until the last Release of the test.
    ASSERT_EQ(array->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex)), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(iehost::jsArrayGet(ex, 1, &v));
    EXPECT_EQ(bstrText(v), u"b");
    VariantClear(&v);
    // A missing index is reported through the return value. The array has length 2 here, so index
    // 5 does not exist.
    EXPECT_FALSE(iehost::jsArrayGet(ex, 5, &v));
    // Writing a missing member creates it and the length grows; the value is cleared.
    v = textVariant(u"new");
    // Writing index 3 into an array of length 2 makes the length 3 + 1 = 4, and index 2 is left as
    // a gap. The put takes over the text, so v needs no VariantClear afterwards.
    ASSERT_TRUE(iehost::jsArrayPut(ex, 3, &v));
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(iehost::jsArrayLength(array), 4);
    EXPECT_EQ(bstrText(*array->at(3)), u"new");
    ex->Release();
    EXPECT_EQ(iehost::jsArrayLength(nullptr), 0);
    array->Release();
}

TEST(IeValues, EmptyBinaryTakesItsBlockFromTheManager)
{
    // The bare marker is binary data of length 0; its (empty) block still comes from the
    // add-in's memory manager, as every decoded byte count does.
    CountingMemory memory;
    VARIANT v = textVariant(std::u16string(kMarker));
    tVariant t = zeroed();
    platformFromVariant(&v, t, &memory);
    ASSERT_EQ(t.type, TV_BLOB);
    EXPECT_EQ(t.value.blob.len, 0u);
    // A length of 0 alone does not tell whether a block exists, so the pointer and the live count
    // are checked too. The holder must release even this empty value, or the block leaks.
    EXPECT_NE(t.value.blob.ptr, nullptr);
    EXPECT_EQ(memory.live, 1);
    iehost::releasePlatformValue(t, &memory);
    EXPECT_EQ(memory.live, 0);
    VariantClear(&v);
}

TEST(IeValues, NamesForJsonAreUtf8)
{
    struct Case {
        std::u16string text;
        std::string expected;
        const char* source;
    } cases[] = {
        {u"Sum", "Sum", "ASCII as it is"},
        {u"\u0421\u0443\u043C\u043C\u0430", "\xD0\xA1\xD1\x83\xD0\xBC\xD0\xBC\xD0\xB0", "Cyrillic: two bytes each (UTF-8)"},
        {u"\U0001F600", "\xF0\x9F\x98\x80", "a pair outside the basic plane: four bytes (UTF-8)"},
        {std::u16string(1, u'\xD800') + u"x", "\xEF\xBF\xBDx",
         "an unpaired surrogate: U+FFFD, as WideCharToMultiByte with CP_UTF8 writes it"},
        {u"", "", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(iehost::toUtf8(c.text), c.expected);
    }
}
