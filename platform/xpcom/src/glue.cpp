// The component side's helpers and the generic module.
#include "xpcom/glue.h"
#include "xpcom/threads.h"

#include <cstring>
#include <new>
#include <string>

#include <utf8.h>

namespace xpcom {

// Answers interface queries from a table, converts between the component string classes, standard
// strings and UTF-8, reaches the running managers, and supplies a ready-made module for component
// libraries. newGenericModule wraps a component table in a GenericModule; RegisterSelf announces
// its entries to the registrar, and GetClassObject later wraps the matching constructor in a
// GenericFactory. createInstance and getService borrow a manager for one call and release it. The
// factory and the module answer QueryInterface through queryTable, which adds the reference the
// caller must release.
nsresult queryTable(const nsIID& iid, void** result, std::initializer_list<InterfaceEntry> table)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (table.size() == 0)
        return NS_ERROR_NO_INTERFACE;
    nsISupports* found = nullptr;
    // nsISupports is answered with the first entry, so an object gives one identity pointer
    // whichever interface it is asked through. The order of the table therefore matters.
    if (iid.Equals(NS_GET_IID(nsISupports)))
        found = table.begin()->object;
    for (const InterfaceEntry& entry : table)
        if (!found && entry.iid.Equals(iid))
            found = entry.object;
    if (!found)
        return NS_ERROR_NO_INTERFACE;
    found->AddRef();
    *result = found;
    return NS_OK;
}

std::u16string text(const nsAString& value)
{
    const PRUnichar* data = nullptr;
    // The length comes with the data, so zero characters inside the string are kept.
    const uint32_t length = NS_StringGetData(value, &data, nullptr);
    return data ? std::u16string(data, length) : std::u16string();
}

std::string text(const nsACString& value)
{
    const char* data = nullptr;
    const uint32_t length = NS_CStringGetData(value, &data, nullptr);
    return data ? std::string(data, length) : std::string();
}

void assign(nsAString& target, const std::u16string& value)
{
    NS_StringSetData(target, value.data(), static_cast<uint32_t>(value.size()));
}

// Null gives an empty string; otherwise the copy ends at the first zero character.
std::u16string text(const PRUnichar* value) { return value ? std::u16string(value) : std::u16string(); }

// The caller owns the block and frees it with NS_Free. A failed allocation gives null.
PRUnichar* allocCopy(const std::u16string& value)
{
    // One more unit holds the terminator: "ab" takes 3 units, 6 bytes.
    PRUnichar* copy = static_cast<PRUnichar*>(NS_Alloc((value.size() + 1) * sizeof(PRUnichar)));
    if (copy) {
        if (!value.empty())
            std::memcpy(copy, value.data(), value.size() * sizeof(PRUnichar));
        copy[value.size()] = 0;
    }
    return copy;
}

// Invalid sequences become U+FFFD, never an exception.
std::u16string utf8ToWide(const std::string& text)
{
    std::string valid;
    // The unchecked conversion below does not validate its input, so bad sequences must be
    // replaced before it runs.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string wideToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate counts as half of a pair just when a low one follows; the index is
        // tested before the next unit is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is
            // then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            c = 0xFFFD;
        }
        utf8::unchecked::append(c, std::back_inserter(out));
    }
    return out;
}

nsresult createInstance(const char* contract, const nsIID& iid, void** result)
{
    nsIComponentManager* manager = nullptr;
    const nsresult rv = NS_GetComponentManager(&manager);
    if (NS_FAILED(rv) || !manager) {
        // The manager clears the result on its own paths; without a manager it has to be done
        // here, so that the caller finds null.
        if (result)
            *result = nullptr;
        return NS_FAILED(rv) ? rv : NS_ERROR_NOT_INITIALIZED;
    }
    const nsresult answer = manager->CreateInstanceByContractID(contract, nullptr, iid, result);
    manager->Release();
    return answer;
}

