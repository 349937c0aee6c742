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

// The library's own type library (loaded from the module file) for the current user, and
// its removal: the COM layer's per-user type-library registration.
HRESULT registerTypeLibForUser(const std::u16string& modulePath);
HRESULT unregisterTypeLibForUser();

std::u16string guidText(REFGUID guid);

} // namespace iehost
