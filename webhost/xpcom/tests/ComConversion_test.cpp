// Values between the page and a COM add-in, and COM result codes.
#include <gtest/gtest.h>

#include <functional>

#include "ComConversion.h"
#include "PageHarness.h"

using namespace harness;
using namespace quillfox;

namespace {
// Held by each test that makes page variants and declared first in its body, so it is destroyed
// last, after the variants the test still holds.
struct Fixture {
    Fixture() : browser(componentFolder(std::string()) + "/libQuillfox.so") {}
    Browser browser;
};
typedef nsIDataType DT;
}  // namespace

// Page values to VARIANTs: the VARIANT types of the conversion table (values by hand).
TEST(QuillfoxComConversion, PageToVariant)
{
    Fixture f;
    // The second text is the two UTF-8 bytes of U+0431, so the array row that reads element 1 back
    // as "б" shows that 8-bit text is decoded as UTF-8 and not widened byte by byte. The two text
    // array rows capture these locals by reference.
    const char* texts[2] = {"a", "\xD0\xB1"};
    const PRUnichar* wides[1] = {u"ш"};
    // A row fills a page variant, then names the result code, the VARIANT type and a check of the
    // value. Refused types expect VT_EMPTY beside the error. Unsigned 16-bit values keep their
    // bits in the signed VT_I2 field: 40000 is held there as 40000 - 65536 = -25536, and the check
    // casts it back.
    const struct {
        const char* what;
        std::function<void(nsIWritableVariant*)> set;
        nsresult rv;
        VARTYPE vt;
        // Null where the result code and type are all that the row checks; the loop tests for
        // that, because calling an empty std::function throws.
        std::function<bool(const VARIANT&)> holds;
    } rows[] = {
        {"int8", [](nsIWritableVariant* v) { v->SetAsInt8(-5); }, NS_OK, VT_I1,
         [](const VARIANT& x) { return x.cVal == -5; }},
        {"int16", [](nsIWritableVariant* v) { v->SetAsInt16(-300); }, NS_OK, VT_I2,
         [](const VARIANT& x) { return x.iVal == -300; }},
        {"int32", [](nsIWritableVariant* v) { v->SetAsInt32(70000); }, NS_OK, VT_I4,
         [](const VARIANT& x) { return x.lVal == 70000; }},
        {"uint8", [](nsIWritableVariant* v) { v->SetAsUint8(200); }, NS_OK, VT_UI1,
         [](const VARIANT& x) { return x.bVal == 200; }},
        {"char", [](nsIWritableVariant* v) { v->SetAsChar('A'); }, NS_OK, VT_UI1,
         [](const VARIANT& x) { return x.bVal == 65; }},
        {"uint16 as VT_I2", [](nsIWritableVariant* v) { v->SetAsUint16(40000); }, NS_OK, VT_I2,
         [](const VARIANT& x) { return static_cast<uint16_t>(x.iVal) == 40000; }},
        {"wide char", [](nsIWritableVariant* v) { v->SetAsWChar(u'Ж'); }, NS_OK, VT_I2,
         [](const VARIANT& x) { return static_cast<uint16_t>(x.iVal) == 0x0416; }},
        {"uint32 as VT_I4", [](nsIWritableVariant* v) { v->SetAsUint32(7); }, NS_OK, VT_I4,
         [](const VARIANT& x) { return x.lVal == 7; }},
        {"float", [](nsIWritableVariant* v) { v->SetAsFloat(0.25f); }, NS_OK, VT_R4,
         [](const VARIANT& x) { return x.fltVal == 0.25f; }},
        {"double", [](nsIWritableVariant* v) { v->SetAsDouble(3.9); }, NS_OK, VT_R8,
         [](const VARIANT& x) { return x.dblVal == 3.9; }},
        {"bool", [](nsIWritableVariant* v) { v->SetAsBool(PR_TRUE); }, NS_OK, VT_BOOL,
         [](const VARIANT& x) { return x.boolVal == VARIANT_TRUE; }},
        {"8-bit text", [](nsIWritableVariant* v) { v->SetAsString("abc"); }, NS_OK, VT_BSTR,
         [](const VARIANT& x) { return std::u16string(x.bstrVal) == u"abc"; }},
        {"wide text", [](nsIWritableVariant* v) { v->SetAsWString(u"Код"); }, NS_OK, VT_BSTR,
         [](const VARIANT& x) { return std::u16string(x.bstrVal) == u"Код"; }},
        {"empty", [](nsIWritableVariant* v) { v->SetAsEmpty(); }, NS_OK, VT_EMPTY, nullptr},
        {"empty array", [](nsIWritableVariant* v) { v->SetAsEmptyArray(); }, NS_OK, VT_EMPTY, nullptr},
        {"void", [](nsIWritableVariant* v) { v->SetAsVoid(); }, NS_ERROR_INVALID_ARG, VT_EMPTY, nullptr},
        {"int64", [](nsIWritableVariant* v) { v->SetAsInt64(1); }, NS_ERROR_INVALID_ARG, VT_EMPTY, nullptr},
        {"uint64", [](nsIWritableVariant* v) { v->SetAsUint64(1); }, NS_ERROR_INVALID_ARG, VT_EMPTY, nullptr},
        {"identifier", [](nsIWritableVariant* v) { v->SetAsID(nsID{}); }, NS_ERROR_INVALID_ARG, VT_EMPTY, nullptr},
        {"DOM string", [](nsIWritableVariant* v) { v->SetAsDOMString(nsString(u"x")); }, NS_ERROR_INVALID_ARG,
         VT_EMPTY, nullptr},
        {"UTF-8 string", [](nsIWritableVariant* v) { v->SetAsAUTF8String(nsCString()); }, NS_ERROR_INVALID_ARG,
         VT_EMPTY, nullptr},
        {"A-string", [](nsIWritableVariant* v) { v->SetAsAString(nsString(u"x")); }, NS_ERROR_INVALID_ARG, VT_EMPTY,
         nullptr},
        {"8-bit texts in an array", [&](nsIWritableVariant* v) { v->SetAsArray(DT::VTYPE_CHAR_STR, nullptr, 2, texts); },
         NS_OK, VT_ARRAY | VT_VARIANT,
         [](const VARIANT& x) {
             // SafeArrayGetElement hands out a copy with its own BSTR, so item is initialised
             // first and cleared here, apart from the array, which the loop clears. The comparison
             // has to come before that clear, which frees the string.
             VARIANT item;
             VariantInit(&item);
             const LONG i = 1;
             SafeArrayGetElement(x.parray, &i, &item);
             const bool same = item.vt == VT_BSTR && std::u16string(item.bstrVal) == u"б";
             VariantClear(&item);
             return same;
         }},
        {"wide texts in an array", [&](nsIWritableVariant* v) { v->SetAsArray(DT::VTYPE_WCHAR_STR, nullptr, 1, wides); },
         NS_OK, VT_ARRAY | VT_VARIANT, nullptr},
        {"booleans in an array", [](nsIWritableVariant* v) { PRBool b[1] = {1}; v->SetAsArray(DT::VTYPE_BOOL, nullptr, 1, b); },
         NS_ERROR_INVALID_ARG, VT_EMPTY, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ptr<nsIWritableVariant> page = newVariant();
        row.set(page.get());
        VARIANT v;
        // A VARIANT on the stack starts with arbitrary bytes. Without this, the VariantClear at
        // the end of the row could free a garbage pointer if a refused conversion left the value
        // alone.
        VariantInit(&v);
        EXPECT_EQ(pageToComValue(page.get(), v), row.rv);
        EXPECT_EQ(v.vt, row.vt);
        if (row.holds) {
            EXPECT_TRUE(row.holds(v));
        }
        // Frees the BSTR, or the whole array with the strings in its elements; a VT_EMPTY value
        // has nothing to free.
        VariantClear(&v);
    }
}

// An array of numbers and of variants: one VARIANT per element, from index 0.
TEST(QuillfoxComConversion, ArraysOfNumbersAndVariants)
{
    Fixture f;
    int32_t numbers[3] = {1, 2, 3};
    Ptr<nsIWritableVariant> page = newVariant();
    page->SetAsArray(DT::VTYPE_INT32, nullptr, 3, numbers);
    VARIANT v;
    VariantInit(&v);
    // ASSERT, here and on the type, because the calls below use v.parray, which has no meaning in
    // a VARIANT of another type.
    ASSERT_EQ(pageToComValue(page.get(), v), NS_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    // Neither start value is an expected bound, so a bound query that writes nothing cannot pass
    // unnoticed. The upper bound is the last index and not the size: three elements give 0 and 2.
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    for (LONG i = 0; i < 3; ++i) {
        VARIANT item;
        VariantInit(&item);
        SafeArrayGetElement(v.parray, &i, &item);
        EXPECT_EQ(item.vt, VT_I4);
        EXPECT_EQ(item.lVal, i + 1);
        VariantClear(&item);
    }
    // Destroys the first array and leaves v as VT_EMPTY, which makes it ready to be the target of
    // the second conversion.
    VariantClear(&v);

    // These two keep the elements alive, since the item list below holds plain pointers. Their
    // types differ to show that an element is converted by its own type: 0.5 becomes VT_R8 at
    // index 0 and the text VT_BSTR at index 1.
    Ptr<nsIWritableVariant> a = newVariant(), b = newVariant();
    a->SetAsDouble(0.5);
    b->SetAsWString(u"x");
    nsISupports* items[2] = {a.get(), b.get()};
    page->SetAsArray(DT::VTYPE_INTERFACE_IS, &nsIVariant::kIID, 2, items);
    ASSERT_EQ(pageToComValue(page.get(), v), NS_OK);
    VARIANT item;
    VariantInit(&item);
    LONG index = 0;
    SafeArrayGetElement(v.parray, &index, &item);
    EXPECT_EQ(item.vt, VT_R8);
    VariantClear(&item);
    index = 1;
    SafeArrayGetElement(v.parray, &index, &item);
    EXPECT_EQ(item.vt, VT_BSTR);
    VariantClear(&item);
    VariantClear(&v);
}

// VARIANTs to page values (data types of the page side).
TEST(QuillfoxComConversion, VariantToPage)
{
    Fixture f;
    // This direction is not the mirror image of PageToVariant: VT_UI2 and VT_UI4 arrive as
    // unsigned page types, while unsigned 16-bit and 32-bit page values leave as VT_I2 and VT_I4.
    const struct {
        const char* what;
        std::function<void(VARIANT&)> set;
        nsresult rv;
        PRUint16 type;
    } rows[] = {
        {"VT_EMPTY", [](VARIANT& v) { v.vt = VT_EMPTY; }, NS_OK, DT::VTYPE_EMPTY},
        {"VT_I2", [](VARIANT& v) { v.vt = VT_I2; v.iVal = -2; }, NS_OK, DT::VTYPE_INT16},
        {"VT_I4", [](VARIANT& v) { v.vt = VT_I4; v.lVal = 9; }, NS_OK, DT::VTYPE_INT32},
        {"VT_R4", [](VARIANT& v) { v.vt = VT_R4; v.fltVal = 1; }, NS_OK, DT::VTYPE_FLOAT},
        {"VT_R8", [](VARIANT& v) { v.vt = VT_R8; v.dblVal = 1; }, NS_OK, DT::VTYPE_DOUBLE},
        {"VT_BSTR", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"Да"); }, NS_OK,
         DT::VTYPE_WSTRING_SIZE_IS},
        {"VT_BOOL", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }, NS_OK, DT::VTYPE_BOOL},
        {"VT_I1", [](VARIANT& v) { v.vt = VT_I1; v.cVal = 1; }, NS_OK, DT::VTYPE_INT8},
        {"VT_UI1", [](VARIANT& v) { v.vt = VT_UI1; v.bVal = 1; }, NS_OK, DT::VTYPE_UINT8},
        {"VT_UI2", [](VARIANT& v) { v.vt = VT_UI2; v.uiVal = 1; }, NS_OK, DT::VTYPE_UINT16},
        {"VT_UI4", [](VARIANT& v) { v.vt = VT_UI4; v.ulVal = 1; }, NS_OK, DT::VTYPE_UINT32},
        {"VT_DATE", [](VARIANT& v) { v.vt = VT_DATE; v.date = 1; }, NS_ERROR_INVALID_ARG, DT::VTYPE_EMPTY},
        {"VT_I8", [](VARIANT& v) { v.vt = VT_I8; v.llVal = 1; }, NS_ERROR_INVALID_ARG, DT::VTYPE_EMPTY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        VARIANT v;
        VariantInit(&v);
        row.set(v);
        Ptr<nsIWritableVariant> page = newVariant();
        // The page variant starts with a number, so the refused rows (VT_DATE and VT_I8) prove
        // that a refusal also empties the old value instead of leaving 123 behind.
        page->SetAsInt32(123);
        EXPECT_EQ(comValueToPage(&v, page.get()), row.rv);
        PRUint16 type = 0;
        page->GetDataType(&type);
        EXPECT_EQ(type, row.type);
        // The VARIANT stays the caller's, so the string that the VT_BSTR row allocated is freed
        // here.
        VariantClear(&v);
    }
    // Only VARIANT_TRUE is true.
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_BOOL;
    // VARIANT_TRUE is -1, all sixteen bits set, so 1 is non-zero and still has to read as false on
    // the page.
    one.boolVal = 1;
    Ptr<nsIWritableVariant> page = newVariant();
    comValueToPage(&one, page.get());
    PRBool b = PR_TRUE;
    page->GetAsBool(&b);
    EXPECT_FALSE(b);
    EXPECT_EQ(comValueToPage(nullptr, page.get()), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(comValueToPage(&one, nullptr), NS_ERROR_INVALID_ARG);
}

// S_OK stays NS_OK; the shared failures keep their values; the rest, S_FALSE too, is
// NS_ERROR_FAILURE (codes from the two systems' tables).
TEST(QuillfoxComConversion, ResultCodes)
{
    // The positive codes 1 and 2 are successes by COM's sign rule, yet both are expected as
    // NS_ERROR_FAILURE; S_OK is the one code here that maps to NS_OK. DISP_E_TYPEMISMATCH, a
    // failure specific to automation, ends in the general failure too.
    const struct {
        HRESULT com;
        nsresult expected;
    } rows[] = {
        {S_OK, NS_OK},
        {S_FALSE, NS_ERROR_FAILURE},
        {E_INVALIDARG, NS_ERROR_INVALID_ARG},
        {E_NOTIMPL, NS_ERROR_NOT_IMPLEMENTED},
        {E_NOINTERFACE, NS_ERROR_NO_INTERFACE},
        {E_POINTER, NS_ERROR_NULL_POINTER},
        {static_cast<HRESULT>(0x80004004u), NS_ERROR_ABORT},
        {static_cast<HRESULT>(0x8000FFFFu), NS_ERROR_UNEXPECTED},
        {E_OUTOFMEMORY, NS_ERROR_OUT_OF_MEMORY},
        {E_FAIL, NS_ERROR_FAILURE},
        {DISP_E_TYPEMISMATCH, NS_ERROR_FAILURE},
        {static_cast<HRESULT>(2), NS_ERROR_FAILURE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<uint32_t>(row.com));
        EXPECT_EQ(comResultToXpcom(row.com), row.expected);
    }
}