nsresult getService(const char* contract, const nsIID& iid, void** result)
{
    nsIServiceManager* manager = nullptr;
    const nsresult rv = NS_GetServiceManager(&manager);
    if (NS_FAILED(rv) || !manager) {
        if (result)
            *result = nullptr;
        return NS_FAILED(rv) ? rv : NS_ERROR_NOT_INITIALIZED;
    }
    const nsresult answer = manager->GetServiceByContractID(contract, iid, result);
    manager->Release();
    return answer;
}

bool isMainThread()
{
    Ptr<nsIThreadManager> threads = getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
    PRBool main = PR_FALSE;
    // The order of the tests matters: without a thread manager the pointer is null and the answer
    // is false.
    return threads && NS_SUCCEEDED(threads->GetIsMainThread(&main)) && main;
}

namespace {

class GenericFactory final : public nsIFactory {
    XPCOM_DECL_REFCOUNT
public:
    explicit GenericFactory(Constructor constructor) : m_constructor(constructor) {}
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result, {{NS_GET_IID(nsIFactory), this}});
    }
    nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        // Aggregation is refused here, so the constructor is called with a null outer.
        if (outer)
            return NS_ERROR_NO_AGGREGATION;
        return m_constructor(outer, iid, result);
    }
    nsresult LockFactory(PRBool) override { return NS_OK; }

private:
    ~GenericFactory() = default;
    Constructor m_constructor;
};

class GenericModule final : public nsIModule {
    XPCOM_DECL_REFCOUNT
public:
    // The name is copied but the component table is not, so the table must outlive the module.
    GenericModule(const char* name, const ComponentInfo* components, size_t count)
        : m_name(name ? name : ""), m_components(components), m_count(count)
    {
    }
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result, {{NS_GET_IID(nsIModule), this}});
    }
    nsresult GetClassObject(nsIComponentManager*, const nsCID& cid, const nsIID& iid, void** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        for (size_t i = 0; i < m_count; ++i)
            if (m_components[i].cid.Equals(cid)) {
                GenericFactory* factory = new (std::nothrow) GenericFactory(m_components[i].constructor);
                if (!factory)
                    return NS_ERROR_OUT_OF_MEMORY;
                // This reference keeps the factory alive during the query. After Release it lives
                // on through the reference in result, or is destroyed if the interface was
                // refused.
                factory->AddRef();
                const nsresult rv = factory->QueryInterface(iid, result);
                factory->Release();
                return rv;
            }
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderString,
                          const char* type) override
    {
        Ptr<nsIComponentRegistrar> registrar = query<nsIComponentRegistrar>(manager);
        if (!registrar)
            return NS_ERROR_NO_INTERFACE;
        for (size_t i = 0; i < m_count; ++i) {
            const nsresult rv = registrar->RegisterFactoryLocation(
                m_components[i].cid, m_components[i].description, m_components[i].contract, location,
                loaderString, type);
            // Stops at the first failure; entries registered before it stay registered.
            if (NS_FAILED(rv))
                return rv;
        }
        return NS_OK;
    }
    nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile*, const char*) override
    {
        Ptr<nsIComponentRegistrar> registrar = query<nsIComponentRegistrar>(manager);
        if (!registrar)
            return NS_ERROR_NO_INTERFACE;
        // Unlike registration, this goes on to the next entry whatever the registrar answers.
        for (size_t i = 0; i < m_count; ++i)
            registrar->UnregisterFactory(m_components[i].cid, nullptr);
        return NS_OK;
    }
    // The answer is a constant no, whatever objects are still alive.
    nsresult CanUnload(nsIComponentManager*, PRBool* result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = PR_FALSE;
        return NS_OK;
    }

private:
    ~GenericModule() = default;
    std::string m_name;
    const ComponentInfo* m_components;
    size_t m_count;
};

} // namespace

nsresult newGenericModule(const char* name, const ComponentInfo* components, size_t count, nsIModule** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    GenericModule* module = new (std::nothrow) GenericModule(name, components, count);
    if (!module)
        return NS_ERROR_OUT_OF_MEMORY;
    // The module is handed out with one reference, which belongs to the caller.
    module->AddRef();
    *result = module;
    return NS_OK;
}

} // namespace xpcom
