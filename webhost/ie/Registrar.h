#pragma once
// Our registry scripts. One line per key or value, "<flags> : <path> [= <default>]" or
// "value : <path> | <name> | <data>"; %NAME% takes the replacement of that name. Flags:
// keep (never removed), tree (removed with its subkeys), remove (removed alone), sub
// (removed with the key above it), fresh (deleted whole before it is written). Every key
// lies under HKEY_CLASSES_ROOT, which is the user's Software\Classes.
#include <ole2.h>

#include <map>
#include <string>

namespace iehost {

using Replacements = std::map<std::u16string, std::u16string>;

HRESULT runScript(const char16_t* script, const Replacements& replacements, bool registering);

// Component categories of a class: CLSID\{class}\Implemented Categories\{category}; the
// category key left empty is deleted on removal.
HRESULT registerCategory(REFCLSID clsid, REFGUID category);
HRESULT unregisterCategory(REFCLSID clsid, REFGUID category);

// The type library for the current user: TypeLib\{library}\<version> with its help text,
// the module path under 0\win64 (win32 in the i386 builds), and FLAGS.
HRESULT registerTypeLibForUser(REFGUID library, const char16_t* version, const char16_t* help,
                               const std::u16string& modulePath);
HRESULT unregisterTypeLibForUser(REFGUID library);

std::u16string guidText(REFGUID guid);

} // namespace iehost
