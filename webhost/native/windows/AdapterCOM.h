/*
 * Joins two directions of calls in one reference-counted object. The host works through
 * IAdapterContext, addressing properties and methods by number or name, while the add-in calls
 * back through the COM interfaces or by name through IDispatch. Both directions share the same
 * unlocked fields, with m_language deciding whether a component counts as loaded. Lifetime follows
 * the COM count, which starts at one for the creator, so the object ends through its own members
 * and not through an outside delete.
 */
#pragma once
// The adapter to an add-in built on COM technology: creates it by ProgID, drives it through
// its initialisation and language-extension interfaces, and is the host object the add-in
// receives in Init.
#include "IAdapterContext.h"

#include "tessary/com_addin.h"

#include <dispex.h>

#include <string>

namespace webhost {

extern const IID IID_IAdapterCOM;

// The host object's own dispatch interface.
class IAdapterCOM : public IDispatch {
protected:
    // Protected and not virtual, so nobody can delete the host object through this interface;
    // holders have to call Release instead.
    ~IAdapterCOM() = default;
};

// The registry value that lists, separated by "|", the ProgIDs a program may create:
// HKEY_CURRENT_USER\Software\Tessary\<program name>, "AllowedProgIDs". None by default.
extern const char16_t kAllowListKey[];
extern const char16_t kAllowListValue[];
bool isProgIdAllowed(const std::u16string& progId);

// Several bases derive from IUnknown, IDispatch and IErrorLog among them, so a direct conversion
// to IUnknown* is ambiguous and has to go through one named base. COM identity requires the same
// base for every IUnknown request. One set of QueryInterface, AddRef and Release overrides serves
// all of these bases.
class AdapterCOM final : public IAdapterCOM,
                   public tessary::com::IAsyncEvent,
                   public tessary::com::IStatusLine,
                   public tessary::com::IPropertyProfile,
                   public tessary::com::IContext,
                   public IErrorLog,
                   public tessary::com::IExtWndsSupport,
                   public tessary::com::IMsgBox,
                   public tessary::com::IPlatformInfo,
                   public tessary::com::IConnectInfo,
                   public IAdapterContext {
public:
    // The dispatch identifiers of the host object's names.
    enum DispId {
        // Values run on from 1 in order, so DispRead is 3 and DispSetPropVal is 17. Add new names
        // at the end: inserting one in the middle renumbers those after it and misdirects a caller
        // that kept an old identifier.
        DispAppDispatch = 1, DispRegisterProfileAs, DispRead, DispWrite, DispAddError, DispSetEventBufferDepth,
        DispGetEventBufferDepth, DispCleanEventBuffer, DispExternalEvent, DispSetStatusLine, DispResetStatusLine,
        DispGetAppMainFrame, DispGetAppMDIFrame, DispCreateAddInWindow, DispCall, DispGetPropVal, DispSetPropVal
    };

    // Reference count 1, held by the creator.
    AdapterCOM();

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) override;
    // COM stores the arguments last to first: with three arguments, the first one is
    // params->rgvarg[2]. A position reported through argError is an index into that reversed
    // array.
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;

