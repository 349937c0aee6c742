#include "utf_conversion.h"

#include <cstdio>
#include <iterator>

#include <utf8cpp/utf8.h>

// ASCII runs are copied directly; everything else goes through utfcpp's checked
// conversion, so broken input raises exactly utfcpp's errors.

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
