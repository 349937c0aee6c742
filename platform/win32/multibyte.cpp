// Code-page conversions through iconv: the ANSI code page and UTF-8, to and from UTF-16.
#include "windows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <iconv.h>

// Assigning to this name writes the calling thread's slot, the one shared with the other modules.
#define lastError (*win_last_error_slot())

namespace {

// Returns null for a code page other than these two, which both callers turn into
// ERROR_INVALID_PARAMETER. The setting is read at each call, so a change takes effect at the next
// conversion.
const char* charsetOf(uint32_t codePage)
{
    if (codePage == CP_UTF8)
        return "UTF-8";
    if (codePage != CP_ACP)
        return nullptr;
    const char* setting = std::getenv("TESSARY_ANSI_CODEPAGE");
    return setting != nullptr && *setting != '\0' ? setting : "WINDOWS-1251";
}

// Converts every byte; an unconvertible sequence fails the whole text.
bool convert(const char* to, const char* from, const char* in, size_t inBytes, std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes per input byte plus 8 leave room for either direction: 10 input bytes get
    // 48. iconv lowers room as it writes, and the resize below cuts the text to what was used.
    out.assign(inBytes * 4 + 8, '\0');
    char* src = const_cast<char*>(in);
    char* dst = &out[0];
    size_t left = inBytes, room = out.size();
    const bool ok = iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    out.resize(out.size() - room);
    return ok;
}

} // namespace

int MultiByteToWideChar(uint32_t codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR wide, int wideLength)
{
    const char* charset = charsetOf(codePage);
    if (charset == nullptr || flags != 0 || text == nullptr || textLength == 0 || wideLength < 0 ||
        (wideLength > 0 && wide == nullptr)) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A negative length means null-terminated text, and the terminator is converted and counted
    // too: "abc" gives 4 with length -1, but 3 and no terminator with length 3.
    const size_t bytes = textLength < 0 ? std::strlen(text) + 1 : static_cast<size_t>(textLength);
    std::string units;
    if (!convert("UTF-16LE", charset, text, bytes, units)) {
        lastError = 1113;  // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    }
    // Counts UTF-16 units, not characters, so a surrogate pair counts as two.
    const int count = static_cast<int>(units.size() / 2);
    // A size query still converts the text first, so broken input fails here just as it would with
    // a buffer.
    if (wideLength == 0)
        return count;
    if (wideLength < count) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(wide, units.data(), units.size());
    return count;
}

int WideCharToMultiByte(uint32_t codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int textLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    const char* charset = charsetOf(codePage);
    // A replacement character is refused because convert fails on what it cannot represent instead
    // of substituting; that is also why usedDefaultChar is set to FALSE below.
    if (charset == nullptr || flags != 0 || wide == nullptr || wideLength == 0 || textLength < 0 ||
        (textLength > 0 && text == nullptr) || defaultChar != nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    size_t units = 0;
    if (wideLength < 0) {
        while (wide[units] != 0)
            ++units;
        ++units;
    } else {
        units = static_cast<size_t>(wideLength);
    }
    std::string bytes;
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = FALSE;
    // Naming the byte order keeps iconv from treating the text as having a byte order mark.
    // Lengths are in bytes here, hence twice the units.
    if (!convert(charset, "UTF-16LE", reinterpret_cast<const char*>(wide), units * 2, bytes)) {
        lastError = 1113;
        return 0;
    }
    const int count = static_cast<int>(bytes.size());
    if (textLength == 0)
        return count;
    // The text buffer is left untouched when it is too small; there is no partial result.
    if (textLength < count) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(text, bytes.data(), bytes.size());
    return count;
}
