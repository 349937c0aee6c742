/*
 * Converts values both ways between the page's JSON and tVariant, on top of a Base64 coder and
 * UTF-8 / UTF-16 conversions that it also offers on their own. Binary data crosses as a JSON
 * string made of BinaryMarker and Base64, so the string case has to tell the two apart. Text and
 * binary buffers placed in a tVariant come from malloc and are released with free in clearVariant;
 * the two must stay matched. isGen2024() decides whether malformed text throws or is repaired.
 */
#include "Utils.h"

#include "BuildConstants.h"
#include "Date.h"
#include "Exceptions.h"

#include <utf8.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <new>

namespace webhost {

// Must stay exactly kBinaryMarkerLength (36) characters long: the code compares and copies that
// many bytes and does not measure the text.
const char BinaryMarker[] = "6B765706-BAA6-4262-9A0D-985DB1774C92";
const char kBase64Encode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64EndLine[] = "\r\n";

#define N -1
// Indexed by an unsigned byte. The decoder takes a negative entry as the end of the Base64 text,
// so '=' needs the harmless value 0 to get past that test and reach the padding rules.
const signed char kBase64Decode[256] = {
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,   // 0x00
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,   // 0x10
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  62, N,  N,  N,  63,  // 0x20 '+' '/'
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, N,  N,  N,  0,  N,  N,   // 0x30 digits, '='
    N,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, N,  N,  N,  N,  N,   // 0x50
    N,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, N,  N,  N,  N,  N,   // 0x70
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,   // 0x80
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
};
#undef N

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void* allocate(size_t size)
{
    // malloc(0) may return null, so at least one byte is requested; null then means only that
    // memory ran out.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void appendLenientUtf16(const std::string& text, std::u16string& out)
{
    // The unchecked converter does not validate its input and could read past a cut sequence, so
    // the text is first made valid in a copy.
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), kReplacement);
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
}

void appendLenientUtf8(const char16_t* text, size_t length, std::string& out)
{
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = text[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, and the second unit is skipped. A high surrogate in the last place
        // has no partner and is replaced below, as is any other lone surrogate.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = kReplacement;
        }
        utf8::unchecked::append(unit, std::back_inserter(out));
    }
}

} // namespace

void UTF8ToWide(const std::string& text, std::u16string& out, bool append)
{
    // The result is built aside and swapped in at the end, so a conversion that throws leaves the
    // caller's text as it was.
    std::u16string result = append ? out : std::u16string();
    if (!isGen2024()) {
        appendLenientUtf16(text, result);
    } else {
        try {
            utf8::utf8to16(text.begin(), text.end(), std::back_inserter(result));
        } catch (const utf8::exception& e) {
            throw conversion_error(e.what());
        }
    }
    out.swap(result);
}

std::u16string UTF8ToWide(const std::string& text)
{
    std::u16string out;
    UTF8ToWide(text, out, false);
    return out;
}

void wideToUTF8(const char16_t* text, size_t length, std::string& out, bool append)
{
    std::string result = append ? out : std::string();
    // Null or zero-length text adds nothing: the output becomes empty, or keeps its old content
    // when appending.
    if (text && length > 0) {
        if (!isGen2024()) {
            appendLenientUtf8(text, length, result);
        } else {
            try {
                utf8::utf16to8(text, text + length, std::back_inserter(result));
            } catch (const utf8::exception& e) {
                throw conversion_error(e.what());
            }
        }
    }
    out.swap(result);
}

std::string wideToUTF8(const char16_t* text, size_t length)
{
    std::string out;
    wideToUTF8(text, length, out, false);
    return out;
}

void ANSIToUTF8(const char* text, std::string& out, bool append)
{
    if (!append)
        out.clear();
    if (text)
        out += text;
}

std::string ANSIToUTF8(const char* text)
{
    std::string out;
    ANSIToUTF8(text, out, false);
    return out;
}

