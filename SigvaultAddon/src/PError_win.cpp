// The Windows-error constructor of the cryptography add-in's framework build.
#include "PError.h"

#include <windows.h>

#include "utf_conversion.h"

PError::PError(int windowsCode, const PString& module, const PString& method, int line)
{
    DWORD code = static_cast<DWORD>(windowsCode);
    if (code == 0)
        code = GetLastError();
    if (code == 0)
        return;
    setError(static_cast<int>(code), PString());
    char* systemText = nullptr;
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
