#ifndef PCONVERSION_H
#define PCONVERSION_H

// Host-string and host-value helpers. None of them throws on bad input: they skip,
// truncate or answer false.

#include <charconv>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "PString.h"
#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

class PByteArray;
class PError;
class PVariant;

namespace player {

// Text conversions. Wide strings hold one code point per element.
std::string wstr2str(const std::wstring& text);
std::wstring str2wstr(const std::string& text);
std::string _vornstr2str(const vornstring& text);
vornstring str2_vornstr(const std::string& text);
std::wstring _vornstr2wstr(const vornstring& text);
vornstring wstr2_vornstr(const std::wstring& text);

// Element-by-element cast.
template <class T, class S>
std::basic_string<T> sConvert(const std::basic_string<S>& text)
{
    std::basic_string<T> result;
    result.reserve(text.size());
    for (S c : text)
        result.push_back(static_cast<T>(c));
    return result;
}

// count 0: up to the first zero element; otherwise exactly count elements.
template <class T, class S>
std::basic_string<T> sConvert(const S* text, int count)
{
    std::basic_string<T> result;
    if (!text)
        return result;
    if (count == 0) {
        for (const S* p = text; *p; ++p)
            result.push_back(static_cast<T>(*p));
    } else {
        result.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i)
            result.push_back(static_cast<T>(text[i]));
    }
    return result;
}

// Case mapping by the process's global locale.
std::string tolower(const std::string& text);
std::string toupper(const std::string& text);
std::wstring tolower(const std::wstring& text);
std::wstring toupper(const std::wstring& text);

// Reading host values: true and the out-parameter written when the type is accepted.
bool var2int(const tVariant& value, int& out);
bool var2dword(const tVariant& value, unsigned long& out);
bool var2float(const tVariant& value, float& out);
bool var2double(const tVariant& value, double& out);

// Extractors. var2wstr joins each surrogate pair into one wide character.
std::wstring var2wstr(const tVariant* value);
PByteArray var2blob(const tVariant* value);

// Writing host values; false for a null value pointer.
bool null2var(tVariant* value);
bool empty2var(tVariant* value);
bool int2var(tVariant* value, unsigned long long number, int type);
bool double2var(tVariant* value, double number, int type);
bool bool2var(tVariant* value, bool flag);
bool blob2var(tVariant* value, const unsigned char* data, unsigned long size, IMemoryManager* memory);
bool blob2var(tVariant* value, const char* data, unsigned long size, IMemoryManager* memory);
bool wstr2var(tVariant* value, const std::wstring& text, IMemoryManager* memory);
bool _vornstr2var(tVariant* value, const vornstring& text, IMemoryManager* memory);

// Framework value to host value and back.
bool make_variant(tVariant* value, const PVariant& variant, IMemoryManager* memory);
PVariant var2var(const tVariant* value);

// A zero-terminated copy in host memory; the element count goes to *length when given.
WCHAR_T* AllocAndConvert(IMemoryManager* memory, const wchar_t* text, unsigned long* length = nullptr);
WCHAR_T* AllocAndConvert(IMemoryManager* memory, const WCHAR_T* text, unsigned long* length = nullptr);

// Base64 (RFC 4648). Decoding accepts the standard and the URL-safe alphabets.
std::string b64encode(const unsigned char* data, const unsigned long& size);
std::string base64_encode(const unsigned char* data, const unsigned long& size);
std::string base64_encode(const char* data, const unsigned long& size);
std::string b64decode(const char* text, const unsigned long& size);
std::string base64_decode(const char* text, const unsigned long& size);
std::string raw2Base64(const std::string& bytes);
std::string base64_encode(const std::string& bytes);
std::string base642Raw(const std::string& text);
std::string base64_decode(const std::string& text);
std::wstring raw2Base64(const std::wstring& text);
std::wstring base642Raw(const std::wstring& text);

// Hexadecimal: prefix, two upper-case digits and suffix for every byte.
std::string string2hex(const unsigned char* data, unsigned long size, const std::string& suffix,
                       const std::string& prefix);
std::string string2hex(const std::string& bytes, const std::string& suffix, const std::string& prefix);

// Blanks: the zero element, tab, line feed, vertical tab, form feed, carriage return, space.
template <class C>
inline bool isBlank(C c)
{
    return c == 0 || c == C(' ') || c == C('\t') || c == C('\n') || c == C('\v') || c == C('\f') ||
           c == C('\r');
}

template <class C>
std::basic_string<C> trimedLeft(const std::basic_string<C>& text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

template <class C>
std::basic_string<C> trimedRight(const std::basic_string<C>& text)
{
    std::size_t n = text.size();
    while (n > 0 && isBlank(text[n - 1]))
        --n;
    return text.substr(0, n);
}

template <class C>
std::basic_string<C> trimed(const std::basic_string<C>& text)
{
    return trimedRight(trimedLeft(text));
}

// Pieces between separators, empty ones included; a non-empty tail is kept.
template <class C>
std::vector<std::basic_string<C>> split(const std::basic_string<C>& text, C separator)
{
    std::vector<std::basic_string<C>> pieces;
    std::basic_string<C> current;
    for (C c : text) {
        if (c == separator) {
            pieces.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    return pieces;
}

// Pieces between occurrences of the separator text; the tail is kept only when
// keepLast is true and it is not empty. An empty separator gives the whole text
// (keepLast) or nothing.
template <class C>
std::vector<std::basic_string<C>> split(const std::basic_string<C>& text, const std::basic_string<C>& separator,
                                        bool keepLast)
{
    std::vector<std::basic_string<C>> pieces;
    std::size_t pos = 0;
    if (!separator.empty()) {
        for (;;) {
            std::size_t at = text.find(separator, pos);
            if (at == std::basic_string<C>::npos)
                break;
            pieces.push_back(text.substr(pos, at - pos));
            pos = at + separator.size();
        }
    }
    if (keepLast && pos < text.size())
        pieces.push_back(text.substr(pos));
    return pieces;
}

// Integer kinds a stream writes as numbers (the character kinds and bool it does not).
template <class T>
constexpr bool isStreamedAsNumber =
    std::is_integral<T>::value && !std::is_same<T, bool>::value && !std::is_same<T, char>::value &&
    !std::is_same<T, signed char>::value && !std::is_same<T, unsigned char>::value &&
    !std::is_same<T, wchar_t>::value && !std::is_same<T, char16_t>::value && !std::is_same<T, char32_t>::value;

// The value as a default-formatted string stream writes it. Under the classic locale, which
// neither groups digits nor maps them, an integer's digits are the stream's without making one.
template <class C, class T>
std::basic_string<C> t2s(const T& value)
{
    if constexpr (isStreamedAsNumber<T>) {
        if (std::locale() == std::locale::classic()) {
            char digits[24];
            const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
            return std::basic_string<C>(digits, end.ptr);
        }
    }
    std::basic_ostringstream<C> stream;
    stream << value;
    return stream.str();
}

// Checked conversions: the outcome goes to `error` when given (empty on success).
// Types 2, 3, 10 and 14 as they are, 4 and 5 truncated toward zero; anything else, a null
// value and a floating value outside the int range fail with code 2 and answer 0.
int var2int(const tVariant* value, PError* error);
// The text as a wide-string value; false without value or memory manager or when the
// allocation fails.
bool pstr2var(tVariant* value, const PString& text, IMemoryManager* memory);
// Integer kinds (the boolean included) as a 32-bit integer, floating kinds as a double,
// anything else as its text.
PError var2tvar(const PVariant& variant, tVariant* value, IMemoryManager* memory);

}  // namespace player

#endif
