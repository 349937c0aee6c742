#pragma once
// Dispatch over the type library's tables: names to DISPIDs, and the arguments of an Invoke
// by position in call order.
#include <ole2.h>
#include <oaidl.h>

#include <atomic>
#include <string>

namespace iehost {

// Names are matched without regard to ASCII case, as the type library's names are.
HRESULT idsOfNames(const TessaryTypeInterface& face, OLECHAR** names, UINT n, DISPID* ids);
// The interface's own function of that DISPID, or null.
const TessaryTypeFunction* memberOf(const TessaryTypeInterface& face, DISPID id);

// The argument at a position in call order, references followed; null when absent.
VARIANT* dispArgument(DISPPARAMS* params, UINT position);
// Coerced copies; false when the argument is missing or does not convert.
bool argText(DISPPARAMS* params, UINT position, std::u16string& out, bool& isNull);
bool argInteger(DISPPARAMS* params, UINT position, LONG& out);
// An object argument (VT_DISPATCH or VT_UNKNOWN), or null for an empty or null one.
bool argObject(DISPPARAMS* params, UINT position, IUnknown*& out);

// The array of variants a call's parameters come in, directly or by reference; null otherwise.
inline SAFEARRAY* arrayOf(VARIANT* params)
{
    if (!params)
        return nullptr;
    if (params->vt == (VT_ARRAY | VT_VARIANT))
        return params->parray;
    if (params->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT))
        return params->pparray ? *params->pparray : nullptr;
    return nullptr;
}

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::u16string& text) : m_value(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_value; }
    BSTR* out()
    {
        SysFreeString(m_value);
        m_value = nullptr;
        return &m_value;
    }
    BSTR release()
    {
        BSTR v = m_value;
        m_value = nullptr;
        return v;
    }
    std::u16string text() const { return m_value ? std::u16string(m_value, SysStringLen(m_value)) : std::u16string(); }

private:
    BSTR m_value = nullptr;
};

// Every object has the type information of its one dispatch interface.
inline HRESULT typeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

// A COM reference count, starting at one; the last release deletes the owner, which names
// this class its friend when its destructor is private.
template <class Owner>
class RefCount {
public:
    ULONG addRef() { return ++m_refs; }
    ULONG release(Owner* owner)
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete owner;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Made inside an outer object, an object answers IUnknown's three operations through the
// outer one; the outer object holds this inner unknown, which alone counts the object.
template <class Owner>
class InnerUnknown : public IUnknown {
public:
    explicit InnerUnknown(Owner* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_owner->ownQueryInterface(iid, object);
    }
    ULONG AddRef() override { return m_owner->ownAddRef(); }
    ULONG Release() override { return m_owner->ownRelease(); }

private:
    Owner* m_owner;
};

// The aggregation state of an object: without an outer object IUnknown is the object's own;
// attached to one, its three operations go through the outer object, which keeps the inner
// unknown that `attach` answers.
template <class Owner>
class Aggregation {
public:
    explicit Aggregation(Owner* owner) : m_owner(owner), m_inner(owner) {}
    IUnknown* attach(IUnknown* outer)
    {
        m_outer = outer;
        return &m_inner;
    }
    HRESULT queryInterface(REFIID iid, void** object)
    {
        return m_outer ? m_outer->QueryInterface(iid, object) : m_owner->ownQueryInterface(iid, object);
    }
    ULONG addRef() { return m_outer ? m_outer->AddRef() : m_owner->ownAddRef(); }
    ULONG release() { return m_outer ? m_outer->Release() : m_owner->ownRelease(); }

private:
    Owner* m_owner;
    InnerUnknown<Owner> m_inner;
    IUnknown* m_outer = nullptr;
};

inline std::u16string textOf(BSTR value) { return value ? std::u16string(value, SysStringLen(value)) : std::u16string(); }

} // namespace iehost
