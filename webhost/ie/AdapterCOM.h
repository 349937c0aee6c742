/*
 * Declares one object with two sides. Through IAdapterDefBase and IContext the site loads an
 * add-in and uses its members; through the other interfaces the add-in reaches the site. Both
 * sides share the listener set by initialize() and the add-in pointers set by connect(). Members
 * with nothing behind them answer E_NOTIMPL right here.
 */
#pragma once
// The adapter to an add-in built on COM technology, as a COM object the site drives; its
// dispatch interface is the host object handed to the add-in.
#include "tessary/com_addin.h"

#include <string>

#include "DispatchSupport.h"
#include "Interfaces.h"

namespace iehost {

// The COM bases each bring their own IUnknown, so the object has several addresses, and a pointer
// to it must be cast to the wanted base before it becomes a void*. One override each of
// QueryInterface, AddRef and Release serves all of them.
class AdapterCOM : public IDispatch,
                   public tessary::com::IAsyncEvent,
                   public tessary::com::IStatusLine,
                   public tessary::com::IPropertyProfile,
                   public IContext,
                   public IAdapterDefBase,
                   public IErrorLog,
                   public tessary::com::IExtWndsSupport,
                   public tessary::com::IMsgBox,
                   public tessary::com::IPlatformInfo,
                   public tessary::com::IConnectInfo {
public:
    AdapterCOM();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IUnknown of the object itself, and its aggregation (Server.cpp attaches an outer object).
    HRESULT ownQueryInterface(REFIID iid, void** object);
    // These two work on m_refs directly, while the public pair goes through aggregation. A
    // reference has to be given back the same way it was taken.
    ULONG ownAddRef();
    ULONG ownRelease();
    Aggregation<AdapterCOM> aggregation{this};

    // The host object: the names a COM add-in calls through IDispatch.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

    // IAdapterDefBase
    HRESULT initialize(IUnknown* site) override;
    HRESULT getInfo(LONG* info) override;
    HRESULT registerExtensionAs(BSTR* name) override;
    HRESULT isComponentLoaded(LONG* loaded) override;
    HRESULT connect(BSTR progId, BSTR path) override;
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
    // The direction of a parameter is not reported; call() hands the values back without asking
    // for it.
    HRESULT IsParamIn(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT IsParamOut(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT HasParamDefValue(LONG method, LONG param, LONG* has) override;
    HRESULT HasRetVal(LONG number, LONG* has) override;
    HRESULT FindMethod(BSTR name, LONG* number) override;

    // Towards the add-in
    HRESULT SetEventBufferDepth(LONG depth) override;
    HRESULT GetEventBufferDepth(LONG* depth) override;
    HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) override;
    HRESULT CleanBuffer() override;
    HRESULT SetStatusLine(BSTR text) override;
    HRESULT ResetStatusLine() override;
    HRESULT Read(const OLECHAR* name, VARIANT* value, IErrorLog* log) override;
    HRESULT Write(const OLECHAR* name, VARIANT* value) override;
    HRESULT RegisterProfileAs(BSTR name) override;
    HRESULT AddError(const OLECHAR* name, EXCEPINFO* exception) override;
    HRESULT GetAppMainFrame(HWND*) override { return E_NOTIMPL; }
    HRESULT GetAppMDIFrame(HWND*) override { return E_NOTIMPL; }
    HRESULT CreateAddInWindow(BSTR, BSTR, DWORD, DWORD, LONG, LONG, LONG, LONG, HWND*, IDispatch**) override
    {
        return E_NOTIMPL;
    }
    HRESULT Confirm(BSTR text, VARIANT* answer) override;
    HRESULT Alert(BSTR text) override;
    HRESULT GetPlatformInfo(tessary::com::AppPlatformInfo** info) override;
    HRESULT GetConnectInfo(LONG* info) override;

private:
    // Private, so that outside code cannot delete the adapter or put it on the stack. Its life
    // ends through ownRelease(), and RefCount is a friend so that it can reach the destructor.
    virtual ~AdapterCOM();
    ISiteEx* siteEx();
    HRESULT hostCall(DISPID member, VARIANT* args, UINT given, VARIANT* result, UINT* argError);

    friend class RefCount<AdapterCOM>;
    RefCount<AdapterCOM> m_refs;
    IInnerListener* m_listener = nullptr;  // not counted: the site owns this adapter
    // The locale and user language may arrive before there is an add-in, so they are kept here
    // until connect() can send them.
    std::u16string m_progId, m_locale, m_userLanguage;
    // Three counted references to the same add-in, each released on its own. After a successful
    // connect() the first two are set, while m_extender may still be null.
    IUnknown* m_object = nullptr;
    tessary::com::IInitDone* m_init = nullptr;
    tessary::com::ILanguageExtender* m_extender = nullptr;
    // Owns its two strings: GetPlatformInfo() frees and replaces them, and the destructor frees
    // the last pair.
    tessary::com::AppPlatformInfo m_platformInfo{nullptr, nullptr, -1};
    // Remembers a successful CoInitialize, so that connecting again does not repeat it.
    bool m_comInitialized = false;
};

} // namespace iehost
