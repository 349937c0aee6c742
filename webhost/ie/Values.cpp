/*
 * Converts values between VARIANT and the platform's tVariant, and reads and writes script arrays
 * by name. platformFromVariant and variantFromPlatform are the two directions; text and binary
 * data live in blocks of the IMemoryManager passed in, and releasePlatformValue gives those back.
 * Binary data travels through script as a string made of a marker and base64, written in one
 * direction and recognised in the other. Strings pass through the thread code page where the
 * platform side is narrow, so those results depend on the calling thread's locale.
 */
#include "Values.h"

#include <oledate.h>
#include <stringapiset.h>

#include <cstring>
#include <string>

#include "Utils.h"

namespace iehost {

namespace {

constexpr LCID kScriptLocale = 0x0400;

// The length is passed along, so zero units inside the text survive. The caller owns the BSTR.
BSTR bstrOf(const std::u16string& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// FreeMemory gets the address of this local copy, so the caller's own pointer still has to be
// cleared by the caller.
void freeBlock(void* block, IMemoryManager* memory)
{
    if (block && memory)
        memory->FreeMemory(&block);
}

const tVariantIID kIDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const tVariantIID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

void setInteger(tVariant& out, int32_t value)
{
    std::memset(&out, 0, sizeof out);
    out.value.i32 = value;
    out.type = TV_I4;
}

// For 5 March 2024 tm_year is 124 and tm_mon is 2; on 1 February wDayOfYear is 32 and tm_yday 31.
// A date that cannot be converted fills the fields with negative numbers. On success tm_isdst is
// not written, so the caller clears the structure first.
void calendarTimeOf(double date, struct tm& t)
{
    UDATE u{};
    SYSTEMTIME s{};
    if (!VariantTimeToSystemTime(date, &s)) {
        t.tm_year = t.tm_mday = t.tm_hour = t.tm_min = t.tm_sec = t.tm_wday = t.tm_yday = t.tm_isdst = -1;
        t.tm_mon = -2;  // the month less 1, as always
        return;
    }
    t.tm_year = s.wYear - 1900;
    t.tm_mon = s.wMonth - 1;
    t.tm_mday = s.wDay;
    t.tm_hour = s.wHour;
    t.tm_min = s.wMinute;
    t.tm_sec = s.wSecond;
    t.tm_wday = s.wDayOfWeek;
    t.tm_yday = VarUdateFromDate(date, 0, &u) == 0 ? u.wDayOfYear - 1 : -1;
}

// Plain text becomes a TV_PWSTR with a terminator that len does not count; text that starts with
// the binary marker becomes a TV_BLOB of the decoded bytes. The block belongs to the manager. When
// an allocation fails, out stays as the caller cleared it. The copy takes length units of WCHAR_T,
// so that type must be as wide as OLECHAR.
void textOf(const OLECHAR* text, UINT length, tVariant& out, IMemoryManager* memory)
{
    void* block = nullptr;
    if (!memory || !memory->AllocMemory(&block, (length + 1) * sizeof(WCHAR_T)) || !block)
        return;
    std::memset(block, 0, (length + 1) * sizeof(WCHAR_T));
    if (length)
        std::memcpy(block, text, length * sizeof(WCHAR_T));
    const size_t markerLength = webhost::kBinaryMarkerLength;
    bool binary = length >= markerLength;
    // The marker's bytes are compared as unsigned: with a signed char the byte 0xEF would be -17
    // and never equal the unit 0x00EF, which is 239.
    for (size_t i = 0; binary && i < markerLength; ++i)
        binary = text[i] == static_cast<unsigned char>(webhost::BinaryMarker[i]);
    if (!binary) {
        out.value.wstr.ptr = static_cast<WCHAR_T*>(block);
        out.value.wstr.len = length;
        out.type = TV_PWSTR;
        return;
    }
    const std::string narrow = toThreadCodePage(text, length);
    const std::vector<uint8_t> bytes =
        narrow.size() > markerLength ? webhost::decode_base64(narrow.data() + markerLength, narrow.size() - markerLength)
                                     : std::vector<uint8_t>();
    // The text block is given back before the blob gets one of its own size, since out can carry
    // just one of them.
    memory->FreeMemory(&block);
    block = nullptr;
    // No bytes still take a block of the manager's, as any decoded count does.
    if (!memory->AllocMemory(&block, static_cast<unsigned long>(bytes.size())) || !block)
        return;
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    out.value.blob.ptr = static_cast<char*>(block);
    out.value.blob.len = static_cast<uint32_t>(bytes.size());
    out.type = TV_BLOB;
}

// UTF-16 to the bytes of a code page.
std::string narrowed(UINT codePage, const char16_t* text, size_t length)
{
    if (!text || length == 0)
        return std::string();
    // With an explicit length neither call counts or writes a terminator, so the string is exactly
    // n bytes long. A failed conversion gives n of 0 and an empty string.
    const int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace

std::u16string fromThreadCodePage(const char* text)
{
    if (!text || !*text)
        return std::u16string();
    // A length of -1 makes the count include the terminator: "abc" gives 4, the buffer needs all 4
    // units, and the resize leaves 3. A count of 1 is the terminator alone, and 0 is a failure.
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1)
        return std::u16string();
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

std::string toThreadCodePage(const char16_t* text, size_t length)
{
    return narrowed(CP_THREAD_ACP, text, length);
}

std::string toUtf8(const std::u16string& text)
{
    return narrowed(CP_UTF8, text.data(), text.size());
}

// Clears the pointer but neither the type nor the length, so a second call finds null and frees
// nothing. For TV_VARIANT it releases what the referenced value holds, not that value's own
// storage.
void releasePlatformValue(tVariant& value, IMemoryManager* memory)
{
    switch (value.type) {
    case TV_PSTR:
        freeBlock(value.value.str.ptr, memory);
        value.value.str.ptr = nullptr;
        break;
    case TV_PWSTR:
        freeBlock(value.value.wstr.ptr, memory);
        value.value.wstr.ptr = nullptr;
        break;
    case TV_BLOB:
        freeBlock(value.value.blob.ptr, memory);
        value.value.blob.ptr = nullptr;
        break;
    case TV_VARIANT:
        if (value.value.ref)
            releasePlatformValue(*value.value.ref, memory);
        break;
    default:
        break;
    }
}

// Must be given an initialised VARIANT, because its old content is cleared first; a type without a
// case leaves it VT_EMPTY. Strings and blobs are used up: their block is released and value
// becomes TV_EMPTY, so they can be converted once. Other types leave value unchanged.
void variantFromPlatform(tVariant& value, VARIANT* out, IMemoryManager* memory)
{
    if (!out)
        return;
    VariantClear(out);
    switch (value.type) {
    case TV_NULL:
        out->vt = VT_NULL;
        break;
    // Each width is read as what it is, so that a 16-bit -1 stays -1 whatever the rest of
    // the value area holds; an unsigned 32-bit value above 2147483647 turns negative.
    case TV_I2:
        out->vt = VT_I4;
        out->lVal = value.value.i16;
        break;
    case TV_I4:
        out->vt = VT_I4;
        out->lVal = value.value.i32;
        break;
    case TV_I1:
        out->vt = VT_I4;
        out->lVal = value.value.i8;
        break;
    case TV_UI1:
        out->vt = VT_I4;
        out->lVal = value.value.u8;
        break;
    case TV_UI2:
        out->vt = VT_I4;
        out->lVal = value.value.u16;
        break;
    case TV_UI4:
        out->vt = VT_I4;
        out->lVal = static_cast<int32_t>(value.value.u32);
        break;
    case TV_R4:
        out->vt = VT_R8;
        out->dblVal = value.value.r4;
        break;
    case TV_R8:
        out->vt = VT_R8;
        out->dblVal = value.value.r8;
        break;
    case TV_DATE:
        out->vt = VT_DATE;
        out->date = value.value.date;
        break;
    case TV_TM: {
        const struct tm& t = value.value.tmVal;
        SYSTEMTIME s{};
        s.wYear = static_cast<uint16_t>(t.tm_year + 1900);
        s.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
        s.wDay = static_cast<uint16_t>(t.tm_mday);
        s.wHour = static_cast<uint16_t>(t.tm_hour);
        s.wMinute = static_cast<uint16_t>(t.tm_min);
        s.wSecond = static_cast<uint16_t>(t.tm_sec);
        double date = 0;
        // The fields are tested as signed numbers because the casts above wrap: a tm_mday of -1
        // has become 65535 in wDay. Upper limits of day and time are left to
        // SystemTimeToVariantTime. What calendarTimeOf writes for an unreadable date has a tm_mon
        // of -2, fails here and comes back as date 0.
        const bool inRange = t.tm_year >= 100 - 1900 && t.tm_year <= 9999 - 1900 && t.tm_mon >= 0 && t.tm_mon < 12 &&
                             t.tm_mday > 0 && t.tm_hour >= 0 && t.tm_min >= 0 && t.tm_sec >= 0;
        out->vt = VT_DATE;
        out->date = inRange && SystemTimeToVariantTime(&s, &date) ? date : 0;
        break;
    }
    case TV_PSTR:
        out->vt = VT_BSTR;
        out->bstrVal = bstrOf(fromThreadCodePage(value.value.str.ptr));
        break;
    case TV_BOOL:
        out->vt = VT_BOOL;
        out->boolVal = value.value.b ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case TV_PWSTR:
        out->vt = VT_BSTR;
        // The stored length rules, so zero units inside the text survive, unlike TV_PSTR, which
        // ends at its first zero byte. A null pointer gives an empty BSTR.
        out->bstrVal = SysAllocStringLen(value.value.wstr.ptr ? reinterpret_cast<const OLECHAR*>(value.value.wstr.ptr)
                                                              : u"",
                                         value.value.wstr.ptr ? value.value.wstr.len : 0);
        break;
    case TV_BLOB: {
        // The counterpart of the marker test in textOf. A null or empty blob gives the marker
        // alone, which textOf turns into a blob of length 0.
        const std::string text =
            std::string(webhost::BinaryMarker) +
            webhost::encode_base64(reinterpret_cast<const uint8_t*>(value.value.blob.ptr),
                                   value.value.blob.ptr ? value.value.blob.len : 0);
        out->vt = VT_BSTR;
        out->bstrVal = bstrOf(fromThreadCodePage(text.c_str()));
        break;
    }
    default:
        break;
    }
    if (value.type == TV_PSTR || value.type == TV_PWSTR || value.type == TV_BLOB) {
        releasePlatformValue(value, memory);
        value.type = TV_EMPTY;
    }
}

// The old content of out is released first, so out must hold a valid type on entry. The value is
// read but not changed, and its owner still clears it.
void platformFromVariant(const VARIANT* value, tVariant& out, IMemoryManager* memory)
{
    if (out.type != TV_EMPTY)
        releasePlatformValue(out, memory);
    if (!value)
        return;
    switch (value->vt) {
    // This becomes VT_NULL when variantFromPlatform converts it back, not VT_EMPTY.
    case VT_EMPTY:
        std::memset(&out, 0, sizeof out);
        out.type = TV_NULL;
        break;
    case VT_I2:
        setInteger(out, value->iVal);
        break;
    case VT_I1:
        setInteger(out, value->cVal);
        break;
    case VT_UI1:
        setInteger(out, value->bVal);
        break;
    case VT_UI2:
        setInteger(out, value->uiVal);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
        // The low 32 bits are kept and read as signed: 4294967295 gives -1, and 4294967301 gives
        // 5. For the 32-bit types the mask drops whatever the upper half of the union holds.
        setInteger(out, static_cast<int32_t>(static_cast<uint32_t>(value->ullVal & 0xFFFFFFFFu)));
        break;
    case VT_R4:
        std::memset(&out, 0, sizeof out);
        out.value.r8 = value->fltVal;
        out.type = TV_R8;
        break;
    case VT_R8:
        std::memset(&out, 0, sizeof out);
        out.value.r8 = value->dblVal;
        out.type = TV_R8;
        break;
    case VT_DATE:
        std::memset(&out, 0, sizeof out);
        calendarTimeOf(value->date, out.value.tmVal);
        out.type = TV_TM;
        break;
    case VT_BSTR:
        std::memset(&out, 0, sizeof out);
        // A null BSTR counts as empty text, and SysStringLen gives 0 for it.
        textOf(value->bstrVal ? value->bstrVal : u"", SysStringLen(value->bstrVal), out, memory);
        break;
    case VT_DISPATCH:
        std::memset(&out, 0, sizeof out);
        // The pointer is copied without AddRef, here and for VT_UNKNOWN, so it is good only while
        // the source VARIANT or another owner holds the object.
        out.value.iface.ptr = value->pdispVal;
        out.value.iface.iid = kIDispatch;
        out.type = 9;
        break;
    case VT_UNKNOWN:
        std::memset(&out, 0, sizeof out);
        out.value.iface.ptr = value->punkVal;
        out.value.iface.iid = kIUnknown;
        out.type = 9;
        break;
    case VT_BOOL:
        std::memset(&out, 0, sizeof out);
        out.value.b = value->boolVal != 0;
        out.type = TV_BOOL;
        break;
    case 24:  // VT_VOID
        out.type = TV_EMPTY;
        break;
    default:
        break;
    }
}

// Any failure gives 0, so an unreadable array looks like an empty one. The result is converted to
// VT_I4 because an engine may report the length in another numeric type.
int32_t jsArrayLength(IDispatch* array)
{
    if (!array)
        return 0;
    OLECHAR name[] = u"length";
    OLECHAR* names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(array->GetIDsOfNames(IID_NULL, names, 1, kScriptLocale, &id)))
        return 0;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    int32_t length = 0;
    if (SUCCEEDED(array->Invoke(id, IID_NULL, kScriptLocale, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
        length = result.lVal;
    VariantClear(&result);
    return length;
}

namespace {

// Script engines keep array elements as properties named by their decimal index, so 12 becomes
// "12".
BSTR indexName(int32_t index)
{
    const std::string digits = std::to_string(index);
    return bstrOf(std::u16string(digits.begin(), digits.end()));
}

} // namespace

// The lookup does not create a member, so an index the array lacks normally gives false. On
// success the caller owns what out holds and clears it.
bool jsArrayGet(IDispatchEx* array, int32_t index, VARIANT* out)
{
    if (!array || !out)
        return false;
    BSTR name = indexName(index);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = array->GetDispID(name, fdexNameCaseInsensitive, &id);
    SysFreeString(name);
    if (FAILED(hr))
        return false;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return SUCCEEDED(array->InvokeEx(id, kScriptLocale, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr));
}

// fdexNameEnsure creates a missing member, so this can also append. Once both pointers have passed
// the test, value is used up: it is cleared whether or not the put succeeds, and the caller must
// not rely on its content afterwards.
bool jsArrayPut(IDispatchEx* array, int32_t index, VARIANT* value)
{
    if (!array || !value)
        return false;
    BSTR name = indexName(index);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = array->GetDispID(name, fdexNameEnsure, &id);
    SysFreeString(name);
    if (SUCCEEDED(hr)) {
        // A property put has to pass the new value as an argument named DISPID_PROPERTYPUT, hence
        // one argument and one name.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {value, &named, 1, 1};
        hr = array->InvokeEx(id, kScriptLocale, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    VariantClear(value);
    return SUCCEEDED(hr);
}

} // namespace iehost
