/*
 * Declares IDispatchEx, which extends IDispatch with calls that find, invoke, delete and enumerate
 * members, and IServiceProvider, which InvokeEx accepts from its caller. GetDispID turns a name
 * into the id that the other calls take.
 */
#ifndef DISPEX_STANDIN_H
#define DISPEX_STANDIN_H

// The dispatch interface of script objects: names resolved and members added at run time.

#include "ole2.h"

extern COMLAYER_API const IID IID_IDispatchEx;
extern COMLAYER_API const IID IID_IServiceProvider;

// The name flags are single bits to be combined: fdexNameCaseSensitive with fdexNameEnsure gives
// 3.
#define fdexNameCaseSensitive 0x00000001u
#define fdexNameEnsure 0x00000002u
#define fdexNameImplicit 0x00000004u
#define fdexNameCaseInsensitive 0x00000008u
#define DISPATCH_CONSTRUCT 0x4000
#define DISPID_STARTENUM DISPID_UNKNOWN

class IServiceProvider : public IUnknown {
public:
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

protected:
    ~IServiceProvider() = default;
};

class IDispatchEx : public IDispatch {
public:
    virtual HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) = 0;
    virtual HRESULT InvokeEx(DISPID id, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, IServiceProvider* caller) = 0;
    virtual HRESULT DeleteMemberByName(BSTR name, DWORD flags) = 0;
    virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
    virtual HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) = 0;
    virtual HRESULT GetMemberName(DISPID id, BSTR* name) = 0;
    // Enumeration starts by passing DISPID_STARTENUM, then passes back the id last received.
    virtual HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) = 0;
    virtual HRESULT GetNameSpaceParent(IUnknown** parent) = 0;

protected:
    ~IDispatchEx() = default;
};

#endif
