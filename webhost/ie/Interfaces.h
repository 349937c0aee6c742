/*
 * Declares the COM contracts between a page, the service and the sites it hands out, and the
 * adapters behind a site. A caller gets a site from the service's createInstance and works with it
 * through IAddInSite, by name over IDispatch or directly through the vtable. ISiteEx and
 * IInnerListener take errors, events and status text, and an adapter reaches the latter through
 * siteListener. The order of the virtual methods is the binary layout that callers are built
 * against, so methods must not be moved or inserted.
 */
#pragma once
// The host's COM interfaces: the page-facing duals, the site's two inner faces, the two
// adapter faces, and the safety interface script engines ask for.
#include <ole2.h>

#ifndef E_ACCESSDENIED
// The cast makes the value negative as a signed HRESULT, which is what FAILED tests for.
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#endif

namespace iehost {

// With extern, each of these constants has one definition shared by the library instead of a
// private copy in every source file that includes this header.
extern const IID LIBID_AddInWebLib;
extern const IID IID_IAddInServiceEx;         // answered by the service
extern const IID IID_IAddInServiceExTypeLib;  // only names its type information
extern const IID IID_IAddInSite;
extern const IID IID_IAddInSiteEx;
extern const IID IID_IAdapterCOM;
extern const IID IID_IAdapterNative;
extern const IID IID_IInnerListener;
extern const IID IID_ISiteEx;
extern const IID IID_IContext;
extern const IID IID_IAdapterDefBase;
extern const IID IID_IObjectSafety;
extern const IID IID_IObjectWithSite;
extern const CLSID CLSID_AddInServiceEx;
extern const CLSID CLSID_AddInSite;
extern const CLSID CLSID_AdapterCOM;
extern const CLSID CLSID_AdapterNative;
extern const GUID CATID_SafeForScripting;
extern const GUID CATID_SafeForInitializing;

// Named early because createInstance below hands out a pointer to it.
class IAddInSite;

class IAddInServiceEx : public IDispatch {
public:
    virtual HRESULT init(IDispatch* listener) = 0;
    virtual HRESULT loadAddIn(BSTR name, BSTR url, SHORT type) = 0;
    virtual HRESULT createInstance(BSTR name, IAddInSite** site) = 0;
    virtual HRESULT releaseObject(IUnknown* src) = 0;
    virtual HRESULT setLocale(BSTR locale) = 0;

protected:
    // Protected and not virtual: outside code cannot delete an object through the interface, so
    // its life ends by Release, and no destructor entries appear in the vtable, where COM callers
    // would not expect them. The other interfaces here follow the same rule.
    ~IAddInServiceEx() = default;
};

class IAddInSite : public IDispatch {
public:
    virtual HRESULT initialize(BSTR clsid, LONG getInfo, SHORT type, BSTR filename) = 0;
    virtual HRESULT getName(BSTR* name) = 0;
    virtual HRESULT getObject(IUnknown** object) = 0;
    virtual HRESULT getPropertyValue(BSTR name, VARIANT* value) = 0;
    virtual HRESULT setPropertyValue(BSTR name, VARIANT* value) = 0;
    // The arguments travel together in one VARIANT; arrayOf in DispatchSupport.h reads such a
    // value as an array of variants, direct or by reference, and gives null for other types.
    virtual HRESULT call(BSTR name, VARIANT* params, VARIANT* result) = 0;
    virtual HRESULT done() = 0;
    virtual HRESULT getVersion(LONG* version) = 0;
    virtual HRESULT getInfo(BSTR* info) = 0;

protected:
    ~IAddInSite() = default;
};

// The event queue holds a counted pointer to this interface and calls externalEvent,
// setStatusLine, resetStatusLine and addError on it, so for queued events these four run on the
// thread that drains.
class ISiteEx : public IUnknown {
public:
    virtual HRESULT setListener(IDispatch* listener) = 0;
    virtual HRESULT setLocale(BSTR text) = 0;
    virtual HRESULT setUserLanguage(BSTR text) = 0;
    virtual HRESULT addError(WORD code, BSTR source, BSTR description, LONG result) = 0;
    virtual HRESULT readValue(BSTR name, VARIANT* value) = 0;
    virtual HRESULT writeValue(BSTR name, VARIANT* value) = 0;
    virtual HRESULT registerProfileAs(BSTR name) = 0;
    virtual HRESULT setStatusLine(BSTR text) = 0;
    virtual HRESULT resetStatusLine() = 0;
    virtual HRESULT externalEvent(BSTR source, BSTR message, BSTR data) = 0;
    virtual HRESULT getObject(BSTR name) = 0;
    virtual HRESULT registerClassName(BSTR key) = 0;
    virtual HRESULT messageBox(BSTR text) = 0;
    virtual HRESULT queryBox(BSTR text, VARIANT* answer) = 0;
    virtual HRESULT getUserAgent(VARIANT* value) = 0;
    virtual HRESULT createObject(BSTR name, VARIANT* value) = 0;
    virtual HRESULT getVersion(BSTR* version) = 0;

protected:
    ~ISiteEx() = default;
};

class IInnerListener : public IUnknown {
public:
    virtual HRESULT SetEventBufferDepth(LONG depth) = 0;
    virtual HRESULT GetEventBufferDepth(LONG* depth) = 0;
    virtual HRESULT CleanEventBuffer() = 0;
    virtual HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) = 0;
    virtual HRESULT AddError(WORD code, BSTR source, BSTR description, LONG result) = 0;
    // Besides the HRESULT there are separate outputs for an error code and its text, which
    // readValue on the site's other interface does not have.
    virtual HRESULT Read(BSTR name, VARIANT* value, LONG* errorCode, BSTR* errorText) = 0;
    virtual HRESULT Write(BSTR name, VARIANT* value) = 0;
    virtual HRESULT RegisterProfileAs(BSTR name) = 0;
    virtual HRESULT SetStatusLine(BSTR text) = 0;
    virtual HRESULT ResetStatusLine() = 0;

protected:
    ~IInnerListener() = default;
};

