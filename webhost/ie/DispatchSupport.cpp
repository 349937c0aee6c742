/*
 * Implements the table-driven half of IDispatch: names and ids are looked up in an interface's
 * function table, and arguments are fetched by call position and converted. The arg functions
 * share dispArgument, which hides the reversed order and by-reference wrappers.
 */
#include "DispatchSupport.h"

namespace iehost {

namespace {

// Folds ASCII letters alone, so the result does not depend on a locale.
char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameName(const char16_t* a, const OLECHAR* b)
{
    for (; *a && *b; ++a, ++b)
        if (folded(*a) != folded(*b))
            return false;
    return *a == 0 && *b == 0;
}

} // namespace

HRESULT idsOfNames(const TessaryTypeInterface& face, OLECHAR** names, UINT n, DISPID* ids)
{
    if (!names || !ids || n == 0)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < n; ++i)
        ids[i] = DISPID_UNKNOWN;
    for (UINT k = 0; names[0] && k < face.functionCount; ++k)
        if (sameName(face.functions[k].name, names[0]))
            ids[0] = face.functions[k].id;
    // With several names the call fails, yet ids[0] still holds the member's id if it was found.
    if (ids[0] == DISPID_UNKNOWN || n > 1)  // parameter names are not served
        hr = DISP_E_UNKNOWNNAME;
    return hr;
}

const TessaryTypeFunction* memberOf(const TessaryTypeInterface& face, DISPID id)
{
    for (UINT k = 0; k < face.functionCount; ++k)
        if (face.functions[k].id == id)
            return &face.functions[k];
    return nullptr;
}

VARIANT* dispArgument(DISPPARAMS* params, UINT position)
{
    if (!params || !params->rgvarg || position >= params->cArgs)
        return nullptr;
    // Arguments are stored last first: with 3 arguments, position 0 is rgvarg[2]. The pointer is
    // borrowed from the caller.
    VARIANT* v = &params->rgvarg[params->cArgs - 1 - position];
    while (v && v->vt == (VT_BYREF | VT_VARIANT))
        v = v->pvarVal;
    return v;
}

bool argText(DISPPARAMS* params, UINT position, std::u16string& out, bool& isNull)
{
    VARIANT* v = dispArgument(params, position);
    isNull = false;
    if (!v)
        return false;
    if (v->vt == VT_EMPTY || v->vt == VT_NULL) {
        out.clear();
        isNull = true;
        return true;
    }
    // Converts into a copy, so the caller's variant keeps its type.
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, v, 0, VT_BSTR)))
        return false;
    out = textOf(copy.bstrVal);
    VariantClear(&copy);
    return true;
}

bool argInteger(DISPPARAMS* params, UINT position, LONG& out)
{
    VARIANT* v = dispArgument(params, position);
    if (!v)
        return false;
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, v, 0, VT_I4)))
        return false;
    // An integer variant owns no memory, so the copy needs no clearing.
    out = copy.lVal;
    return true;
}

// The object is borrowed, without AddRef. Null counts as valid; a missing argument or another type
// does not.
bool argObject(DISPPARAMS* params, UINT position, IUnknown*& out)
{
    VARIANT* v = dispArgument(params, position);
    out = nullptr;
    if (!v)
        return false;
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_DISPATCH:
        out = v->pdispVal;
        return true;
    case VT_UNKNOWN:
        out = v->punkVal;
        return true;
    case VT_BYREF | VT_DISPATCH:
        out = v->ppdispVal ? *v->ppdispVal : nullptr;
        return true;
    default:
        return false;
    }
}

} // namespace iehost
