#pragma once
// What a page may do. Loading native code is for the pages the user's installer named:
// HKEY_CURRENT_USER\Software\Tessary\<base name>, "AllowedOrigins" (REG_SZ, origins such as
// "https://shop.example" separated by "|"); the COM add-ins a page may name are in
// "AllowedProgIDs" beside it. Both are empty by default.
#include <ole2.h>

#include <string>

namespace iehost {

extern const char16_t kSettingsKey[];  // "Software\Tessary\"

// "scheme://host[:port]" of an absolute URL, scheme and host folded to lower case; empty when
// the text is no such URL.
std::u16string originOf(const std::u16string& url);
// The page address a container site tells through the URL property of its IDispatch.
std::u16string pageUrlOf(IUnknown* container);
bool originAllowed(const std::u16string& origin);
bool progIdAllowed(const std::u16string& progId);
// Whether the ProgID's in-process server is the library at that path.
bool progIdServedBy(const std::u16string& progId, const std::u16string& path);
inline bool pageAllowed(IUnknown* container) { return originAllowed(originOf(pageUrlOf(container))); }

} // namespace iehost
