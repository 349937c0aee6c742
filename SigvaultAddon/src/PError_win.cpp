// The Windows-error constructor of the cryptography add-in's framework build.
#include "PError.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "utf_conversion.h"

// Code 0 means "ask the system": GetLastError is read, so such an object must be built right after
// the failed call, before another API call changes the value. If that is 0 too, nothing is set.
PError::PError(int windowsCode, const PString& module, const PString& method, int line)
{
    DWORD code = static_cast<DWORD>(windowsCode);
    if (code == 0)
        code = GetLastError();
    if (code == 0)
        return;
    // The code is stored first with an empty text, so it survives when the system has no message
    // for it.
    setError(static_cast<int>(code), PString());
    char* systemText = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system writes the address of a new block into
    // systemText, which is why a pointer to the pointer is passed and LocalFree follows.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        1033, reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
    if (length == 0 || !systemText) {
        if (systemText)
            LocalFree(systemText);
        return;
    }
    const std::string message = "Ошибка " + intToHexText(static_cast<int>(code)) + ":" + std::string(systemText, length);
    LocalFree(systemText);
    setError(static_cast<int>(code), PString(message));
    setInfo(module, method, line);
}

PString PError::toString(unsigned level) const
{
    PString text;
    if (level >= 2 && !module().isEmpty())
        text += module() + PString(":");
    if (level >= 3 && !method().isEmpty())
        text += method() + PString(":");
    if (level >= 4 && line() > 0)
        text += PString(std::to_string(line()));
    if (level >= 1)
        text += PString::printf("[%d]  ", code());
    text += message();
    return text;
}

PString PString::printf(const char* format, ...)
{
    if (!format)
        return PString();
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures, and it uses up the list it walks, so the second needs one
    // of its own.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string bytes;
    if (length > 0) {
        // One byte more than the text, for the terminator, which is then cut off: "[5]  " needs 5
        // bytes, is written into 6 and ends as 5.
        bytes.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&bytes[0], bytes.size(), format, args);
        bytes.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return PString(bytes);
}
