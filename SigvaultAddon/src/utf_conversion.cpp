#include "utf_conversion.h"

#include <cstdio>
#include <iterator>

#include <utf8cpp/utf8.h>

std::string wstringToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::u16string utf8ToWstring(const char* text, std::size_t length)
{
    std::u16string out;
    out.reserve(length);
    utf8::utf8to16(text, text + length, std::back_inserter(out));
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
