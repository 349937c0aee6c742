/*
 * Puts two sets of interfaces on one reference-counted object: the COM ones through which a site
 * connects a component and reaches its properties and methods, and the Tessary ones through which
 * native code calls back. Script cannot reach members by name, because GetIDsOfNames and Invoke
 * refuse every request, so callers need the custom interfaces. Library handle, component pointer
 * and strings are members and so outlast a single call. TESSARY_WITH_USER_LANGUAGE must be defined
 * ahead of tessary/addin.h, or the preprocessor would read that header without it.
 */
#pragma once
// The adapter to a native add-in library, as a COM object the site drives.
#define TESSARY_WITH_USER_LANGUAGE 1
#include "tessary/addin.h"

#include <string>

#include "DispatchSupport.h"
#include "Interfaces.h"

namespace iehost {

// With several polymorphic bases, the address of one interface can differ from the address of the
// object. Convert between them with static_cast, since a reinterpret_cast could leave a caller on
// the wrong vtable.
class AdapterNative : public IDispatch,
                      public IContext,
                      public IAdapterDefBase,
                      public IAddInDefBaseEx,
                      public IMemoryManager,
                      public IMsgBoxN,
                      public IPlatformInfoN,
                      public IAttachedInfoN {
public:
    AdapterNative();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IUnknown of the object itself, and its aggregation (Server.cpp attaches an outer object).
    HRESULT ownQueryInterface(REFIID iid, void** object);
    ULONG ownAddRef();
    ULONG ownRelease();
    // Receives this while the adapter is still under construction: m_refs and the other members
    // declared further down do not exist yet at that moment.
    Aggregation<AdapterNative> aggregation{this};

    // IDispatch: no members of its own.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    // IAdapterDefBase
    HRESULT initialize(IUnknown* site) override;
    HRESULT getInfo(LONG* info) override;
    HRESULT registerExtensionAs(BSTR* name) override;
    HRESULT isComponentLoaded(LONG* loaded) override;
    HRESULT connect(BSTR className, BSTR path) override;
    HRESULT disconnect() override;
    HRESULT reserved1() override { return E_NOTIMPL; }
    HRESULT reserved2() override { return E_NOTIMPL; }
    HRESULT setLocale(BSTR text) override;
    HRESULT setUserLanguage(BSTR text) override;

    // IContext
    HRESULT getPropVal(BSTR name, VARIANT* value) override;
    HRESULT setPropVal(BSTR name, VARIANT* value) override;
    HRESULT call(BSTR name, VARIANT* params, VARIANT* result) override;
    HRESULT GetNProps(LONG* count) override;
    HRESULT GetPropName(LONG number, LONG alias, BSTR* name) override;
    HRESULT IsPropReadable(LONG number, LONG* readable) override;
    HRESULT IsPropWritable(LONG number, LONG* writable) override;
    HRESULT FindProp(BSTR name, LONG* number) override;
    HRESULT GetNMethods(LONG* count) override;
    HRESULT GetMethodName(LONG number, LONG alias, BSTR* name) override;
    HRESULT GetNParams(LONG number, LONG* count) override;
    // This and IsParamOut fail without writing to the LONG, so a caller must check the HRESULT
    // before reading it.
    HRESULT IsParamIn(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT IsParamOut(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT HasParamDefValue(LONG method, LONG param, LONG* has) override;
    HRESULT HasRetVal(LONG number, LONG* has) override;
    HRESULT FindMethod(BSTR name, LONG* number) override;

    // Tessary's callbacks
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) override;
    bool Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T** errorDescription) override;
    bool Write(const WCHAR_T* name, tVariant* value) override;
    bool RegisterProfileAs(const WCHAR_T* name) override;
    bool SetEventBufferDepth(long depth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(const WCHAR_T* text) override;
    void ResetStatusLine() override;
    IInterface* GetInterface(Interfaces iface) override;
    bool AllocMemory(void** block, unsigned long size) override;
    void FreeMemory(void** block) override;
    bool Confirm(const WCHAR_T* text, tVariant* answer) override;
    bool Alert(const WCHAR_T* text) override;
    const PlatformInfo* GetPlatformInfo() override;
    const void* GetAttachedInfo() override { return nullptr; }

private:
    // Private, so outside code can neither delete an adapter nor put one on the stack. RefCount is
    // a friend because it needs this destructor to end the object's life.
    ~AdapterNative() override;
    ISiteEx* siteEx();

    friend class RefCount<AdapterNative>;
    RefCount<AdapterNative> m_refs;
    IInnerListener* m_listener = nullptr;  // not counted: the site owns this adapter
    void* m_library = nullptr;
    std::u16string m_className;
    std::u16string m_path;
    IComponentBase* m_object = nullptr;
    std::u16string m_locale;
    std::u16string m_userLanguage;
    std::u16string m_version;
    std::u16string m_userAgent;
    PlatformInfo m_platformInfo{};
};

} // namespace iehost
