#ifndef CAPI_UTF_H
#define CAPI_UTF_H

// UTF-8 and UTF-16 conversions shared by the core and the crypt32 modules.

#include <iterator>
#include <string>

#include <utf8cpp/utf8.h>

namespace capi_utf {

// Empty when the text is not valid UTF-8.
inline std::u16string wideUtf8(const std::string& text)
{
    std::u16string out;
    try {
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear();
    }
    return out;
}

// False when the text is not valid UTF-16.
inline bool utf8Of(const std::u16string& wide, std::string& out)
{
    out.clear();
    try {
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        return false;
    }
    return true;
}

} // namespace capi_utf

#endif
