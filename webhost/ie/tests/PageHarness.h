#pragma once
// What the browser's script engine offers the host: script arrays behind IDispatchEx, a page
// listener that records its calls, and the add-in side's memory manager.
#include <dispex.h>
#include <ole2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessary/memory_manager.h"

namespace iehost_test {

class CountingMemory : public IMemoryManager {
public:
    bool AllocMemory(void** block, unsigned long size) override
    {
        *block = std::malloc(size ? size : 1);
        if (*block)
            ++live;
        return *block != nullptr;
    }
    void FreeMemory(void** block) override
    {
        if (*block) {
            std::free(*block);
            *block = nullptr;
            --live;
        }
    }
    int live = 0;
};

// A script array: members named "0", "1", ... and "length", one more than the highest index.
class ScriptArray : public IDispatchEx {
public:
    ScriptArray() = default;
    virtual ~ScriptArray()
    {
        for (auto& m : m_members)
            VariantClear(&m.second);
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || (iid == IID_IDispatchEx && m_withEx)) {
            *object = static_cast<IDispatchEx*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1)
            return DISP_E_UNKNOWNNAME;
        return GetDispID(names[0], 0, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* e,
                   UINT*) override
    {
        return InvokeEx(id, locale, flags, params, result, e, nullptr);
    }
    HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override
    {
        const std::u16string n(name ? name : u"");
        if (n == u"length") {
            *id = kLength;
            return S_OK;
        }
        const int index = indexOf(n);
        if (index < 0)
            return DISP_E_UNKNOWNNAME;
        if (!m_members.count(index)) {
            if (!(flags & fdexNameEnsure))
                return DISP_E_UNKNOWNNAME;
            VARIANT empty;
            VariantInit(&empty);
            m_members[index] = empty;
        }
        *id = index + 1;
        return S_OK;
    }
    HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                     IServiceProvider*) override
    {
        if (id == kLength && (flags & DISPATCH_PROPERTYGET)) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = length();
            return S_OK;
        }
        auto it = m_members.find(id - 1);
        if (it == m_members.end() || m_unreadable.count(id - 1))
            return DISP_E_MEMBERNOTFOUND;
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params || params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            return VariantCopy(&it->second, &params->rgvarg[0]);
        }
        if (!result)
            return E_POINTER;
        VariantInit(result);
        return VariantCopy(result, &it->second);
    }
    HRESULT DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
    HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
    HRESULT GetNameSpaceParent(IUnknown** parent) override
    {
        *parent = nullptr;
        return E_NOTIMPL;
    }

    void push(const VARIANT& value)
    {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &value);
        m_members[length()] = copy;
    }
    void pushInt(int32_t value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        push(v);
    }
    void pushText(const char16_t* text)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        push(v);
        VariantClear(&v);
    }
    int32_t length() const { return m_members.empty() ? 0 : m_members.rbegin()->first + 1; }
    const VARIANT* at(int index) const
    {
        auto it = m_members.find(index);
        return it == m_members.end() ? nullptr : &it->second;
    }
    void makeUnreadable(int index) { m_unreadable[index] = true; }
    void withoutDispatchEx() { m_withEx = false; }

private:
    static constexpr DISPID kLength = 100000;
    static int indexOf(const std::u16string& n)
    {
        if (n.empty() || n.size() > 6)
            return -1;
        int v = 0;
        for (char16_t c : n) {
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    }
    std::atomic<ULONG> m_refs{1};
    std::map<int, VARIANT> m_members;
    std::map<int, bool> m_unreadable;
    bool m_withEx = true;
};

} // namespace iehost_test