// An adapter's way back to its site's inner listener, set only on success. Not counted: the
// site owns the adapter and outlives it, and a counted reference back would keep both alive
// for ever.
inline HRESULT siteListener(IUnknown* site, IInnerListener*& listener)
{
    // On this path and on a failed query the caller's listener keeps its earlier value.
    if (!site)
        return E_FAIL;
    IInnerListener* found = nullptr;
    const HRESULT hr = site->QueryInterface(IID_IInnerListener, reinterpret_cast<void**>(&found));
    if (FAILED(hr))
        return hr;
    // Gives back the reference that QueryInterface has just added; the pointer stays usable only
    // as long as the site lives.
    found->Release();
    listener = found;
    return S_OK;
}

class IAdapterDefBase : public IUnknown {
public:
    virtual HRESULT initialize(IUnknown* site) = 0;
    virtual HRESULT getInfo(LONG* info) = 0;
    virtual HRESULT registerExtensionAs(BSTR* name) = 0;
    virtual HRESULT isComponentLoaded(LONG* loaded) = 0;
    virtual HRESULT connect(BSTR className, BSTR path) = 0;
    virtual HRESULT disconnect() = 0;
    // These two slots hold their place in the vtable: without them setLocale and setUserLanguage
    // would move up, and callers built against this layout would reach the wrong methods.
    virtual HRESULT reserved1() = 0;
    virtual HRESULT reserved2() = 0;
    virtual HRESULT setLocale(BSTR text) = 0;
    virtual HRESULT setUserLanguage(BSTR text) = 0;

protected:
    ~IAdapterDefBase() = default;
};

// Members can be used by name, or looked up with FindProp and FindMethod, whose number is what the
// queries about names, access and parameters take.
class IContext : public IUnknown {
public:
    virtual HRESULT getPropVal(BSTR name, VARIANT* value) = 0;
    virtual HRESULT setPropVal(BSTR name, VARIANT* value) = 0;
    virtual HRESULT call(BSTR name, VARIANT* params, VARIANT* result) = 0;
    virtual HRESULT GetNProps(LONG* count) = 0;
    virtual HRESULT GetPropName(LONG number, LONG alias, BSTR* name) = 0;
    virtual HRESULT IsPropReadable(LONG number, LONG* readable) = 0;
    virtual HRESULT IsPropWritable(LONG number, LONG* writable) = 0;
    virtual HRESULT FindProp(BSTR name, LONG* number) = 0;
    virtual HRESULT GetNMethods(LONG* count) = 0;
    virtual HRESULT GetMethodName(LONG number, LONG alias, BSTR* name) = 0;
    virtual HRESULT GetNParams(LONG number, LONG* count) = 0;
    virtual HRESULT IsParamIn(LONG method, LONG param, LONG* in) = 0;
    virtual HRESULT IsParamOut(LONG method, LONG param, LONG* out) = 0;
    virtual HRESULT HasParamDefValue(LONG method, LONG param, LONG* has) = 0;
    virtual HRESULT HasRetVal(LONG number, LONG* has) = 0;
    virtual HRESULT FindMethod(BSTR name, LONG* number) = 0;

protected:
    ~IContext() = default;
};

// Separate bits that can be combined; both together are 0x3.
#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001u
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002u

class IObjectSafety : public IUnknown {
public:
    virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
    // The mask picks the bits to change and enabled gives their new values: mask 0x3 with enabled
    // 0x1 switches the first option on and the second off.
    virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

// How a container hands an object its site; the page's address comes from there.
class IObjectWithSite : public IUnknown {
public:
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(REFIID iid, void** site) = 0;

protected:
    ~IObjectWithSite() = default;
};

} // namespace iehost
