/*
 * Declares the state behind script's calls: m_classes maps full names to sites, while the
 * remaining members hold settings that are passed on to sites as they are created. The raw
 * interface pointers kept here are counted references, which the destructor releases. Public
 * methods come in through COM interfaces, either directly or by way of Invoke.
 */
#pragma once
// The object page script creates first: loads the build's add-in library and hands out one
// site per add-in object.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <winuser.h>

#include "DispatchSupport.h"
#include "Interfaces.h"

namespace iehost {

class AddInServiceEx : public IAddInServiceEx, public IObjectSafety, public IObjectWithSite {
public:
    AddInServiceEx();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IUnknown of the object itself, and its aggregation (Server.cpp attaches an outer object).
    HRESULT ownQueryInterface(REFIID iid, void** object);
    ULONG ownAddRef();
    ULONG ownRelease();
    Aggregation<AddInServiceEx> aggregation{this};

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;

    HRESULT init(IDispatch* listener) override;
    HRESULT loadAddIn(BSTR name, BSTR url, SHORT type) override;
    HRESULT createInstance(BSTR name, IAddInSite** site) override;
    HRESULT releaseObject(IUnknown* src) override;
    HRESULT setLocale(BSTR locale) override;

    HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID iid, void** site) override;

    // Reachable from no interface.
    HRESULT makeTempLibraryName(BSTR* name);
    HRESULT findRecentFile(BSTR fileName, BSTR unused, BSTR* path);

private:
    // Private, so that the object ends only through its reference count; RefCount is a friend for
    // that reason.
    virtual ~AddInServiceEx();

    // Holds what createInstance needs to make further sites of a class. A site sits in ahead or in
    // issued, not in both, and the entry owns one reference to it either way.
    struct ClassEntry {
        // Starts outside the range 1000 to 1999 that marks a shared site, so a class counts as
        // unshared until getVersion stores a number.
        LONG info = -1;
        std::u16string className;
        std::u16string location;
        int16_t kind = 2;
        IAddInSite* ahead = nullptr;
        std::vector<IAddInSite*> issued;
    };

    bool addIn(const std::u16string& name, const std::u16string& url, int16_t kind);
    IAddInSite* createAddInSite();
    bool pageAllowedHere();

    friend class RefCount<AddInServiceEx>;
    RefCount<AddInServiceEx> m_refs;
    DWORD m_safety = 0;
    std::map<std::u16string, ClassEntry> m_classes;
    // Holds the plain names given to loadAddIn, such as "Tools", whereas the keys of m_classes
    // also carry the registered name, as in "Tools.Scan".
    std::set<std::u16string> m_loaded;
    std::u16string m_locale;
    // Becomes true with the first non-empty locale and stays so; until then new sites receive no
    // setLocale call.
    bool m_hasLocale = false;
    std::u16string m_userLanguage;
    IDispatch* m_listener = nullptr;
    IUnknown* m_container = nullptr;
    UINT_PTR m_timer = 0;
};

} // namespace iehost
