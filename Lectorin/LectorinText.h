#pragma once
// Texts of the recognition product: UTF-16 code units, the same type as player::vornstring,
// so the add-in hands its host texts to the engine unchanged.
#include <string>

namespace lectorin {

typedef std::basic_string<unsigned short> vornstring;

// Widens ASCII text (the engine's own messages and digit strings).
inline vornstring fromAscii(const char* text)
{
    vornstring out;
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// UTF-8 form of a UTF-16 text; throws utf8::invalid_utf16 on a broken surrogate.
std::string toUtf8(const vornstring& text);
vornstring fromUtf8(const std::string& text);

} // namespace lectorin
