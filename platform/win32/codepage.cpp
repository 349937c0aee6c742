// Code-page conversions of the Windows base layer, over iconv.
#include "windows.h"
#include "stringapiset.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <iconv.h>

namespace {

// CP_ACP is resolved through GetACP first, so a setting of 65001 ends up as UTF-8 and the default
// as "CP1251".
std::string iconvName(UINT codePage)
{
    if (codePage == CP_ACP)
        codePage = GetACP();
    if (codePage == CP_UTF8 || codePage == CP_THREAD_ACP)
        return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice. Check
// ok() before convert, as an unknown encoding name leaves no usable descriptor.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // One step: 0 done, EILSEQ/EINVAL at `in`, E2BIG never (the output grows).
    int convert(const char*& in, size_t& inLeft, std::string& out)
    {
        while (inLeft > 0) {
            char buffer[256];
            char* o = buffer;
            size_t oLeft = sizeof buffer;
            char* i = const_cast<char*>(in);
            // iconv advances the pointers and counts itself. After an error, in stands at the
            // first byte it could not convert, and the caller must step past it before calling
            // again or the same error returns.
            const size_t r = iconv(cd_, &i, &inLeft, &o, &oLeft);
            // errno is saved at once, before later calls can change it. E2BIG just means that the
            // 256-byte buffer is full, so the loop empties it and continues.
            const int e = r == static_cast<size_t>(-1) ? errno : 0;
            out.append(buffer, static_cast<size_t>(o - buffer));
            in = i;
            if (e != 0 && e != E2BIG) {
                // Puts the descriptor back into its initial state, so that the next call starts
                // fresh behind the bad input.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return e;
            }
        }
        return 0;
    }

private:
    iconv_t cd_;
};

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

UINT GetACP()
{
    const char* setting = std::getenv("TESSARY_ANSI_CODE_PAGE");
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(setting, &end, 10);
        // The whole text must be a number from 1 to 65535; "1252x" falls back to the default. Zero
        // is refused because it is CP_ACP itself, which would send iconvName to a code page named
        // "CP0".
        if (end != nullptr && *end == '\0' && value > 0 && value < 65536)
            return static_cast<UINT>(value);
    }
    return 1251;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int textLength, LPWSTR wide, int wideLength)
{
    if (text == nullptr || textLength == 0 || textLength < -1 || wideLength < 0 || (wide == nullptr && wideLength != 0) ||
        (flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted too and counts in the result; with an explicit length
    // the output gets no terminator of its own.
    const size_t length = textLength == -1 ? std::strlen(text) + 1 : static_cast<size_t>(textLength);
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    Converter converter("UTF-16LE", iconvName(codePage));
    if (!converter.ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string bytes;
    const char* in = text;
    size_t left = length;
    while (converter.convert(in, left, bytes) != 0) {
        if ((flags & MB_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // U+FFFD in little-endian order stands in for one bad byte, and conversion resumes at the
        // next. In UTF-8, 61 FF 62 gives three units: a, U+FFFD, b.
        bytes.append("\xFD\xFF", 2);
        ++in;
        --left;
    }
    const size_t units = bytes.size() / 2;
    // A zero length asks for the needed size in units. A buffer that is too small fails below with
    // nothing written.
    if (wideLength == 0)
        return static_cast<int>(units);
    if (units > static_cast<size_t>(wideLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Units are put together byte by byte, so the result does not depend on the byte order of the
    // machine.
    for (size_t i = 0; i < units; ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return static_cast<int>(units);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int textLength,
                        LPCCH defaultChar, LPBOOL usedDefaultChar)
{
    // CP_ACP may itself stand for UTF-8, so it is resolved before the rule that UTF-8 takes
    // neither a default character nor a used flag.
    const bool utf8 = (codePage == CP_ACP ? GetACP() : codePage) == CP_UTF8;
    if (wide == nullptr || wideLength == 0 || wideLength < -1 || textLength < 0 ||
        (text == nullptr && textLength != 0) || (flags & ~WC_ERR_INVALID_CHARS) != 0 ||
        (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t units = 0;
    if (wideLength == -1) {
        while (wide[units] != 0)
            ++units;
        ++units;
    } else {
        units = static_cast<size_t>(wideLength);
    }
    std::string source(units * 2, '\0');
    for (size_t i = 0; i < units; ++i) {
        source[2 * i] = static_cast<char>(wide[i] & 0xFF);
        source[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    Converter converter(iconvName(codePage), "UTF-16LE");
    if (!converter.ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Just the first byte of defaultChar is used; without one, a question mark. UTF-8 output gets
    // the three bytes of U+FFFD.
    const std::string replacement = utf8 ? std::string("\xEF\xBF\xBD") : std::string(defaultChar ? defaultChar : "?", 1);
    bool usedDefault = false;
    std::string out;
    const char* in = source.data();
    size_t left = source.size();
    while (converter.convert(in, left, out) != 0) {
        if ((flags & WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // A whole pair is skipped for an unmappable character outside the basic plane.
        const size_t at = static_cast<size_t>(in - source.data()) / 2;
        // D83D DE00 under code page 1251 therefore yields one question mark, not two. A surrogate
        // without its partner is skipped alone.
        const size_t skip = at + 1 < units && isHighSurrogate(wide[at]) && isLowSurrogate(wide[at + 1]) ? 2 : 1;
        out += replacement;
        usedDefault = true;
        in += 2 * skip;
        left = left > 2 * skip ? left - 2 * skip : 0;
    }
    // Set before the size checks, so it is also valid for a call that asks for the size or fails
    // for lack of room.
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    if (textLength == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(textLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(text, out.data(), out.size());
    return static_cast<int>(out.size());
}
