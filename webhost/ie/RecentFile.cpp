/*
 * Looks a file name up in the open and save dialogs' recent lists, which are kept by extension in
 * the registry. It creates the shell's scripting object, finds "RegRead" by name, reads the order
 * list, and then reads the entries one by one until a path contains the name and exists on disk.
 */
#include "RecentFile.h"

#include <sys/stat.h>

#include <string>

#include "DispatchSupport.h"
#include "Values.h"

namespace iehost {

namespace {

// One text through the object's "RegRead", by name.
HRESULT regRead(IDispatch* shell, DISPID id, const std::u16string& path, std::u16string& out)
{
    Bstr text(path);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // Borrowed from text, which frees it, so arg must not be cleared as well.
    arg.bstrVal = text.get();
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = shell->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // A registry value need not be a string; converting in place makes bstrVal valid to read.
    if (SUCCEEDED(hr))
        hr = VariantChangeType(&result, &result, 0, VT_BSTR);
    if (SUCCEEDED(hr))
        out = textOf(result.bstrVal);
    VariantClear(&result);
    return hr;
}

} // namespace

HRESULT findRecentDialogFile(BSTR name, BSTR* path)
{
    if (path)
        *path = nullptr;
    const std::u16string file = textOf(name);
    const size_t dot = file.rfind(u'.');
    // "a.tar.gz" gives "gz", an empty name gives "*", and a name without a dot gives an empty
    // extension.
    const std::u16string extension = file.empty() ? u"*" : dot == std::u16string::npos ? u"" : file.substr(dot + 1);
    const std::u16string key =
        u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSaveMRU\\" + extension;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(u"WScript.Shell", &clsid);
    if (FAILED(hr))
        return hr;
    IDispatch* shell = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&shell));
    if (FAILED(hr))
        return hr;
    OLECHAR method[] = u"RegRead";
    OLECHAR* names[] = {method};
    DISPID id = DISPID_UNKNOWN;
    hr = shell->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    std::u16string order;
    if (SUCCEEDED(hr))
        hr = regRead(shell, id, key + u"\\MRUList", order);
    if (FAILED(hr)) {
        shell->Release();
        return hr;
    }
    // The answer if the loop ends without a match.
    hr = static_cast<HRESULT>(0x80070003u);
    // Each character names one value under the key: with "ba", value b is tried first, then a. An
    // unreadable entry is skipped and does not end the search.
    for (char16_t letter : order) {
        std::u16string entry;
        if (FAILED(regRead(shell, id, key + u"\\" + letter, entry)) || entry.find(file) == std::u16string::npos)
            continue;
        struct stat info;
        if (stat(toThreadCodePage(entry.c_str(), static_cast<DWORD>(entry.size())).c_str(), &info) != 0)
            continue;
        // A caller that passes no path still learns from S_OK that a file was found.
        if (path)
            *path = SysAllocStringLen(entry.data(), static_cast<UINT>(entry.size()));
        hr = S_OK;
        break;
    }
    shell->Release();
    return hr;
}

} // namespace iehost
