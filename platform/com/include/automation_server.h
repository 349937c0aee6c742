/*
 * Reference-counted bases for objects that are called through IDispatch, and the factory that
 * creates them. SingleInterface keeps the count and answers QueryInterface; UntypedDispatch and
 * DispatchObject add the answers of an object without type information or name lookup, leaving
 * Invoke to the derived class. That Invoke can read its arguments by position and fill its result
 * through the static helpers. getClassObject creates a ClassFactory and CreateInstance creates the
 * object; both query the new object, then drop the creation reference.
 */
#ifndef AUTOMATION_SERVER_H
#define AUTOMATION_SERVER_H

// Building blocks of an in-process Automation server: reference counting, the class
// factory and argument access by position (first argument = index 0).

#include <atomic>
#include <string>

#include "ole2.h"

namespace winstandin {
namespace com {

// An object offering IUnknown and one interface, `Own`; it deletes itself when the count
// it starts with (`Initial`) falls to zero.
template <class Interface, const IID& Own, ULONG Initial = 1>
class SingleInterface : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != Own)
            return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        // The count is tested and returned through the local copy, because m_refs no longer exists
        // once the object has deleted itself.
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Virtual so that the delete in Release runs the derived destructor; protected so that outside
    // code has to go through Release.
    virtual ~SingleInterface() = default;

private:
    std::atomic<ULONG> m_refs{Initial};
};

// The answers of an IDispatch that has no type information.
template <ULONG Initial = 1>
class UntypedDispatch : public SingleInterface<IDispatch, IID_IDispatch, Initial> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
};

class DispatchObject : public UntypedDispatch<> {
public:
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

protected:
    virtual ~DispatchObject() = default;

    // The argument at a position in call order, or null when there are fewer.
    static const VARIANT* argument(const DISPPARAMS* params, UINT position)
    {
        if (!params || !params->rgvarg || position >= params->cArgs)
            return nullptr;
        // The array holds the last argument first: with three arguments, position 0 reads
        // rgvarg[2] and position 2 reads rgvarg[0]. The range check above keeps the unsigned
        // subtraction from wrapping.
        return &params->rgvarg[params->cArgs - 1 - position];
    }
    static bool integerArgument(const DISPPARAMS* params, UINT position, long& value)
    {
        const VARIANT* v = argument(params, position);
        if (!v)
            return false;
        // No coercion takes place: any other type, a VT_BYREF one included, gives false and leaves
        // value unchanged.
        switch (v->vt) {
        case VT_I2: value = v->iVal; return true;
        case VT_I4: value = v->lVal; return true;
        case VT_UI4: value = static_cast<long>(v->ulVal); return true;
        default: return false;
        }
    }
    static bool stringArgument(const DISPPARAMS* params, UINT position, std::u16string& value)
    {
        const VARIANT* v = argument(params, position);
        if (!v || v->vt != VT_BSTR)
            return false;
        // The length comes from the BSTR itself, so embedded null characters survive. A null BSTR
        // counts as an empty string, not as a missing argument.
        value = v->bstrVal ? std::u16string(v->bstrVal, SysStringLen(v->bstrVal)) : std::u16string();
        return true;
    }
    static void setInteger(VARIANT* result, LONG value)
    {
        if (result) {
            // VariantInit frees nothing, so a result that still owns a string or an interface must
            // be cleared by the caller beforehand.
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = value;
        }
    }
    static void setString(VARIANT* result, const std::u16string& text)
    {
        if (result) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
    }

};

template <class Object>
class ClassFactory : public SingleInterface<IClassFactory, IID_IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return E_NOTIMPL;
        Object* created = new Object;
        HRESULT hr = created->QueryInterface(iid, object);
        // For an object whose count starts at one, a successful query makes it two and this leaves
        // the caller's one; after a failed query it falls to zero and the object is deleted.
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

template <class Object>
HRESULT getClassObject(REFIID iid, void** object)
{
    auto* factory = new ClassFactory<Object>;
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

} // namespace com
} // namespace winstandin

#endif
