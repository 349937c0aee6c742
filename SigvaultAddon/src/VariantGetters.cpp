/*
 * Turns the host's tVariant parameters into C++ values and refuses what does not fit with
 * std::invalid_argument. Each getter first passes its value through checked, which stops a null
 * pointer, and then looks at the type tag, because only the tag tells which member of the union
 * may be read. Texts and bytes are copied, so the results do not depend on the variant afterwards.
 * The getters differ in what they accept: an empty value is an empty text to variantToWString and
 * an error to the others.
 */
#include "VariantGetters.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <utf8cpp/utf8.h>

#include "utf_conversion.h"

// Not an add-in exception, so guarded and callToken report it through their last catch as entry 1.
void throwInvalidVariant()
{
    throw std::invalid_argument("Invalid variant cast type");
}

namespace {

const tVariant& checked(const tVariant* value)
{
    if (!value)
        throwInvalidVariant();
    return *value;
}

std::u16string wideOf(const tVariant& v)
{
    // A null pointer gives an empty text whatever the length says. The length counts 16-bit units,
    // so zero characters inside the text are kept.
    if (!v.value.wstr.ptr)
        return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(v.value.wstr.ptr), v.value.wstr.len);
}

std::string bytesOf(const tVariant& v)
{
    // Also used for TV_BLOB, which works only as long as the str and blob members of the union
    // have the same layout.
    if (!v.value.str.ptr)
        return std::string();
    return std::string(v.value.str.ptr, v.value.str.len);
}

// Toward zero; a value with no integer of that width (NaN, infinity, out of range) is refused.
template <typename Int>
Int truncated(double value)
{
    const double t = std::trunc(value);
    // Written as a negated range so that NaN, which fails every comparison, is refused. The upper
    // bound is minus the minimum because the 64-bit maximum has no exact double. For 32 bits,
    // 2147483647.9 gives 2147483647 and 2147483648.0 is refused.
    if (!(t >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          t < -static_cast<double>(std::numeric_limits<Int>::min())))
        throwInvalidVariant();
    return static_cast<Int>(t);
}

} // namespace

int32_t variantToInt32(const tVariant* value)
{
    const tVariant& v = checked(value);
    switch (v.type) {
    case TV_I2:
        return v.value.i16;
    case TV_I4:
    // The unsigned types are read through the signed member, so a TV_UI4 of 4294967295 comes out
    // as -1.
    case TV_ERROR:
    case TV_UI4:
    case TV_INT:
    case TV_UINT:
        return v.value.i32;
    case TV_I1:
        return v.value.i8;
    case TV_UI1:
        return v.value.u8;
    case TV_UI2:
        return v.value.u16;
    case TV_R4:
        return truncated<int32_t>(v.value.r4);
    case TV_R8:
        return truncated<int32_t>(v.value.r8);
    default:
        throwInvalidVariant();
    }
}

int64_t variantToInt64(const tVariant* value)
{
    const tVariant& v = checked(value);
    switch (v.type) {
    case TV_R4:
        return truncated<int64_t>(v.value.r4);
    case TV_R8:
        return truncated<int64_t>(v.value.r8);
    default:
        // Undoes that sign change: -1 becomes 4294967295 again. A negative TV_I4 is widened the
        // same way, so only a real can give a negative result.
        return static_cast<int64_t>(static_cast<uint32_t>(variantToInt32(value)));
    }
}

std::string variantToUtf8(const tVariant* value)
{
    const tVariant& v = checked(value);
    switch (v.type) {
    case TV_PSTR:
    // Binary bytes pass as they are, without a check that they are UTF-8.
    case TV_BLOB:
        return bytesOf(v);
    case TV_PWSTR:
        return wstringToUtf8(wideOf(v));
    default:
        throwInvalidVariant();
    }
}

std::u16string variantToWString(const tVariant* value)
{
    const tVariant& v = checked(value);
    switch (v.type) {
    case TV_PWSTR:
        return wideOf(v);
    case TV_PSTR:
        return utf8ToWstring(bytesOf(v));
    case TV_EMPTY:
        return std::u16string();
    default:
        throwInvalidVariant();
    }
}

std::u16string variantToWStringLenient(const tVariant* value)
{
    const tVariant& v = checked(value);
    std::u16string out;
    if (v.type == TV_PWSTR) {
        const std::u16string text = wideOf(v);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // A surrogate is kept only as half of a pair, and ++i steps over the second half. A, a
            // lone 0xD800 and B give "AB".
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                    out += c;
                    out += text[++i];
                }
            } else if (c < 0xDC00 || c > 0xDFFF) {
                out += c;
            }
        }
        return out;
    }
    if (v.type == TV_PSTR) {
        const std::string bytes = bytesOf(v);
        auto it = bytes.begin();
        while (it != bytes.end()) {
            // A copy is advanced, so a malformed sequence leaves the position where it was; the
            // catch then skips one byte and tries again. The bytes 41 FF 42 give "AB".
            auto next = it;
            try {
                const uint32_t cp = utf8::next(next, bytes.end());
                if (cp > 0xFFFF) {
                    // 0xD7C0 is 0xD800 less the 0x40 that removing 0x10000 would take off. U+1F600
                    // becomes 0xD83D and 0xDE00.
                    out += static_cast<char16_t>(0xD7C0 + (cp >> 10));
                    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
                } else {
                    out += static_cast<char16_t>(cp);
                }
                it = next;
            } catch (const utf8::exception&) {
                ++it;
            }
        }
        return out;
    }
    throwInvalidVariant();
}

std::vector<uint8_t> variantToBytes(const tVariant* value)
{
    const tVariant& v = checked(value);
    if (v.type != TV_BLOB)
        throwInvalidVariant();
    const std::string bytes = bytesOf(v);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool variantToBool(const tVariant* value)
{
    const tVariant& v = checked(value);
    // Numbers are not taken as truth values: a TV_I4 of 1 is refused.
    if (v.type != TV_BOOL)
        throwInvalidVariant();
    return v.value.b;
}