std::string encode_base64(const uint8_t* bytes, size_t length)
{
    constexpr size_t kBufferSize = 1024;
    constexpr size_t kLine = 64;
    std::string out;
    // Four characters for three bytes, plus a two-character line break for each 64 characters,
    // that is, for 48 bytes: length / 24. The 8 covers the rounding and the last group.
    out.reserve(length / 3 * 4 + length / 24 + 8);
    std::string buffer;
    buffer.reserve(kBufferSize);
    // Writes 16 lines of 64 characters and may run only on a full buffer, since it does not look
    // at the actual size.
    const auto flushBuffer = [&]() {
        for (size_t line = 0; line < kBufferSize / kLine; ++line) {
            out.append(buffer, line * kLine, kLine);
            out += kBase64EndLine;
        }
        buffer.clear();
    };

    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        if (buffer.size() == kBufferSize)
            flushBuffer();
        // Three bytes form 24 bits, read as four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46,
        // which is "TWFu".
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        buffer += kBase64Encode[(group >> 18) & 63];
        buffer += kBase64Encode[(group >> 12) & 63];
        buffer += kBase64Encode[(group >> 6) & 63];
        buffer += kBase64Encode[group & 63];
    }
    if (buffer.size() == kBufferSize)
        flushBuffer();
    const size_t left = length - i;
    // One or two bytes remain. The missing low bits are zero and '=' fills the group: 4D gives
    // "TQ==", 4D 61 gives "TWE=".
    if (left > 0) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0u);
        buffer += kBase64Encode[(group >> 18) & 63];
        buffer += kBase64Encode[(group >> 12) & 63];
        buffer += left == 2 ? kBase64Encode[(group >> 6) & 63] : '=';
        buffer += '=';
    }

    const size_t rest = buffer.size();
    // Up to 64 characters go out without a line break. A longer rest is cut: 100 characters become
    // 64, CR LF and 36. Each full line in this branch gets a break, so 128 characters end with
    // one; the decoder skips it.
    if (rest <= kLine) {
        out += buffer;
    } else {
        size_t at = 0;
        for (; rest - at >= kLine; at += kLine) {
            out.append(buffer, at, kLine);
            out += kBase64EndLine;
        }
        out.append(buffer, at, rest - at);
    }
    return out;
}

std::vector<uint8_t> decode_base64(const char* text, size_t length)
{
    std::vector<uint8_t> out;
    out.reserve(length / 4 * 3);
    uint8_t group[4] = {0, 0, 0, 0};
    int position = 0;
    int padding = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n')
            continue;
        // A character outside the alphabet, a space included, ends the text. Whole groups read so
        // far are kept, but a group begun and not finished makes the result empty after the loop.
        if (kBase64Decode[c] < 0)
            break;
        if (c == '=') {
            // At the start of a group '=' simply ends the data. After one character it is
            // malformed, because six bits cannot make a byte.
            if (position == 0)
                return out;
            if (position == 1)
                return {};
            ++padding;
        } else if (padding > 0 && position == 3) {
            return {};
        }
        // '=' is stored too, as 0, so that a padded group still reaches four entries and is
        // decoded like the others.
        group[position++] = static_cast<uint8_t>(kBase64Decode[c]);
        if (position == 4) {
            const uint8_t decoded[3] = {
                static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)),
                static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)),
                static_cast<uint8_t>((group[2] << 6) | group[3]),
            };
            // Each '=' takes one byte off the group: "TWE=" holds 19, 22, 4, 0 and yields 4D 61
            // without the third byte.
            for (int k = 0; k < 3 - padding; ++k)
                out.push_back(decoded[k]);
            position = 0;
        }
    }
    // Padding is required: "TWF" leaves three entries waiting and gives no bytes at all.
    if (position != 0)
        return {};
    return out;
}

