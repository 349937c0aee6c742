/*
 * Registers and unregisters the library under HKEY_CLASSES_ROOT from a small line-based script,
 * and handles component categories and the per-user type library beside it. runScript turns the
 * text into Line records through parseLine, which fills in the %NAME% placeholders, then walks
 * them forward to write keys or backward to delete them. The registry helpers pass LSTATUS values
 * up, and fromStatus turns them into an HRESULT at the public edge.
 */
#include "Registrar.h"

#include <oaidl.h>
#include <registry_keys.h>
#include <winreg.h>

#include "TypeLibrary.h"

#include <vector>

namespace iehost {

namespace {

using winstandin::com::hasSubkeys;
using winstandin::com::keyExists;

// Puts the low 16 bits of the Win32 code into the 0x8007 range: status 5 becomes 0x80070005, which
// is E_ACCESSDENIED.
HRESULT fromStatus(LSTATUS status)
{
    return status == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(status) & 0xFFFF));
}

std::u16string trimmed(const std::u16string& text)
{
    const size_t first = text.find_first_not_of(u" \t");
    if (first == std::u16string::npos)
        return std::u16string();
    // The carriage return is dropped at the end only, so that a line of text ending in CR LF
    // parses like one ending in LF.
    const size_t last = text.find_last_not_of(u" \t\r");
    return text.substr(first, last - first + 1);
}

// Swaps each known %NAME% for its value. An unknown name stays as written: only its first percent
// sign is copied and the scan goes on behind it, so in "%A%B%" with only B known, the result is
// "%A" followed by B's value. Inserted values are not scanned again.
std::u16string replaced(const std::u16string& text, const Replacements& replacements)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == u'%') {
            const size_t end = text.find(u'%', i + 1);
            if (end != std::u16string::npos) {
                auto it = replacements.find(text.substr(i + 1, end - i - 1));
                if (it != replacements.end()) {
                    out += it->second;
                    i = end + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

LSTATUS setText(HKEY key, const char16_t* name, const std::u16string& text)
{
    // The size is in bytes and includes the terminating null: "ab" is stored as (2 + 1) * 2 = 6
    // bytes. A null name sets the key's default value.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Opens the key or creates it with its missing parents; a null defaultValue leaves an existing
// default as it is.
LSTATUS writeKey(const std::u16string& path, const std::u16string* defaultValue)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    if (defaultValue)
        status = setText(key, nullptr, *defaultValue);
    RegCloseKey(key);
    return status;
}

// A key that is already gone counts as success, so removal can be repeated. With tree the subkeys
// go too.
LSTATUS deleteIfThere(const std::u16string& path, bool tree)
{
    if (!keyExists(HKEY_CLASSES_ROOT, path))
        return ERROR_SUCCESS;
    return tree ? RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()) : RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

struct Line {
    std::u16string flags;
    std::u16string path;
    bool hasDefault = false;
    std::u16string defaultValue;
    std::u16string valueName;
    std::u16string valueData;
    bool isValue = false;
    // Matches whole words between spaces, so "keep" is not found inside "keeper"; after a partial
    // hit the search goes on behind it.
    bool has(const char16_t* flag) const
    {
        size_t at = 0;
        const std::u16string f(flag);
        while ((at = flags.find(f, at)) != std::u16string::npos) {
            const bool startOk = at == 0 || flags[at - 1] == u' ';
            const bool endOk = at + f.size() == flags.size() || flags[at + f.size()] == u' ';
            if (startOk && endOk)
                return true;
            at += f.size();
        }
        return false;
    }
};

// Reads "flags : path = default", where the default is optional, or "value : path | name | data".
// The line is split before placeholders are replaced, so a replacement that itself contains " = "
// or " | " cannot shift the fields.
bool parseLine(const std::u16string& raw, const Replacements& replacements, Line& line)
{
    const size_t colon = raw.find(u" : ");
    if (colon == std::u16string::npos)
        return false;
    line.flags = trimmed(raw.substr(0, colon));
    std::u16string rest = raw.substr(colon + 3);
    if (line.flags == u"value") {
        const size_t a = rest.find(u" | ");
        const size_t b = a == std::u16string::npos ? a : rest.find(u" | ", a + 3);
        if (b == std::u16string::npos)
            return false;
        line.isValue = true;
        line.path = replaced(trimmed(rest.substr(0, a)), replacements);
        line.valueName = replaced(trimmed(rest.substr(a + 3, b - a - 3)), replacements);
        line.valueData = replaced(trimmed(rest.substr(b + 3)), replacements);
        return true;
    }
    const size_t eq = rest.find(u" = ");
    line.path = replaced(trimmed(rest.substr(0, eq)), replacements);
    if (eq != std::u16string::npos) {
        line.hasDefault = true;
        line.defaultValue = replaced(trimmed(rest.substr(eq + 3)), replacements);
    }
    // An empty path would mean HKEY_CLASSES_ROOT itself, so such a key line is refused.
    return !line.path.empty();
}

} // namespace

HRESULT runScript(const char16_t* script, const Replacements& replacements, bool registering)
{
    // The whole script is parsed before the registry is touched, so a malformed line returns
    // E_INVALIDARG with nothing changed.
    std::vector<Line> lines;
    const std::u16string text(script);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string raw = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (raw.empty() || raw[0] == u'#')
            continue;
        Line line;
        if (!parseLine(raw, replacements, line))
            return E_INVALIDARG;
        lines.push_back(line);
    }
    if (registering) {
        for (const Line& line : lines) {
            LSTATUS status;
            if (line.isValue) {
                HKEY key = nullptr;
                status = RegCreateKeyExW(HKEY_CLASSES_ROOT, line.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE, nullptr, &key, nullptr);
                if (status == ERROR_SUCCESS) {
                    status = setText(key, line.valueName.c_str(), line.valueData);
                    RegCloseKey(key);
                }
            } else {
                // A "fresh" key is deleted with its subtree before it is written, so nothing from
                // an earlier registration survives in it. A failure here or below stops the run,
                // and lines already written stay.
                if (line.has(u"fresh") && (status = deleteIfThere(line.path, true)) != ERROR_SUCCESS)
                    return fromStatus(status);
                status = writeKey(line.path, line.hasDefault ? &line.defaultValue : nullptr);
            }
            if (status != ERROR_SUCCESS)
                return fromStatus(status);
        }
        return S_OK;
    }
    // Removal: deepest lines first, so that a key is empty when it goes alone.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const Line& line = *it;
        // Value lines are not undone one by one; a value disappears only when its key is deleted.
        if (line.isValue || line.has(u"keep") || line.has(u"sub"))
            continue;
        LSTATUS status = ERROR_SUCCESS;
        if (line.has(u"tree"))
            status = deleteIfThere(line.path, true);
        else if (line.has(u"remove") && !hasSubkeys(HKEY_CLASSES_ROOT, line.path))
            status = deleteIfThere(line.path, false);
        if (status != ERROR_SUCCESS)
            return fromStatus(status);
    }
    return S_OK;
}

