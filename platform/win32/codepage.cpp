#include "stringapiset.h"

#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool knownCodePage(uint32_t codePage)
{
    return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

std::u16string toUtf16(const unsigned char* s, size_t n)
{
    std::u16string out;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        char32_t c;
        size_t extra;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            extra = 3;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        const bool complete = k == extra + 1;
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (!complete || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += k;
    }
    return out;
}

std::string toUtf8(const char16_t* s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

template <typename T, typename S>
int deliver(const S& result, T* buffer, int size)
{
    if (size == 0)
        return static_cast<int>(result.size());
    if (result.size() > static_cast<size_t>(size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < result.size(); ++i)
        buffer[i] = static_cast<T>(result[i]);
    return static_cast<int>(result.size());
}

} // namespace

int MultiByteToWideChar(uint32_t codePage, DWORD, LPCSTR text, int length, LPWSTR buffer, int size)
{
    if (!knownCodePage(codePage) || !text || length == 0 || size < 0 || length < -1 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = length == -1 ? std::char_traits<char>::length(text) + 1 : static_cast<size_t>(length);
    return deliver(toUtf16(reinterpret_cast<const unsigned char*>(text), n), buffer, size);
}

int WideCharToMultiByte(uint32_t codePage, DWORD, LPCWSTR text, int length, LPSTR buffer, int size, LPCSTR,
                        BOOL* usedDefault)
{
    if (!knownCodePage(codePage) || !text || length == 0 || size < 0 || length < -1 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefault)
        *usedDefault = FALSE;
    const size_t n = length == -1 ? std::char_traits<char16_t>::length(text) + 1 : static_cast<size_t>(length);
    return deliver(toUtf8(text, n), buffer, size);
}