bool NPVariantToVariant(const Json::Value& value, tVariant& out)
{
    switch (value.type()) {
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // The begin and end pointers keep zero bytes inside the string, which a C string would cut
        // off.
        value.getString(&begin, &end);
        const size_t length = static_cast<size_t>(end - begin);
        // The length must exceed the marker's, so a string that is the marker alone is converted
        // as text. Malformed Base64 after the marker still gives a TV_BLOB, with a null pointer
        // and length 0.
        if (length > kBinaryMarkerLength && std::memcmp(begin, BinaryMarker, kBinaryMarkerLength) == 0) {
            const std::vector<uint8_t> bytes =
                decode_base64(begin + kBinaryMarkerLength, length - kBinaryMarkerLength);
            char* block = nullptr;
            if (!bytes.empty()) {
                block = static_cast<char*>(allocate(bytes.size()));
                std::memcpy(block, bytes.data(), bytes.size());
            }
            // In each case the steps that can throw come before this clearing, so a failure leaves
            // the output untouched. The old content is overwritten and not released: the caller
            // must pass a variant that owns no buffer.
            std::memset(&out, 0, sizeof(out));
            out.value.blob.ptr = block;
            out.value.blob.len = static_cast<uint32_t>(bytes.size());
            out.type = TV_BLOB;
            return true;
        }
        const std::u16string wide = UTF8ToWide(std::string(begin, length));
        // One extra unit holds the terminating zero, which wstr.len does not count. The byte copy
        // relies on WCHAR_T being as wide as char16_t.
        WCHAR_T* block = static_cast<WCHAR_T*>(allocate((wide.size() + 1) * sizeof(WCHAR_T)));
        std::memcpy(block, wide.data(), wide.size() * sizeof(WCHAR_T));
        block[wide.size()] = 0;
        std::memset(&out, 0, sizeof(out));
        out.value.wstr.ptr = block;
        out.value.wstr.len = static_cast<uint32_t>(wide.size());
        out.type = TV_PWSTR;
        return true;
    }
    case Json::objectValue:
        // An empty object means TV_EMPTY while JSON null means TV_NULL; VariantToNPVariant writes
        // the same pairs, so the two kinds of missing value stay distinct on the way back.
        if (value.empty()) {
            std::memset(&out, 0, sizeof(out));
            out.type = TV_EMPTY;
        } else if (value.isMember("date")) {
            Date date;
            date.fromJSON(value["date"]);
            const struct tm time = date.to_struct_tm();
            std::memset(&out, 0, sizeof(out));
            out.value.tmVal = time;
            out.type = TV_TM;
        }
        return true;
    case Json::nullValue:
        std::memset(&out, 0, sizeof(out));
        out.type = TV_NULL;
        return true;
    case Json::intValue: {
        const int32_t number = value.asInt();
        std::memset(&out, 0, sizeof(out));
        out.value.i32 = number;
        out.type = TV_I4;
        return true;
    }
    case Json::realValue:
        std::memset(&out, 0, sizeof(out));
        out.value.r8 = value.asDouble();
        out.type = TV_R8;
        return true;
    case Json::booleanValue:
        std::memset(&out, 0, sizeof(out));
        out.value.b = value.asBool();
        out.type = TV_BOOL;
        return true;
    // The stored kind decides, not the number: even a 5 held as uintValue is refused.
    case Json::uintValue:
    case Json::arrayValue:
    default:
        return false;
    }
}