std::u16string guidText(REFGUID guid)
{
    // The braced text has 38 characters and a terminator, so 40 is enough.
    OLECHAR buffer[40] = {};
    StringFromGUID2(guid, buffer, 40);
    return buffer;
}

HRESULT registerCategory(REFCLSID clsid, REFGUID category)
{
    // The key's existence is the whole entry, so no default value is written.
    return fromStatus(writeKey(u"CLSID\\" + guidText(clsid) + u"\\Implemented Categories\\" + guidText(category), nullptr));
}

HRESULT unregisterCategory(REFCLSID clsid, REFGUID category)
{
    const std::u16string folder = u"CLSID\\" + guidText(clsid) + u"\\Implemented Categories";
    LSTATUS status = deleteIfThere(folder + u"\\" + guidText(category), false);
    // The folder goes only when its last category has gone; categories registered by others keep
    // it.
    if (status == ERROR_SUCCESS && keyExists(HKEY_CLASSES_ROOT, folder) && !hasSubkeys(HKEY_CLASSES_ROOT, folder))
        status = deleteIfThere(folder, false);
    const std::u16string required = u"CLSID\\" + guidText(clsid) + u"\\Required Categories";
    if (status == ERROR_SUCCESS && keyExists(HKEY_CLASSES_ROOT, required) && !hasSubkeys(HKEY_CLASSES_ROOT, required))
        status = deleteIfThere(required, false);
    return fromStatus(status);
}

HRESULT registerTypeLibForUser(const std::u16string& modulePath)
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it, which leaves that to the per-user
    // call below.
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr))
        return hr;
    // "/opt/x/lib.so" gives "/opt/x/"; without a slash, rfind's npos plus one wraps to 0 and the
    // folder is empty.
    const std::u16string folder = modulePath.substr(0, modulePath.rfind(u'/') + 1);
    hr = RegisterTypeLibForUser(library, modulePath.c_str(), folder.c_str());
    library->Release();
    return hr;
}

HRESULT unregisterTypeLibForUser()
{
    // The identity comes from the built-in table, so the module need not be loaded as a type
    // library to unregister it.
    return UnRegisterTypeLibForUser(*kTypeLibrary.libid, kTypeLibrary.major, kTypeLibrary.minor, kTypeLibrary.lcid,
                                    kTypeLibrary.syskind);
}

} // namespace iehost
