#ifndef TESSARY_COM_HOST_NAMES_H
#define TESSARY_COM_HOST_NAMES_H

// The names a COM add-in calls on its host object through IDispatch, shared by every host
// that hands one out: dispatch identifiers, declared parameter types, and the arguments of
// an Invoke laid out by position.

#include <ole2.h>

namespace tessary {
namespace com {

enum HostDispId : DISPID {
    HostAppDispatch = 1, HostRegisterProfileAs, HostRead, HostWrite, HostAddError, HostSetEventBufferDepth,
    HostGetEventBufferDepth, HostCleanEventBuffer, HostExternalEvent, HostSetStatusLine, HostResetStatusLine,
    HostGetAppMainFrame, HostGetAppMDIFrame, HostCreateAddInWindow, HostCall, HostGetPropVal, HostSetPropVal
};

struct HostName {
    const char16_t* name;
    DISPID id;
    // Declared parameter types; VT_VARIANT, VT_UNKNOWN and by-reference types are taken as they come.
    UINT count;
    VARTYPE params[4];
};

inline const HostName kHostNames[] = {
    {u"AppDispatch", HostAppDispatch, 0, {}},
    {u"RegisterProfileAs", HostRegisterProfileAs, 1, {VT_BSTR}},
    {u"Read", HostRead, 3, {VT_BSTR, VT_BYREF | VT_VARIANT, VT_UNKNOWN}},
    {u"Write", HostWrite, 2, {VT_BSTR, VT_VARIANT}},
    {u"AddError", HostAddError, 4, {VT_I2, VT_BSTR, VT_BSTR, VT_I4}},
    {u"SetEventBufferDepth", HostSetEventBufferDepth, 1, {VT_I4}},
    {u"GetEventBufferDepth", HostGetEventBufferDepth, 1, {VT_BYREF | VT_I4}},
    {u"CleanEventBuffer", HostCleanEventBuffer, 0, {}},
    {u"ExternalEvent", HostExternalEvent, 3, {VT_BSTR, VT_BSTR, VT_BSTR}},
    {u"SetStatusLine", HostSetStatusLine, 1, {VT_BSTR}},
    {u"ResetStatusLine", HostResetStatusLine, 0, {}},
    {u"GetAppMainFrame", HostGetAppMainFrame, 1, {VT_BYREF | VT_I4}},
    {u"GetAppMDIFrame", HostGetAppMDIFrame, 1, {VT_BYREF | VT_I4}},
    {u"CreateAddInWindow", HostCreateAddInWindow, 0, {}},
    {u"call", HostCall, 2, {VT_BSTR, VT_BYREF | VT_VARIANT}},
    {u"getPropVal", HostGetPropVal, 2, {VT_BSTR, VT_VARIANT}},
    {u"setPropVal", HostSetPropVal, 2, {VT_BSTR, VT_VARIANT}},
};

inline bool sameHostName(const char16_t* a, const char16_t* b)
{
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    return *a == *b;
}

inline const HostName* hostNameOf(DISPID id)
{
    for (const HostName& entry : kHostNames)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Unknown names get DISPID_UNKNOWN and make the answer DISP_E_UNKNOWNNAME; the others still resolve.
inline HRESULT hostIdsOfNames(OLECHAR** names, UINT count, DISPID* ids)
{
    if (!ids || (count && !names))
        return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const HostName& entry : kHostNames)
            if (names[i] && sameHostName(names[i], entry.name))
                ids[i] = entry.id;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// The checks before a call and the arguments in call order, one variant per declared
// parameter (positions beyond those given stay empty). *args is the caller's to destroy.
inline HRESULT hostArguments(DISPID member, WORD flags, DISPPARAMS* params, SAFEARRAY** args, UINT* given,
                             UINT* argError)
{
    *args = nullptr;
    const HostName* entry = hostNameOf(member);
    if (!entry || member == HostAppDispatch || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (params && params->cNamedArgs)
        return DISP_E_NONAMEDARGS;
    const UINT passed = params && params->rgvarg ? params->cArgs : 0;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, entry->count);
    if (!array)
        return E_OUTOFMEMORY;
    VARIANT* slots = static_cast<VARIANT*>(array->pvData);
    for (UINT i = 0; i < entry->count && i < passed; ++i) {
        const VARIANT& arg = params->rgvarg[passed - 1 - i];
        const VARTYPE type = entry->params[i];
        const HRESULT hr = type == VT_VARIANT || type == VT_UNKNOWN || (type & VT_BYREF)
                               ? VariantCopy(&slots[i], &arg)
                               : VariantChangeType(&slots[i], &arg, 0, type);
        if (FAILED(hr)) {
            if (argError)
                *argError = i;
            SafeArrayDestroy(array);
            return DISP_E_TYPEMISMATCH;
        }
    }
    *args = array;
    *given = passed < entry->count ? passed : entry->count;
    return S_OK;
}

// GetEventBufferDepth's answer, into its first argument, which must come by reference.
inline HRESULT putHostDepth(VARIANT& out, UINT given, LONG depth, UINT* argError)
{
    if (given < 1 || !(out.vt == (VT_BYREF | VT_I4) || out.vt == (VT_BYREF | VT_VARIANT)) || !out.byref) {
        if (argError)
            *argError = 0;
        return DISP_E_TYPEMISMATCH;
    }
    if (out.vt == (VT_BYREF | VT_I4)) {
        *out.plVal = depth;
    } else {
        VariantClear(out.pvarVal);
        out.pvarVal->vt = VT_I4;
        out.pvarVal->lVal = depth;
    }
    return S_OK;
}

} // namespace com
} // namespace tessary

#endif
