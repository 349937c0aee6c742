#ifndef XPCOM_LAYER_GLUE_H
#define XPCOM_LAYER_GLUE_H

// The component side: an owning interface pointer, reference counting and interface
// tables for implementations, string helpers, and the generic module and factories
// (libxpcomglue.a, linked into each component library).

#include <cstddef>
#include <initializer_list>
#include <string>

#include "xpcom/xpcom.h"

namespace xpcom {

// Holds one reference.
template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(T* raw) : m_raw(raw)  // takes a new reference
    {
        if (m_raw)
            m_raw->AddRef();
    }
    Ptr(const Ptr& other) : Ptr(other.m_raw) {}
    Ptr(Ptr&& other) noexcept : m_raw(other.m_raw) { other.m_raw = nullptr; }
    ~Ptr() { reset(); }
    Ptr& operator=(const Ptr& other)
    {
        Ptr copy(other);
        swap(copy);
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept
    {
        Ptr moved(std::move(other));
        swap(moved);
        return *this;
    }
    void reset()
    {
        T* raw = m_raw;
        m_raw = nullptr;
        if (raw)
            raw->Release();
    }
    // Takes over a reference the caller already owns.
    static Ptr adopt(T* raw)
    {
        Ptr p;
        p.m_raw = raw;
        return p;
    }
    // For out parameters: empties the pointer and lends its slot.
    T** out()
    {
        reset();
        return &m_raw;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    // Hands the reference to the caller.
    T* forget()
    {
        T* raw = m_raw;
        m_raw = nullptr;
        return raw;
    }
    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    void swap(Ptr& other) noexcept
    {
        T* raw = m_raw;
        m_raw = other.m_raw;
        other.m_raw = raw;
    }

private:
    T* m_raw = nullptr;
};

template <class T>
Ptr<T> query(nsISupports* object)
{
    Ptr<T> result;
    if (object)
        object->QueryInterface(NS_GET_IID(T), result.outVoid());
    return result;
}

// An atomic reference count for implementations. The count is steadied while the object
// is destroyed, so that references taken and dropped by its destructor cannot delete it twice.
class RefCount {
public:
    nsrefcnt increment() { return static_cast<nsrefcnt>(PR_AtomicIncrement(&m_count)); }
    nsrefcnt decrement() { return static_cast<nsrefcnt>(PR_AtomicDecrement(&m_count)); }
    void stabilize() { __atomic_store_n(&m_count, 1 << 30, __ATOMIC_SEQ_CST); }
    // Adds a reference only to a live object (not one at zero or being destroyed).
    bool tryIncrement()
    {
        int32_t count = __atomic_load_n(&m_count, __ATOMIC_SEQ_CST);
        while (count > 0 && count < (1 << 29))
            if (__atomic_compare_exchange_n(&m_count, &count, count + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                return true;
        return false;
    }
    int32_t value() const { return __atomic_load_n(&m_count, __ATOMIC_SEQ_CST); }

private:
    int32_t m_count = 0;
};

// One row of an implementation's interface table: the identifier and the interface pointer.
struct InterfaceEntry {
    const nsIID& iid;
    nsISupports* object;
};

// QueryInterface over a table; nsISupports answers the first row's pointer.
nsresult queryTable(const nsIID& iid, void** result, std::initializer_list<InterfaceEntry> table);

#define XPCOM_DECL_REFCOUNT                                                                   \
public:                                                                                       \
    nsrefcnt AddRef() override { return m_refCount.increment(); }                             \
    nsrefcnt Release() override                                                               \
    {                                                                                         \
        const nsrefcnt count = m_refCount.decrement();                                        \
        if (count == 0) {                                                                     \
            m_refCount.stabilize();                                                           \
            delete this;                                                                      \
        }                                                                                     \
        return count;                                                                         \
    }                                                                                         \
                                                                                              \
private:                                                                                      \
    ::xpcom::RefCount m_refCount;                                                             \
                                                                                              \
public:

// ---- strings --------------------------------------------------------------------------
std::u16string text(const nsAString& value);
std::string text(const nsACString& value);
void assign(nsAString& target, const std::u16string& value);
std::u16string text(const PRUnichar* value);  // null gives an empty text
// A copy in a block of NS_Alloc.
PRUnichar* allocCopy(const std::u16string& value);
std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);

// ---- managers ---------------------------------------------------------------------------
nsresult createInstance(const char* contract, const nsIID& iid, void** result);
nsresult getService(const char* contract, const nsIID& iid, void** result);
template <class T>
Ptr<T> createInstance(const char* contract)
{
    Ptr<T> result;
    createInstance(contract, NS_GET_IID(T), result.outVoid());
    return result;
}
template <class T>
Ptr<T> getService(const char* contract)
{
    Ptr<T> result;
    getService(contract, NS_GET_IID(T), result.outVoid());
    return result;
}
// Whether the caller runs on the main thread (false when the layer cannot tell).
bool isMainThread();

// ---- generic module ---------------------------------------------------------------------
typedef nsresult (*Constructor)(nsISupports* outer, const nsIID& iid, void** result);

struct ComponentInfo {
    const char* description;
    nsCID cid;
    const char* contract;
    Constructor constructor;
};

// The constructor of a class with a plain constructor.
template <class T>
nsresult construct(nsISupports* outer, const nsIID& iid, void** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (outer)
        return NS_ERROR_NO_AGGREGATION;
    T* object = new (std::nothrow) T();
    if (!object)
        return NS_ERROR_OUT_OF_MEMORY;
    object->AddRef();
    const nsresult rv = object->QueryInterface(iid, result);
    object->Release();
    return rv;
}

// A module over a component table; the table must outlive the module.
nsresult newGenericModule(const char* name, const ComponentInfo* components, size_t count, nsIModule** result);

} // namespace xpcom

#endif
