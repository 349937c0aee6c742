#ifndef TESSARY_COM_ADDIN_H
#define TESSARY_COM_ADDIN_H

// Tessary's component interface in COM form: what an add-in built on COM technology
// answers, and the callback interfaces of the host object it receives in Init. Slot order
// is part of the binary contract: do not reorder.

#include <ole2.h>
#include <ocidl.h>

typedef struct HWND__* HWND;

namespace tessary {
namespace com {

inline const IID IID_IInitDone = {0xAB634001, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
inline const IID IID_IPropertyProfile = {0xAB634002, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
inline const IID IID_ILanguageExtender = {0xAB634003, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
inline const IID IID_IAsyncEvent = {0xAB634004, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
inline const IID IID_IStatusLine = {0xAB634005, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
inline const IID IID_IExtWndsSupport = {0xEFE19EA0, 0x09E4, 0x11D2, {0xA6, 0x01, 0x00, 0x80, 0x48, 0xDA, 0x00, 0xDE}};
inline const IID IID_ILocale = {0xE88A191E, 0x8F52, 0x4261, {0x9F, 0xAE, 0xFF, 0x7A, 0xA8, 0x4F, 0x5D, 0x7E}};
inline const IID IID_IUserLanguage = {0xE84D42D7, 0xE111, 0x4453, {0x85, 0x94, 0x1F, 0x57, 0x01, 0x6F, 0x50, 0xE6}};
inline const IID IID_IMsgBox = {0x3C2136B5, 0xB35A, 0x4FAC, {0x9A, 0xC3, 0xF7, 0x7F, 0x36, 0x1E, 0x94, 0x67}};
inline const IID IID_IPlatformInfo = {0xAAABE126, 0x2230, 0x4A7D, {0x9D, 0xDA, 0x89, 0x87, 0xFD, 0x2A, 0x62, 0xBA}};
inline const IID IID_IConnectInfo = {0x6C269247, 0x815E, 0x42D9, {0x9B, 0x17, 0x5F, 0x17, 0xDF, 0x11, 0xB9, 0x8F}};
inline const IID IID_IContext = {0xDC2D1A61, 0x4031, 0x41D9, {0x87, 0x84, 0x45, 0x83, 0x4B, 0xDC, 0xC4, 0xE2}};

// The add-in object.
class IInitDone : public IUnknown {
public:
    virtual HRESULT Init(IDispatch* connection) = 0;
    virtual HRESULT Done() = 0;
    // info: a vector of variants the add-in fills; element 0 is its version number.
    virtual HRESULT GetInfo(SAFEARRAY** info) = 0;

protected:
    ~IInitDone() = default;
};

class ILanguageExtender : public IUnknown {
public:
    virtual HRESULT RegisterExtensionAs(BSTR* extensionName) = 0;
    virtual HRESULT GetNProps(LONG* count) = 0;
    virtual HRESULT FindProp(BSTR name, LONG* num) = 0;
    virtual HRESULT GetPropName(LONG num, LONG alias, BSTR* name) = 0;
    virtual HRESULT GetPropVal(LONG num, VARIANT* value) = 0;
    virtual HRESULT SetPropVal(LONG num, VARIANT* value) = 0;
    virtual HRESULT IsPropReadable(LONG num, BOOL* readable) = 0;
    virtual HRESULT IsPropWritable(LONG num, BOOL* writable) = 0;
    virtual HRESULT GetNMethods(LONG* count) = 0;
    virtual HRESULT FindMethod(BSTR name, LONG* num) = 0;
    virtual HRESULT GetMethodName(LONG num, LONG alias, BSTR* name) = 0;
    virtual HRESULT GetNParams(LONG num, LONG* count) = 0;
    virtual HRESULT GetParamDefValue(LONG num, LONG param, VARIANT* value) = 0;
    virtual HRESULT HasRetVal(LONG num, BOOL* hasRetVal) = 0;
    // params: a vector of variants, one per parameter, changed in place.
    virtual HRESULT CallAsProc(LONG num, SAFEARRAY** params) = 0;
    virtual HRESULT CallAsFunc(LONG num, VARIANT* result, SAFEARRAY** params) = 0;

protected:
    ~ILanguageExtender() = default;
};

class ILocale : public IUnknown {
public:
    virtual HRESULT SetLocale(BSTR locale) = 0;

protected:
    ~ILocale() = default;
};

class IUserLanguage : public IUnknown {
public:
    virtual HRESULT SetUserLanguage(BSTR language) = 0;

protected:
    ~IUserLanguage() = default;
};

// The host object's callback interfaces.
class IAsyncEvent : public IUnknown {
public:
    virtual HRESULT SetEventBufferDepth(LONG depth) = 0;
    virtual HRESULT GetEventBufferDepth(LONG* depth) = 0;
    virtual HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) = 0;
    virtual HRESULT CleanBuffer() = 0;

protected:
    ~IAsyncEvent() = default;
};

class IStatusLine : public IUnknown {
public:
    virtual HRESULT SetStatusLine(BSTR text) = 0;
    virtual HRESULT ResetStatusLine() = 0;

protected:
    ~IStatusLine() = default;
};

class IPropertyProfile : public IPropertyBag {
public:
    virtual HRESULT RegisterProfileAs(BSTR name) = 0;

protected:
    ~IPropertyProfile() = default;
};

class IExtWndsSupport : public IUnknown {
public:
    virtual HRESULT GetAppMainFrame(HWND* window) = 0;
    virtual HRESULT GetAppMDIFrame(HWND* window) = 0;
    virtual HRESULT CreateAddInWindow(BSTR progId, BSTR title, DWORD style, DWORD exStyle, LONG x, LONG y,
                                      LONG width, LONG height, HWND* window, IDispatch** object) = 0;

protected:
    ~IExtWndsSupport() = default;
};

class IMsgBox : public IUnknown {
public:
    // answer receives a VT_BOOL, VARIANT_TRUE for Yes.
    virtual HRESULT Confirm(BSTR text, VARIANT* answer) = 0;
    virtual HRESULT Alert(BSTR text) = 0;

protected:
    ~IMsgBox() = default;
};

// appKind: 2 for a native-messaging host with a native add-in, -1 for a COM add-in.
struct AppPlatformInfo {
    BSTR appVersion;
    BSTR userAgent;
    LONG appKind;
};

class IPlatformInfo : public IUnknown {
public:
    // The record stays the host's; it is valid until the next call.
    virtual HRESULT GetPlatformInfo(AppPlatformInfo** info) = 0;

protected:
    ~IPlatformInfo() = default;
};

class IConnectInfo : public IUnknown {
public:
    virtual HRESULT GetConnectInfo(LONG* info) = 0;

protected:
    ~IConnectInfo() = default;
};

// Lets an add-in reach its own members through the host object.
class IContext : public IUnknown {
public:
    virtual HRESULT getPropVal(BSTR name, VARIANT* value) = 0;
    virtual HRESULT setPropVal(BSTR name, VARIANT* value) = 0;
    // params: a variant holding a vector of variants (VT_ARRAY | VT_VARIANT), replaced after the call.
    virtual HRESULT call(BSTR name, VARIANT* params, VARIANT* result) = 0;

protected:
    ~IContext() = default;
};

} // namespace com
} // namespace tessary

#endif
