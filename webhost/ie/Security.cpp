/*
 * Decides from per-user registry settings which page origins and ProgIDs are accepted. The
 * header's pageAllowed chains the steps: pageUrlOf asks the container for its address, originOf
 * cuts that down to scheme and authority, and originAllowed looks the result up in a list
 * separated by bars. A failed step yields an empty string, and listed refuses an empty string, so
 * an unreadable address or a missing setting ends in a refusal. Nothing is cached: each question
 * reads the registry again.
 */
#include "Security.h"

#include <winreg.h>

#include <vector>

#include "BuildConstants.h"

namespace iehost {

const char16_t kSettingsKey[] = u"Software\\Tessary\\";

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string folded(std::u16string text)
{
    for (char16_t& c : text)
        c = lower(c);
    return text;
}

// Empty for a missing key, a missing value or a type other than REG_SZ. The first query asks for
// the size in bytes, the second reads the data.
std::u16string setting(const char16_t* name)
{
    const std::u16string key = kSettingsKey + std::u16string(ieBuild().baseName);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::u16string();
    DWORD type = 0, size = 0;
    std::u16string out;
    if (RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= 2) {
        // A REG_SZ may be stored without its terminator, so there is one zeroed unit more than the
        // data needs: 6 bytes give 4 units, the last still 0.
        std::vector<char16_t> buffer(size / 2 + 1, 0);
        if (RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            out = buffer.data();
    }
    RegCloseKey(handle);
    return out;
}

bool listed(const std::u16string& list, const std::u16string& wanted)
{
    if (wanted.empty())
        return false;
    size_t start = 0;
    for (;;) {
        const size_t bar = list.find(u'|', start);
        const std::u16string item = list.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start);
        if (!item.empty() && folded(item) == folded(wanted))
            return true;
        if (bar == std::u16string::npos)
            return false;
        start = bar + 1;
    }
}

} // namespace

std::u16string originOf(const std::u16string& url)
{
    const size_t colon = url.find(u"://");
    if (colon == std::u16string::npos || colon == 0)
        return std::u16string();
    for (size_t i = 0; i < colon; ++i) {
        const char16_t c = lower(url[i]);
        if (!((c >= u'a' && c <= u'z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))))
            return std::u16string();
    }
    size_t end = url.find_first_of(u"/?#", colon + 3);
    std::u16string authority = url.substr(colon + 3, end == std::u16string::npos ? std::u16string::npos : end - colon - 3);
    // Credentials are no part of the origin.
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string::npos)
        authority = authority.substr(at + 1);
    if (authority.empty())
        return std::u16string();
    for (char16_t c : authority)
        if (c <= u' ' || c == u'\\')
            return std::u16string();
    return folded(url.substr(0, colon)) + u"://" + folded(authority);
}

std::u16string pageUrlOf(IUnknown* container)
{
    if (!container)
        return std::u16string();
    IDispatch* page = nullptr;
    if (FAILED(container->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&page))) || !page)
        return std::u16string();
    OLECHAR name[] = u"URL";
    OLECHAR* names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    std::u16string url;
    if (SUCCEEDED(page->GetIDsOfNames(IID_NULL, names, 1, 0x0400, &id))) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        if (SUCCEEDED(page->Invoke(id, IID_NULL, 0x0400, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) &&
            result.vt == VT_BSTR && result.bstrVal)
            url.assign(result.bstrVal, SysStringLen(result.bstrVal));
        VariantClear(&result);
    }
    page->Release();
    return url;
}

bool originAllowed(const std::u16string& origin) { return listed(setting(u"AllowedOrigins"), origin); }

bool progIdAllowed(const std::u16string& progId) { return listed(setting(u"AllowedProgIDs"), progId); }

bool progIdServedBy(const std::u16string& progId, const std::u16string& path)
{
    CLSID clsid;
    if (progId.empty() || path.empty() || FAILED(CLSIDFromProgID(progId.c_str(), &clsid)))
        return false;
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    char16_t buffer[2048] = {};
    // Two bytes are held back, so the zeroed buffer ends in a terminator whatever the stored data
    // is. A longer value fails the query and counts as a different path.
    DWORD size = sizeof buffer - 2, type = 0;
    const bool same = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                          ERROR_SUCCESS &&
                      std::u16string(buffer) == path;
    RegCloseKey(handle);
    return same;
}

} // namespace iehost