    // IAdapterContext
    void initialize(AddInSite* site) override { m_site = site; }
    void connect(const std::u16string& className, const std::u16string& libraryPath) override;
    // Tests the language interface alone, so a set m_object is not enough, and code that drops the
    // interface must also null m_language.
    bool isComponentLoaded() override { return m_language != nullptr; }
    void setLocale(const std::u16string& locale) override;
    // Only stores the text; nothing is passed to the add-in at this point.
    void setUserLanguage(const std::u16string& language) override { m_userLanguage = language; }
    long getInfo() override;
    void registerExtensionAs(std::u16string& name) override;
    void disconnect() override;
    void destroy() override;
    long GetNProps() override;
    void GetPropName(long num, long alias, std::u16string& name) override;
    bool IsPropReadable(long num) override;
    bool IsPropWritable(long num) override;
    long FindProp(const char16_t* name) override;
    long GetNMethods() override;
    void GetMethodName(long num, long alias, std::u16string& name) override;
    long GetNParams(long num) override;
    // Both answers ignore the method and parameter numbers: each parameter is input only, so the
    // host is never told to expect a changed argument back.
    bool IsParamIn(long, long) override { return true; }
    bool IsParamOut(long, long) override { return false; }
    bool GetParamDefValue(long num, long param, CNPVariant& value) override;
    bool HasRetVal(long num) override;
    long FindMethod(const char16_t* name) override;
    // These three share their names with the IContext methods below and differ by parameter types.
    // They return void, so a failure cannot be reported as an HRESULT here.
    void getPropVal(const std::u16string& name, CNPVariant& value) override;
    void setPropVal(const std::u16string& name, const CNPVariant& value) override;
    void call(const std::u16string& name, Json::Value& params, CNPVariant& result) override;

    // IAsyncEvent
    HRESULT SetEventBufferDepth(LONG depth) override;
    HRESULT GetEventBufferDepth(LONG* depth) override;
    HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) override;
    // Reports success without touching any state, so an add-in that cleans the buffer carries on
    // normally.
    HRESULT CleanBuffer() override { return S_OK; }

    // IStatusLine
    HRESULT SetStatusLine(BSTR text) override;
    HRESULT ResetStatusLine() override;

    // IPropertyBag / IPropertyProfile
    HRESULT Read(const OLECHAR* name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(const OLECHAR* name, VARIANT* value) override;
    HRESULT RegisterProfileAs(BSTR name) override;

    // IContext
    HRESULT getPropVal(BSTR name, VARIANT* value) override;
    HRESULT setPropVal(BSTR name, VARIANT* value) override;
    HRESULT call(BSTR name, VARIANT* params, VARIANT* result) override;

    // IErrorLog
    HRESULT AddError(const OLECHAR* propertyName, EXCEPINFO* exception) override;

    // IExtWndsSupport: no frames or windows here.
    HRESULT GetAppMainFrame(HWND*) override { return E_NOTIMPL; }
    HRESULT GetAppMDIFrame(HWND*) override { return E_NOTIMPL; }
    HRESULT CreateAddInWindow(BSTR, BSTR, DWORD, DWORD, LONG, LONG, LONG, LONG, HWND*, IDispatch**) override
    {
        // Like the two frame methods, this leaves its out pointers unwritten, so a caller must
        // test the HRESULT before reading them.
        return E_NOTIMPL;
    }

    // IMsgBox
    HRESULT Confirm(BSTR text, VARIANT* answer) override;
    HRESULT Alert(BSTR text) override;

    // IPlatformInfo
    HRESULT GetPlatformInfo(tessary::com::AppPlatformInfo** info) override;

    // IConnectInfo
    HRESULT GetConnectInfo(LONG* info) override;

    ULONG refCount() const { return m_refs; }

private:
    // Private, so an adapter cannot live on the stack or be deleted from outside the class.
    ~AdapterCOM();
    void check(HRESULT hr);
    // Differs from the IUnknown method Release() only in letter case, and either call compiles
    // inside the class.
    void release();
    HRESULT dispatch(DISPID member, VARIANT* args, UINT given, VARIANT* result, UINT* argError);

    ULONG m_refs = 1;  // one thread only: the host's main thread
    AddInSite* m_site = nullptr;
    std::u16string m_progId;
    std::u16string m_locale;
    std::u16string m_userLanguage;
    // Plain interface pointers without a smart wrapper: any reference they hold must be released
    // by hand, and null means not obtained.
    IUnknown* m_object = nullptr;
    tessary::com::IInitDone* m_initDone = nullptr;
    tessary::com::ILanguageExtender* m_language = nullptr;
    tessary::com::AppPlatformInfo m_platformInfo{nullptr, nullptr, -1};
};

} // namespace webhost
