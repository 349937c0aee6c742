// A stand-in for the shell's scripting object: "RegRead" by name through IDispatch, reading a
// text value of the per-user registry ("HKCU\<key>\<value name>").
#include <automation_server.h>
#include <ole2.h>
#include <winreg.h>

#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// {5C3A1E0B-7D41-4F6A-9B2E-3A8C1D5E7F90}, the class the tests register for "WScript.Shell".
const CLSID kShellClass = {0x5C3A1E0B, 0x7D41, 0x4F6A, {0x9B, 0x2E, 0x3A, 0x8C, 0x1D, 0x5E, 0x7F, 0x90}};
// The single member id of Shell: GetIDsOfNames hands it out and Invoke accepts no other.
constexpr DISPID kRegRead = 1;

// Splits the path at its last backslash: "HKCU\Software\App\Name" gives the key "Software\App" and
// the value "Name". "HKCU\Name" is refused, because its only backslash, at 4, lies inside the
// five-character prefix and leaves no key.
HRESULT regRead(const std::u16string& path, VARIANT* result)
{
    const std::u16string prefix = u"HKCU\\";
    const size_t bar = path.rfind(u'\\');
    if (path.compare(0, prefix.size(), prefix) != 0 || bar == std::u16string::npos || bar < prefix.size())
        return E_INVALIDARG;
    const std::u16string key = path.substr(prefix.size(), bar - prefix.size());
    const std::u16string name = path.substr(bar + 1);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != 0)
        return static_cast<HRESULT>(0x80070002u);
    char16_t buffer[1024];
    // One unit is kept free for the null written below: at most 2046 bytes are read, so size / 2
    // is at most 1023, the last index of the buffer.
    DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
    const LSTATUS status =
        RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != 0 || type != REG_SZ)
        return static_cast<HRESULT>(0x80070002u);
    // Registry texts may be stored without a terminating null, and SysAllocString needs one.
    buffer[size / sizeof(char16_t)] = 0;
    if (result) {
        // Releases what the caller's VARIANT held, so it must be initialised. The new BSTR then
        // belongs to the caller.
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(buffer);
    }
    return S_OK;
}

class Shell : public winstandin::com::UntypedDispatch<0> {
public:
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override
    {
        // Just one name per call is resolved; argument names are not supported, so a longer list
        // fails as a whole with each id set to unknown.
        if (count != 1 || !names || !names[0] || std::u16string(names[0]) != u"RegRead") {
            for (UINT i = 0; i < count; ++i)
                ids[i] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = kRegRead;
        return S_OK;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        if (member != kRegRead)
            return DISP_E_MEMBERNOTFOUND;
        // Takes exactly one argument, which must be a non-null BSTR; other types are refused and
        // not converted to text.
        if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR || !params->rgvarg[0].bstrVal)
            return DISP_E_TYPEMISMATCH;
        return regRead(params->rgvarg[0].bstrVal, result);
    }
};

class Factory : public winstandin::com::SingleInterface<IClassFactory, IID_IClassFactory, 0> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Shell* shell = new Shell;
        // Holds the object during QueryInterface and is given back right after, so the caller is
        // left with the reference QueryInterface added. DllGetClassObject treats the factory the
        // same way.
        shell->AddRef();
        const HRESULT hr = shell->QueryInterface(iid, object);
        shell->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != kShellClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    Factory* factory = new Factory;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

// S_FALSE keeps the library loaded; it does not count its live objects, so it could not tell when
// unloading is possible.
EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