bool VariantToNPVariant(const tVariant& value, Json::Value& out)
{
    switch (value.type) {
    case TV_EMPTY:
        out = Json::Value(Json::objectValue);
        return true;
    case TV_NULL:
        out = Json::Value();
        return true;
    case TV_I4:
    case TV_INT:
        out = Json::Value(Json::Int(value.value.i32));
        return true;
    case TV_R4:
        // Widening keeps the float's exact value, so 0.1 held as TV_R4 reaches the page as about
        // 0.10000000149.
        out = Json::Value(static_cast<double>(value.value.r4));
        return true;
    case TV_R8:
        out = Json::Value(value.value.r8);
        return true;
    case TV_TM:
        out = Date(value.value.tmVal).toJson();
        return true;
    case TV_PSTR: {
        // Up to the first zero byte, but never past the stored length.
        const char* text = value.value.str.ptr;
        const size_t length = text ? strnlen(text, value.value.str.len) : 0;
        out = Json::Value(ANSIToUTF8(std::string(text ? text : "", length).c_str()));
        return true;
    }
    case TV_BOOL:
        out = Json::Value(value.value.u8 != 0);
        return true;
    case TV_UI4:
    case TV_UINT:
        out = Json::Value(Json::UInt(value.value.u32));
        return true;
    case TV_PWSTR: {
        const WCHAR_T* text = value.value.wstr.ptr;
        // The stored count is read as a signed 32-bit number: 0 or less gives the empty text.
        const int32_t length = static_cast<int32_t>(value.value.wstr.len);
        out = Json::Value(text && length > 0
                              ? wideToUTF8(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length))
                              : std::string());
        return true;
    }
    case TV_BLOB: {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value.value.blob.ptr);
        // A null pointer yields the marker with nothing after it.
        std::string text(BinaryMarker, kBinaryMarkerLength);
        if (bytes)
            text += encode_base64(bytes, value.value.blob.len);
        out = Json::Value(text);
        return true;
    }
    default:
        return false;
    }
}

void jsArrayTotVariantArray(const Json::Value& array, std::vector<tVariant>& values)
{
    if (!array.isArray())
        return;
    // The caller sizes the vector beforehand. Surplus JSON elements are ignored and surplus
    // variants keep their content, as does a variant whose element does not convert.
    const size_t count = std::min<size_t>(array.size(), values.size());
    for (size_t i = 0; i < count; ++i)
        NPVariantToVariant(array[static_cast<Json::ArrayIndex>(i)], values[i]);
}

void tVariantArrayTojsArray(const std::vector<tVariant>& values, Json::Value& array)
{
    array = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < values.size(); ++i) {
        Json::Value element;
        // A value that does not convert becomes null instead of being left out, so the indexes of
        // both arrays stay aligned.
        if (!VariantToNPVariant(values[i], element))
            element = Json::Value();
        array.append(element);
    }
}

void clearVariant(tVariant& value)
{
    tVariant* current = &value;
    // A reference names the value whose buffer goes; a chain of them is followed a few steps.
    for (int depth = 0; depth < 8 && current && current->type == TV_VARIANT; ++depth) {
        // A variant that refers to itself stops the walk at once; longer cycles are stopped by the
        // depth limit. If the walk ends on null or still on a reference, no buffer is freed and
        // just the outer variant is emptied.
        tVariant* next = current->value.ref;
        if (next == current)
            break;
        current = next;
    }
    if (current && current != &value) {
        if (current->type == TV_PSTR || current->type == TV_PWSTR || current->type == TV_BLOB) {
            // One read of blob.ptr serves all three types, which requires the text and binary
            // members to keep their pointers at the same place in the union. The zeroing then
            // removes the stale pointer, so clearing the referenced value again frees nothing
            // twice.
            std::free(current->value.blob.ptr);
            std::memset(current, 0, sizeof(*current));
        }
    } else if (value.type == TV_PSTR || value.type == TV_PWSTR || value.type == TV_BLOB) {
        std::free(value.value.blob.ptr);
    }
    std::memset(&value, 0, sizeof(value));
}

// The destructor clears even a variant that was never filled, so its type and pointer must be
// defined from the start.
CtVariant::CtVariant() { std::memset(&m_value, 0, sizeof(m_value)); }

CtVariant::~CtVariant() { clear(); }

std::u16string ownText(const WCHAR_T* text)
{
    std::u16string out;
    if (text)
        for (const WCHAR_T* at = text; *at; ++at)
            out.push_back(static_cast<char16_t>(*at));
    return out;
}

} // namespace webhost
