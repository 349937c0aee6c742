// Values between the page and a native add-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "PageHarness.h"
#include "ValueConversion.h"

using namespace harness;
using namespace quillfox;

namespace {

// Counts the blocks and their sizes; zeroed blocks as the adapter gives them.
class RecordingMemory final : public IMemoryManager {
public:
    // Runs when the test's Fixture goes out of scope, so a test fails if a block was not given
    // back, even where its body makes no such check.
    ~RecordingMemory() override { EXPECT_TRUE(live.empty()) << live.size() << " blocks left"; }
    bool AllocMemory(void** block, unsigned long size) override
    {
        if (!block)
            return false;
        *block = std::calloc(size ? size : 1, 1);
        // Keyed by address, with the size as requested. A request for 0 bytes gets a one-byte
        // block, so it still has an address to track, but is recorded as 0.
        live[*block] = size;
        lastSize = size;
        return *block != nullptr;
    }
    // Takes the address of the caller's pointer and sets it to null, so a second release through
    // the same pointer returns early instead of freeing twice.
    void FreeMemory(void** block) override
    {
        if (!block || !*block)
            return;
        ++frees;
        live.erase(*block);
        std::free(*block);
        *block = nullptr;
    }
    std::map<void*, unsigned long> live;
    unsigned long lastSize = 0;
    int frees = 0;
};

// pageToAddIn releases a target's old storage before it writes, so a target must not start with
// arbitrary bytes. An all-zero value owns no storage and reads as TV_EMPTY, which the tests use to
// see that nothing was written.
tVariant zeroed()
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    return v;
}

// Uses the stored length and not the terminator, so a wrong length shows up as a wrong text.
// Another type gives an empty string, so a comparison with a non-empty text checks the type as
// well.
std::u16string wideValue(const tVariant& v)
{
    return v.type == TV_PWSTR ? std::u16string(reinterpret_cast<const char16_t*>(v.value.wstr.ptr), v.value.wstr.len)
                              : std::u16string();
}

struct Fixture {
    Fixture() : browser(componentFolder(std::string()) + "/libQuillfox.so") {}
    Browser browser;
    RecordingMemory memory;
};

} // namespace

