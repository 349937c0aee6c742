#ifndef REGISTRY_KEYS_H
#define REGISTRY_KEYS_H

// Questions about registry keys that registration code asks before it removes one.

#include <string>

#include "winreg.h"

namespace winstandin {
namespace com {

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
