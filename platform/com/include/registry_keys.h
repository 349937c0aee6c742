#ifndef REGISTRY_KEYS_H
#define REGISTRY_KEYS_H

// Registry steps that registration code shares: a text value written, and the questions asked
// before a key is removed.

#include <string>

#include "winreg.h"

namespace winstandin {
namespace com {

// Writes a text value, creating the key when it is missing.
inline LSTATUS writeText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                                     nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status;
}

inline bool keyExists(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// True when the key can be opened and has at least one subkey.
inline bool hasSubkeys(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char16_t name[256];
    DWORD length = 256;
    const bool any = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return any;
}

} // namespace com
} // namespace winstandin

#endif
