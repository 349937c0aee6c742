#ifndef WINREG_STANDIN_H
#define WINREG_STANDIN_H

// The per-user registry, kept in the folder $TESSARY_REGISTRY (default ~/.tessary-registry).
// Each key is a folder, named by its key name folded to lower case with every byte other
// than a letter, digit, '.', '-', '_', '{' or '}' written as %XX; the values of a key are
// the lines of the file ".values" in its folder (see winstandin::com::parseValues).
// HKEY_CLASSES_ROOT is the user's HKEY_CURRENT_USER\Software\Classes.

#include "ole2.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef int32_t LSTATUS;
typedef uint8_t BYTE;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_BADKEY 1010u
#define ERROR_CANTWRITE 1013u

COMLAYER_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                     DWORD* disposition);
COMLAYER_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
COMLAYER_API LSTATUS RegCloseKey(HKEY key);
// Null or empty name: the key's default value.
COMLAYER_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                    DWORD size);
COMLAYER_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                      DWORD* size);
COMLAYER_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Only a key without subkeys.
COMLAYER_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// The key with all its subkeys; a null subKey empties the key itself.
COMLAYER_API LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Subkeys in name order; the names come back folded to lower case.
COMLAYER_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved,
                                   LPWSTR keyClass, DWORD* classLength, void* lastWrite);

namespace winstandin {
namespace com {

struct RegistryValue {
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
};
// ".values": one line per value, "<name> <type> <hex data>", the name written as a key
// folder's name is ("@" for the default value). False for text that is not such lines.
COMLAYER_API bool parseValues(const std::string& text, std::vector<RegistryValue>& values);
COMLAYER_API std::string formatValues(const std::vector<RegistryValue>& values);
// A key name as its folder name, and back; false when the folder name is not one.
COMLAYER_API std::string keyFolderName(const std::u16string& name);
COMLAYER_API bool keyNameOfFolder(const std::string& folder, std::u16string& name);
// The registry's folder.
COMLAYER_API std::string registryRoot();

} // namespace com
} // namespace winstandin

#endif
