#include "utf_conversion.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include <windows.h>

#include <utf8cpp/utf8.h>

// ASCII runs are copied directly; everything else goes through utfcpp's checked
// conversion, so broken input raises exactly utfcpp's errors.

namespace {
inline bool isContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
} // namespace

std::string wstringToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            continue;
        }
        const char16_t* runEnd = p;
        while (runEnd != end && *runEnd >= 0x80)
            ++runEnd;
        utf8::utf16to8(p, runEnd, std::back_inserter(out));
        p = runEnd;
    }
    return out;
}

std::u16string utf8ToWstring(const char* text, std::size_t length)
{
    // Never more units than bytes.
    std::u16string out(length, u'\0');
    char16_t* o = &out[0];
    const char* p = text;
    const char* const end = text + length;
    while (p != end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            *o++ = static_cast<char16_t>(c);
            ++p;
            continue;
        }
        // Well-formed two- and three-byte forms directly; anything else (four-byte forms,
        // every broken sequence) through utfcpp, which decodes or raises its error.
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(p[1])) {
            *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if (c >= 0xE0 && c <= 0xEF && left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
            const unsigned char second = static_cast<unsigned char>(p[1]);
            const bool overlong = c == 0xE0 && second < 0xA0;
            const bool surrogate = c == 0xED && second >= 0xA0;
            if (!overlong && !surrogate) {
                *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((second & 0x3F) << 6) | (p[2] & 0x3F));
                p += 3;
                continue;
            }
        }
        const uint32_t cp = utf8::next(p, end);
        if (cp > 0xFFFF) {
            *o++ = static_cast<char16_t>(0xD7C0 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::u16string utf8ToWstring(const std::string& text)
{
    return utf8ToWstring(text.data(), text.size());
}

std::string intToHexText(int value)
{
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(value));
    return buffer;
}

int copyWideText(char16_t** destination, const std::u16string& text, int count)
{
    if (!destination || count < 0)
        return 0;
    if (count == 0)
        count = static_cast<int>(text.size()) + 1;
    if (!*destination)
        *destination = new char16_t[static_cast<std::size_t>(count)];
    std::fill(*destination, *destination + count, u'\0');
    // Never past the text's own terminator.
    const std::size_t n = std::min(static_cast<std::size_t>(count), text.size() + 1);
    std::copy(text.c_str(), text.c_str() + n, *destination);
    return count;
}

std::u16string ansi_to_wide(const std::string& text)
{
    if (text.empty())
        return std::u16string();
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        throw std::range_error("text is not in the ANSI code page");
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], n) != n)
        throw std::range_error("text is not in the ANSI code page");
    return wide;
}