// Page values to add-in values (type codes of both sides; values by hand).
TEST(QuillfoxConversion, PageToAddIn)
{
    Fixture f;
    // The integer rows arrive as TV_I4 and float as TV_R8; 1.5 has an exact binary form, so
    // equality holds. Void becomes TV_EMPTY and empty becomes TV_NULL, while AddInToPage expects
    // these back as VTYPE_EMPTY and VTYPE_VOID: the two change places over a round trip.
    const struct {
        const char* what;
        std::function<void(nsIWritableVariant*)> set;
        uint16_t type;
        // The loop calls this without a null test, so a row with nothing to check needs a function
        // that answers true.
        std::function<bool(const tVariant&)> holds;
    } rows[] = {
        {"int32 7", [](nsIWritableVariant* v) { v->SetAsInt32(7); }, TV_I4,
         [](const tVariant& t) { return t.value.i32 == 7; }},
        {"double 3.9", [](nsIWritableVariant* v) { v->SetAsDouble(3.9); }, TV_R8,
         [](const tVariant& t) { return t.value.r8 == 3.9; }},
        {"int64 -5", [](nsIWritableVariant* v) { v->SetAsInt64(-5); }, TV_I4,
         [](const tVariant& t) { return t.value.i32 == -5; }},
        {"uint8 200", [](nsIWritableVariant* v) { v->SetAsUint8(200); }, TV_I4,
         [](const tVariant& t) { return t.value.i32 == 200; }},
        {"float 1.5", [](nsIWritableVariant* v) { v->SetAsFloat(1.5f); }, TV_R8,
         [](const tVariant& t) { return t.value.r8 == 1.5; }},
        {"bool true", [](nsIWritableVariant* v) { v->SetAsBool(PR_TRUE); }, TV_BOOL,
         [](const tVariant& t) { return t.value.b; }},
        {"void", [](nsIWritableVariant* v) { v->SetAsVoid(); }, TV_EMPTY, [](const tVariant&) { return true; }},
        {"empty", [](nsIWritableVariant* v) { v->SetAsEmpty(); }, TV_NULL, [](const tVariant&) { return true; }},
        {"8-bit text as UTF-8", [](nsIWritableVariant* v) { v->SetAsString("\xD0\xAF-1"); }, TV_PWSTR,
         [](const tVariant& t) { return wideValue(t) == u"Я-1"; }},
        {"wide text", [](nsIWritableVariant* v) { v->SetAsWString(u"Сканер"); }, TV_PWSTR,
         [](const tVariant& t) { return wideValue(t) == u"Сканер"; }},
        {"wide text with size", [](nsIWritableVariant* v) { v->SetAsWStringWithSize(3, u"abcdef"); }, TV_PWSTR,
         [](const tVariant& t) { return wideValue(t) == u"abc"; }},
        {"A-string", [](nsIWritableVariant* v) { v->SetAsAString(nsString(u"Ёлка")); }, TV_PWSTR,
         [](const tVariant& t) { return wideValue(t) == u"Ёлка"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ptr<nsIWritableVariant> page = newVariant();
        row.set(page.get());
        tVariant v = zeroed();
        pageToAddIn(page.get(), v, f.memory);
        EXPECT_EQ(v.type, row.type);
        EXPECT_TRUE(row.holds(v));
        releaseAddInValue(v, f.memory);
    }
}

// Five characters take a block of (5 + 1) * 2 = 12 bytes and a length of 5.
TEST(QuillfoxConversion, WideTextBlock)
{
    Fixture f;
    Ptr<nsIWritableVariant> page = newVariant();
    page->SetAsWString(u"12345");
    tVariant v = zeroed();
    pageToAddIn(page.get(), v, f.memory);
    EXPECT_EQ(f.memory.lastSize, 12u);
    // The length counts characters without the terminating zero, while the block has room for it:
    // ptr[5] is that sixth unit.
    EXPECT_EQ(v.value.wstr.len, 5u);
    EXPECT_EQ(v.value.wstr.ptr[5], 0);
    releaseAddInValue(v, f.memory);
}

// Types without an add-in form leave the target as it was, storage included; a value that
// replaces a text releases the old text.
TEST(QuillfoxConversion, UnconvertibleLeavesTheTarget)
{
    Fixture f;
    Ptr<nsIWritableVariant> text = newVariant();
    text->SetAsWString(u"keep");
    tVariant v = zeroed();
    pageToAddIn(text.get(), v, f.memory);
    const nsID id = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const struct {
        const char* what;
        std::function<void(nsIWritableVariant*)> set;
    } rows[] = {
        {"identifier", [&](nsIWritableVariant* p) { p->SetAsID(id); }},
        {"UTF-8 string", [](nsIWritableVariant* p) { p->SetAsAUTF8String(nsCString()); }},
        {"array", [](nsIWritableVariant* p) { int32_t a[1] = {1}; p->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 1, a); }},
        {"an object that is no Date", [](nsIWritableVariant* p) { p->SetAsISupports(newListener().get()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ptr<nsIWritableVariant> page = newVariant();
        row.set(page.get());
        pageToAddIn(page.get(), v, f.memory);
        EXPECT_EQ(wideValue(v), u"keep");
    }
    Ptr<nsIWritableVariant> number = newVariant();
    number->SetAsInt32(1);
    // A convertible value frees the "keep" block before the number is written, so v owns nothing
    // afterwards and needs no releaseAddInValue.
    pageToAddIn(number.get(), v, f.memory);
    EXPECT_EQ(v.type, TV_I4);
    EXPECT_TRUE(f.memory.live.empty());
}

// A script Date: calendar time with months from 0 and years since 1900 (ECMAScript's Date
// counts months from 0; struct tm counts years from 1900). A variant inside a variant is
// converted in its place.
TEST(QuillfoxConversion, ScriptDateAndNestedVariant)
{
    Fixture f;
    JSContext* cx = JS_NewContext();
    // 24 December 2025 was a Wednesday (weekday 3).
    JSObject* date = JS_NewDateObject(cx, 2025, 11, 24, 18, 30, 5);
    Ptr<nsIXPConnectJSObjectHolder> holder = Ptr<nsIXPConnectJSObjectHolder>::adopt(XPC_NewJSObjectHolder(date));
    Ptr<nsIWritableVariant> page = newVariant();
    page->SetAsInterface(NS_GET_IID(nsIXPConnectJSObjectHolder), holder.get());

    tVariant v = zeroed();
    pageToAddIn(page.get(), v, f.memory);
    EXPECT_EQ(v.type, TV_EMPTY) << "outside a native call there is no script context";

    // Makes cx the context of the current native call, through which the conversion can read the
    // Date: the page variant that gave nothing above now gives TV_TM. This is state outside the
    // test and is reset further down.
    XPC_SetCurrentNativeCallContext(cx);
    pageToAddIn(page.get(), v, f.memory);
    ASSERT_EQ(v.type, TV_TM);
    // 2025 - 1900 = 125. The month 11 given to JS_NewDateObject passes through unchanged, as both
    // sides count from 0.
    EXPECT_EQ(v.value.tmVal.tm_year, 125);
    EXPECT_EQ(v.value.tmVal.tm_mon, 11);
    EXPECT_EQ(v.value.tmVal.tm_mday, 24);
    EXPECT_EQ(v.value.tmVal.tm_hour, 18);
    EXPECT_EQ(v.value.tmVal.tm_min, 30);
    EXPECT_EQ(v.value.tmVal.tm_sec, 5);
    EXPECT_EQ(v.value.tmVal.tm_wday, 3);
    // 24 December 2025 is day 357 of its year counted from 0, but the conversion does not fill in
    // this field, so it stays zero.
    EXPECT_EQ(v.value.tmVal.tm_yday, 0);

    // A Date whose getHours fails keeps that field as it was (zero).
    JS_DefineFunction(cx, date, "getHours", [](JSContext*, JSObject*, uintN, jsval*, jsval*) { return JS_FALSE; });
    // Zeroed again, because the earlier conversion left 18 in the hour and the check below expects
    // the untouched field to be 0. The calendar fields lie inside the tVariant itself, so
    // overwriting it loses no block.
    v = zeroed();
    pageToAddIn(page.get(), v, f.memory);
    EXPECT_EQ(v.value.tmVal.tm_hour, 0);
    EXPECT_EQ(v.value.tmVal.tm_min, 30);

    // An object of another class is no date.
    JSClass other = {"Object", 0};
    Ptr<nsIXPConnectJSObjectHolder> plain =
        Ptr<nsIXPConnectJSObjectHolder>::adopt(XPC_NewJSObjectHolder(JS_NewObject(cx, &other)));
    Ptr<nsIWritableVariant> notDate = newVariant();
    notDate->SetAsISupports(plain.get());
    v = zeroed();
    pageToAddIn(notDate.get(), v, f.memory);
    EXPECT_EQ(v.type, TV_EMPTY);
    // Reset before cx is destroyed at the end, so that no later conversion finds a context that is
    // gone. The nested variants below convert without one.
    XPC_SetCurrentNativeCallContext(nullptr);

    Ptr<nsIWritableVariant> inner = newVariant();
    inner->SetAsInt32(12);
    Ptr<nsIWritableVariant> outer = newVariant();
    outer->SetAsISupports(inner.get());
    // outer holds inner as an object, and the target gets the type and value of inner, as if inner
    // had been passed itself.
    pageToAddIn(outer.get(), v, f.memory);
    EXPECT_EQ(v.type, TV_I4);
    EXPECT_EQ(v.value.i32, 12);
    // A variant that holds itself is not followed for ever.
    Ptr<nsIWritableVariant> loop = newVariant();
    // The variant now holds a reference to itself, so its count could not reach zero without the
    // SetAsEmpty below.
    loop->SetAsISupports(loop.get());
    // v still holds 12 from the nested case, and the endless chain leaves it alone, like a value
    // without an add-in form.
    pageToAddIn(loop.get(), v, f.memory);
    EXPECT_EQ(v.value.i32, 12);
    loop->SetAsEmpty();  // breaks the cycle
    JS_DestroyContext(cx);
}

// Add-in values to page values.
TEST(QuillfoxConversion, AddInToPage)
{
    Fixture f;
    // Smaller integers widen to VTYPE_INT32, while the unsigned 32-bit row keeps a type of its
    // own, since 4000000000 is above 2147483647, the largest int32. Float widens to double. A type
    // without a page form still gives a variant, an empty one.
    const struct {
        const char* what;
        std::function<void(tVariant&, IMemoryManager&)> set;
        PRUint16 pageType;
        std::function<bool(nsIVariant*)> holds;
    } rows[] = {
        {"empty", [](tVariant& t, IMemoryManager&) { t.type = TV_EMPTY; }, nsIDataType::VTYPE_EMPTY, nullptr},
        {"null", [](tVariant& t, IMemoryManager&) { t.type = TV_NULL; }, nsIDataType::VTYPE_VOID, nullptr},
        {"int16 -3", [](tVariant& t, IMemoryManager&) { t.type = TV_I2; t.value.i16 = -3; }, nsIDataType::VTYPE_INT32,
         [](nsIVariant* p) { int32_t x = 0; p->GetAsInt32(&x); return x == -3; }},
        {"int8 -100", [](tVariant& t, IMemoryManager&) { t.type = TV_I1; t.value.i8 = -100; }, nsIDataType::VTYPE_INT32,
         [](nsIVariant* p) { int32_t x = 0; p->GetAsInt32(&x); return x == -100; }},
        {"uint8 250", [](tVariant& t, IMemoryManager&) { t.type = TV_UI1; t.value.u8 = 250; }, nsIDataType::VTYPE_INT32,
         [](nsIVariant* p) { int32_t x = 0; p->GetAsInt32(&x); return x == 250; }},
        {"uint32 4000000000", [](tVariant& t, IMemoryManager&) { t.type = TV_UI4; t.value.u32 = 4000000000u; },
         nsIDataType::VTYPE_UINT32,
         [](nsIVariant* p) { uint32_t x = 0; p->GetAsUint32(&x); return x == 4000000000u; }},
        {"float 2.5", [](tVariant& t, IMemoryManager&) { t.type = TV_R4; t.value.r4 = 2.5f; }, nsIDataType::VTYPE_DOUBLE,
         [](nsIVariant* p) { double x = 0; p->GetAsDouble(&x); return x == 2.5; }},
        {"bool", [](tVariant& t, IMemoryManager&) { t.type = TV_BOOL; t.value.b = true; }, nsIDataType::VTYPE_BOOL,
         [](nsIVariant* p) { PRBool x = 0; p->GetAsBool(&x); return x != 0; }},
        {"bool byte 255 (any non-zero byte is true)", [](tVariant& t, IMemoryManager&) { t.type = TV_BOOL; t.value.u8 = 255; },
         nsIDataType::VTYPE_BOOL, [](nsIVariant* p) { PRBool x = 0; p->GetAsBool(&x); return x != 0; }},
        {"wide text", [](tVariant& t, IMemoryManager& m) {
             // Eight bytes are three characters of two bytes each and a terminator, which is
             // already zero because the blocks come cleared. The length, 3, counts characters.
             void* b = nullptr; m.AllocMemory(&b, 8); std::memcpy(b, u"Код", 6);
             t.type = TV_PWSTR; t.value.wstr.ptr = static_cast<WCHAR_T*>(b); t.value.wstr.len = 3; },
         nsIDataType::VTYPE_WSTRING_SIZE_IS, [](nsIVariant* p) { return variantText(p) == u"Код"; }},
        {"bytes with a zero", [](tVariant& t, IMemoryManager& m) {
             // The block has no room for a terminator: the length alone marks the end, so the zero
             // in the middle must be carried across as data.
             void* b = nullptr; m.AllocMemory(&b, 3); std::memcpy(b, "a\0b", 3);
             t.type = TV_BLOB; t.value.blob.ptr = static_cast<char*>(b); t.value.blob.len = 3; },
         nsIDataType::VTYPE_STRING_SIZE_IS,
         [](nsIVariant* p) { PRUint32 n = 0; char* s = nullptr; p->GetAsStringWithSize(&n, &s);
             const bool same = n == 3 && std::memcmp(s, "a\0b", 3) == 0; NS_Free(s); return same; }},
        {"64-bit integer: no page form", [](tVariant& t, IMemoryManager&) { t.type = TV_I8; t.value.i64 = 1; },
         nsIDataType::VTYPE_EMPTY, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tVariant v = zeroed();
        row.set(v, f.memory);
        // Read before the conversion, because addInToPage resets the type of a value that owned a
        // block.
        const bool storage = v.type == TV_PWSTR || v.type == TV_BLOB || v.type == TV_PSTR;
        Ptr<nsIWritableVariant> page = addInToPage(v, f.memory);
        ASSERT_TRUE(page);
        PRUint16 type = 0xFFFF;
        page->GetDataType(&type);
        EXPECT_EQ(type, row.pageType);
        if (row.holds) {
            EXPECT_TRUE(row.holds(page.get()));
        }
        if (storage) {
            EXPECT_EQ(v.type, TV_EMPTY) << "text and byte blocks are released and the value emptied";
        }
    }
    EXPECT_TRUE(f.memory.live.empty()) << "the add-in's blocks are released";
}

// Dates to the C library's fixed form; the expected texts are glibc's asctime_r of the
// same instant (gmtime_r of timegm), so the day counts are days since 1970 plus 25569.
TEST(QuillfoxConversion, DatesToTheFixedForm)
{
    Fixture f;
    const struct {
        int year, month, day, hour, minute, second;
    } rows[] = {
        {2023, 12, 25, 12, 30, 0},   // a day in December
        {2024, 2, 29, 23, 59, 59},   // a leap day
        {1900, 3, 1, 0, 0, 0},
        {1899, 12, 29, 6, 0, 0},     // before the day count's epoch
        {2026, 1, 5, 7, 8, 9},       // a single-digit day
    };
    for (const auto& row : rows) {
        struct tm fields {};
        // struct tm counts years from 1900 and months from 0: December 2023 goes in as 123 and 11.
        fields.tm_year = row.year - 1900;
        fields.tm_mon = row.month - 1;
        fields.tm_mday = row.day;
        fields.tm_hour = row.hour;
        fields.tm_min = row.minute;
        fields.tm_sec = row.second;
        // timegm reads the fields as UTC, so the expected text does not depend on the time zone of
        // the machine. gmtime_r then gives the full set of fields, with the weekday that the table
        // lacks.
        const time_t instant = timegm(&fields);
        struct tm broken {};
        gmtime_r(&instant, &broken);
        char expected[64];
        asctime_r(&broken, expected);
        SCOPED_TRACE(expected);

        // floor, not truncation, puts an instant before 1970 on the day it falls in: 29 December
        // 1899 06:00 gives days = -25570 and seconds = 21600.
        const double days = std::floor(static_cast<double>(instant) / 86400.0);
        const double seconds = static_cast<double>(instant) - days * 86400.0;
        // Day counts before the epoch keep the time of day as a positive fraction.
        double dayCount = days + 25569;
        // Before the epoch the time is subtracted: 29 December 1899 06:00 has the whole part
        // -25570 + 25569 = -1, and its quarter day makes that -1.25, not -0.75. From the epoch on
        // it is added: 25 December 2023 12:30 is 45285 + 0.5208.
        dayCount = dayCount < 0 ? dayCount - seconds / 86400.0 : dayCount + seconds / 86400.0;
        tVariant v = zeroed();
        v.type = TV_DATE;
        v.value.date = dayCount;
        Ptr<nsIWritableVariant> page = addInToPage(v, f.memory);
        EXPECT_EQ(utf8(variantText(page.get())), expected);
        // A check that does not rest on asctime_r: the month name follows three letters of weekday
        // and a space, so it starts at position 4.
        if (row.month == 12) {
            EXPECT_EQ(utf8(variantText(page.get())).substr(4, 3), "Dec");
        }
        EXPECT_EQ(utf8(variantText(page.get())).size(), 25u) << "24 characters and a line feed";
        PRUint16 type = 0;
        page->GetDataType(&type);
        EXPECT_EQ(type, nsIDataType::VTYPE_CHAR_STR);

        tVariant tm = zeroed();
        tm.type = TV_TM;
        tm.value.tmVal = broken;
        EXPECT_EQ(utf8(variantText(addInToPage(tm, f.memory).get())), expected);
    }
}

// A date that the 24-character form cannot hold gives an empty page value.
TEST(QuillfoxConversion, DatesOutsideTheFixedForm)
{
    Fixture f;
    // The starting point is 1 January 2000. Each TV_TM row spoils a single field of a copy, so the
    // empty result can be put down to that field.
    struct tm good {};
    good.tm_year = 100;
    good.tm_mday = 1;
    // 8100 + 1900 is the year 10000, one digit too many for the 24 characters. 2958466 is the
    // first day of that year as a day count, so 2958465, 31 December 9999, is the last day with a
    // four-digit year.
    const struct {
        const char* what;
        std::function<void(tVariant&)> set;
    } rows[] = {
        {"year 10000", [&](tVariant& t) { t.type = TV_TM; t.value.tmVal = good; t.value.tmVal.tm_year = 8100; }},
        {"month 12", [&](tVariant& t) { t.type = TV_TM; t.value.tmVal = good; t.value.tmVal.tm_mon = 12; }},
        {"weekday -1", [&](tVariant& t) { t.type = TV_TM; t.value.tmVal = good; t.value.tmVal.tm_wday = -1; }},
        {"hour 24", [&](tVariant& t) { t.type = TV_TM; t.value.tmVal = good; t.value.tmVal.tm_hour = 24; }},
        {"day count NaN", [](tVariant& t) { t.type = TV_DATE; t.value.date = std::nan(""); }},
        {"day count 1e12", [](tVariant& t) { t.type = TV_DATE; t.value.date = 1e12; }},
        {"day count of year 10000", [](tVariant& t) { t.type = TV_DATE; t.value.date = 2958466; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tVariant v = zeroed();
        row.set(v);
        Ptr<nsIWritableVariant> page = addInToPage(v, f.memory);
        PRUint16 type = 0;
        page->GetDataType(&type);
        EXPECT_EQ(type, nsIDataType::VTYPE_EMPTY);
    }
}

// A time of day that rounds up to midnight is the start of the next calendar day, on both
// sides of the day count's epoch (the day is the count's whole part, the time the size of
// its fraction). Expected texts: Python's datetime of the day that begins at that midnight,
// in the C library's fixed form.
TEST(QuillfoxConversion, DayCountRoundingUpToMidnight)
{
    Fixture f;
    // 0.9999999 of a day is 86399.991 seconds, which rounds to 86400 and carries into the next
    // day. For -1.9999999 the whole part is -1, 29 December, and the carry gives 30 December;
    // rounding the count itself to -2 would give 28 December.
    const struct {
        double dayCount;
        const char* expected;
    } rows[] = {
        {0.9999999, "Sun Dec 31 00:00:00 1899\n"},     // 30 Dec 1899 23:59:59.991
        {45000.9999999, "Thu Mar 16 00:00:00 2023\n"}, // 15 Mar 2023 23:59:59.991
        {-0.9999999, "Sun Dec 31 00:00:00 1899\n"},    // 30 Dec 1899 23:59:59.991
        {-1.9999999, "Sat Dec 30 00:00:00 1899\n"},    // 29 Dec 1899 23:59:59.991
        {-3.99999999, "Thu Dec 28 00:00:00 1899\n"},   // 27 Dec 1899 23:59:59.999
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dayCount);
        tVariant v = zeroed();
        v.type = TV_DATE;
        v.value.date = row.dayCount;
        EXPECT_EQ(utf8(variantText(addInToPage(v, f.memory).get())), row.expected);
    }
}

// Method arguments: what reaches the add-in and the count passed.
TEST(QuillfoxConversion, MethodArguments)
{
    Fixture f;
    int32_t three[3] = {1, 2, 3};
    double reals[2] = {0.5, -2};
    const char* narrow[2] = {"a", "\xD0\xB1"};
    const PRUnichar* wideItems[1] = {u"ш"};
    // A variant held by a variant is converted in ScriptDateAndNestedVariant, but as an array
    // element it is not: the row that uses this one expects two TV_EMPTY values.
    Ptr<nsIWritableVariant> inner = newVariant();
    inner->SetAsInt32(5);
    nsISupports* objects[1] = {inner.get()};
    // For an array the count is the larger of its length and the declared number: three given for
    // one declared pass 3, and two given for three declared pass 3 with TV_EMPTY at the end. For a
    // single value the count is the declared number, even 0, though the value is still converted.
    const struct {
        const char* what;
        std::function<void(nsIWritableVariant*)> set;
        long declared;
        long count;
        // The types of all elements in values, which can outnumber count: the last row holds one
        // value and passes 0.
        std::vector<uint16_t> types;
    } rows[] = {
        {"three numbers for one declared", [&](nsIWritableVariant* p) { p->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 3, three); },
         1, 3, {TV_I4, TV_I4, TV_I4}},
        {"fewer than declared", [&](nsIWritableVariant* p) { p->SetAsArray(nsIDataType::VTYPE_DOUBLE, nullptr, 2, reals); },
         3, 3, {TV_R8, TV_R8, TV_EMPTY}},
        {"8-bit texts", [&](nsIWritableVariant* p) { p->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, 2, narrow); },
         2, 2, {TV_PWSTR, TV_PWSTR}},
        {"wide texts", [&](nsIWritableVariant* p) { p->SetAsArray(nsIDataType::VTYPE_WCHAR_STR, nullptr, 1, wideItems); },
         1, 1, {TV_PWSTR}},
        {"elements of another type stop the conversion",
         [&](nsIWritableVariant* p) { p->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &nsIVariant::kIID, 1, objects); },
         2, 2, {TV_EMPTY, TV_EMPTY}},
        {"an empty array", [](nsIWritableVariant* p) { p->SetAsEmptyArray(); }, 2, 2, {TV_EMPTY, TV_EMPTY}},
        {"one value for two declared", [](nsIWritableVariant* p) { p->SetAsInt32(9); }, 2, 2, {TV_I4, TV_EMPTY}},
        {"one value for none declared", [](nsIWritableVariant* p) { p->SetAsInt32(9); }, 0, 0, {TV_I4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ptr<nsIWritableVariant> page = newVariant();
        row.set(page.get());
        AddInArguments args = pageToAddInArguments(page.get(), row.declared, f.memory);
        EXPECT_EQ(args.count, row.count);
        std::vector<uint16_t> types;
        for (const tVariant& v : args.values)
            types.push_back(v.type);
        EXPECT_EQ(types, row.types);
        if (std::string(row.what) == "8-bit texts") {
            // The texts must be read before releaseAddInArguments frees their blocks. The second
            // shows that 8-bit array elements are decoded as UTF-8: two bytes become one
            // character.
            EXPECT_EQ(wideValue(args.values[0]), u"a");
            EXPECT_EQ(wideValue(args.values[1]), u"б");
        }
        releaseAddInArguments(args, f.memory);
    }
    EXPECT_TRUE(f.memory.live.empty());
}
