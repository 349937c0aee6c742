#ifndef SIGVAULT_UTF_CONVERSION_H
#define SIGVAULT_UTF_CONVERSION_H

#include <string>

// UTF-16 <-> UTF-8 for everything the add-in hands to or takes from the XML, JSON and
// crypto code. Broken input raises utfcpp's errors (utf8::exception).
std::string wstringToUtf8(const std::u16string& text);
std::u16string utf8ToWstring(const std::string& text);
std::u16string utf8ToWstring(const char* text, std::size_t length);

// Text in the system's ANSI code page to UTF-16; a byte that does not decode raises
// std::range_error.
std::u16string ansi_to_wide(const std::string& text);

// "0x" and exactly eight lower-case hexadecimal digits of the 32-bit pattern.
std::string intToHexText(int value);

// Fills *destination with `count` characters of `text` after zeroing it (count 0: the
// text and its terminator); a null slot first receives a new[] buffer of that size.
// Answers the count copied.
int copyWideText(char16_t** destination, const std::u16string& text, int count);

#endif
