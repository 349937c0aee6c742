// Component and service managers, the registrar and component-library loading.
#include "internal.h"
#include "xpcom/browser.h"
#include "xpcom/jsapi.h"
#include "xpcom/variant.h"

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace xpcom {
namespace layer {

namespace {

// Keeps the table of component classes and turns a contract string or class identifier into an
// instance, a factory or a shared service. NS_InitXPCOM creates the Manager and adds the built-in
// classes; loadLibrary opens a library and lets its module register more. Contract lookups pass
// through cidFor, then reach a built-in constructor or factoryFor, which caches the factory a
// module gives. One mutex guards the maps and is released before constructors, GetClassObject or
// RegisterSelf run, since these may call back. NS_ShutdownXPCOM empties the maps before the
// libraries are unloaded.
struct CidLess {
    bool operator()(const nsCID& a, const nsCID& b) const { return std::memcmp(&a, &b, sizeof(nsCID)) < 0; }
};

// A record can hold more than one source of instances. CreateInstance tries builtIn first, and
// factoryFor prefers factory to module.
struct ClassRecord {
    std::string description;
    Ptr<nsIModule> module;    // asked for the factory on first use
    Ptr<nsIFactory> factory;  // registered directly, or cached from the module
    Constructor builtIn = nullptr;
};

// The file a module was loaded from, as handed to NSGetModule.
class LibraryFile final : public nsIFile {
    XPCOM_DECL_REFCOUNT
public:
    explicit LibraryFile(std::string path) : m_path(std::move(path)) {}
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result, {{NS_GET_IID(nsIFile), this}});
    }
    nsresult GetNativePath(nsACString& path) override
    {
        return NS_CStringSetData(path, m_path.data(), static_cast<uint32_t>(m_path.size()));
    }

private:
    ~LibraryFile() = default;
    std::string m_path;
};

// One object serves three interfaces. It is owned by g_manager, not by its reference count, so
// pointers to it must not be used after NS_ShutdownXPCOM.
class Manager final : public nsIComponentManager, public nsIServiceManager, public nsIComponentRegistrar {
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        // Each base brings its own nsISupports part, so the casts say which one is meant. The
        // first entry also answers nsISupports and thus fixes the identity pointer.
        return queryTable(iid, result,
                          {{NS_GET_IID(nsIComponentManager), static_cast<nsIComponentManager*>(this)},
                           {NS_GET_IID(nsIServiceManager), static_cast<nsIServiceManager*>(this)},
                           {NS_GET_IID(nsIComponentRegistrar), static_cast<nsIComponentRegistrar*>(this)}});
    }
    // The manager lives as long as the layer runs.
    nsrefcnt AddRef() override { return 2; }
    nsrefcnt Release() override { return 1; }

    // nsIComponentManager
    nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        Ptr<nsIFactory> factory;
        // A class that has just a built-in constructor has no factory to give, and factoryFor
        // reports it as not registered.
        const nsresult rv = factoryFor(cid, factory);
        if (NS_FAILED(rv))
            return rv;
        return factory->QueryInterface(iid, result);
    }
    nsresult GetClassObjectByContractID(const char* contract, const nsIID& iid, void** result) override
    {
        nsCID cid;
        if (!cidFor(contract, cid)) {
            // GetClassObject clears the result itself, but is not reached when the contract is
            // unknown.
            if (result)
                *result = nullptr;
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        return GetClassObject(cid, iid, result);
    }
    nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        Constructor builtIn = nullptr;
        {
            // The constructor is copied out under the lock and called after it. One that needs the
            // manager would otherwise block on this mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_classes.find(cid);
            if (it != m_classes.end())
                builtIn = it->second.builtIn;
        }
        if (builtIn)
            return builtIn(outer, iid, result);
        Ptr<nsIFactory> factory;
        const nsresult rv = factoryFor(cid, factory);
        if (NS_FAILED(rv))
            return rv;
        return factory->CreateInstance(outer, iid, result);
    }
    nsresult CreateInstanceByContractID(const char* contract, nsISupports* outer, const nsIID& iid,
                                        void** result) override
    {
        nsCID cid;
        if (!cidFor(contract, cid)) {
            if (result)
                *result = nullptr;
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        return CreateInstance(cid, outer, iid, result);
    }

    // nsIServiceManager: one instance per class, made on first request.
    nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        Ptr<nsISupports> service;
        {
            // The copy holds its own reference, so the service can be used after the lock is gone.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_services.find(cid);
            if (it != m_services.end())
                service = it->second;
        }
        if (!service) {
            // Built without the lock, because a service may ask for other services while it is
            // being made. It is stored as nsISupports so that one entry serves requests for
            // different interfaces.
            const nsresult rv = CreateInstance(cid, nullptr, NS_GET_IID(nsISupports), service.outVoid());
            if (NS_FAILED(rv))
                return rv;
            std::lock_guard<std::mutex> lock(m_mutex);
            // Two threads can both find no service and both create one. The first one stored is
            // kept; the other thread gives up its own and uses that.
            auto inserted = m_services.emplace(cid, service);
            if (!inserted.second)
                service = inserted.first->second;
        }
        // If the service lacks this interface the request fails, but the instance stays stored for
        // later ones.
        return service->QueryInterface(iid, result);
    }
    nsresult GetServiceByContractID(const char* contract, const nsIID& iid, void** result) override
    {
        nsCID cid;
        if (!cidFor(contract, cid)) {
            if (result)
                *result = nullptr;
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        return GetService(cid, iid, result);
    }
    nsresult IsServiceInstantiated(const nsCID& cid, const nsIID&, PRBool* result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        // Looks without creating, unlike GetService, and ignores the interface asked for.
        std::lock_guard<std::mutex> lock(m_mutex);
        *result = m_services.count(cid) ? PR_TRUE : PR_FALSE;
        return NS_OK;
    }
    nsresult IsServiceInstantiatedByContractID(const char* contract, const nsIID& iid, PRBool* result) override
    {
        nsCID cid;
        if (!cidFor(contract, cid))
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        return IsServiceInstantiated(cid, iid, result);
    }

    // nsIComponentRegistrar
    nsresult AutoRegister(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult AutoUnregister(nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contract,
                             nsIFactory* factory) override
    {
        if (!factory)
            return NS_ERROR_NULL_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reuses an existing record, so registering a class again replaces its description and
        // factory. A built-in constructor in that record still comes first in CreateInstance.
        ClassRecord& record = m_classes[cid];
        record.description = className ? className : "";
        record.factory = factory;
        // Without a contract the class can be reached by its identifier alone. A contract already
        // in use now leads to this class.
        if (contract)
            m_contracts[contract] = cid;
        return NS_OK;
    }
    // The record is found by identifier alone; the factory argument plays no part. A service
    // already made from the class stays in m_services.
    nsresult UnregisterFactory(const nsCID& cid, nsIFactory*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_classes.erase(cid) ? NS_OK : NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult RegisterFactoryLocation(const nsCID& cid, const char* className, const char* contract, nsIFile*,
                                     const char*, const char*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_registering is set while loadLibrary runs a module's RegisterSelf. At other times
        // there is no module to tie the class to.
        if (!m_registering)
            return NS_ERROR_UNEXPECTED;
        ClassRecord& record = m_classes[cid];
        record.description = className ? className : "";
        record.module = m_registering;
        // A factory cached earlier would win over the new module in factoryFor, so it is dropped.
        record.factory.reset();
        if (contract)
            m_contracts[contract] = cid;
        return NS_OK;
    }

    // The contract must not be null, as it becomes a std::string key.
    void addBuiltIn(const nsCID& cid, const char* contract, Constructor constructor)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_classes[cid].builtIn = constructor;
        m_contracts[contract] = cid;
    }

    nsresult loadLibrary(const char* path)
    {
        // A name without a slash would make dlopen search the system's library paths, and a
        // relative one would depend on the working directory.
        if (!path || path[0] != '/')
            return NS_ERROR_INVALID_ARG;
        // RTLD_NOW makes an unresolved symbol fail here, not at some later call. RTLD_LOCAL keeps
        // the library's symbols from being used to resolve those of libraries loaded later.
        void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return NS_ERROR_FAILURE;
        const auto getModule = reinterpret_cast<nsGetModuleProc>(::dlsym(handle, "NSGetModule"));
        if (!getModule) {
            ::dlclose(handle);
            return NS_ERROR_FAILURE;
        }
        // A new object starts without a reference and adopt adds none, so the AddRef below
        // supplies the one that the Ptr releases.
        Ptr<nsIFile> file = Ptr<nsIFile>::adopt(new LibraryFile(path));
        file->AddRef();
        Ptr<nsIModule> module;
        nsresult rv = getModule(this, file.get(), module.out());
        if (NS_FAILED(rv) || !module) {
            ::dlclose(handle);
            return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
        }
        {
            // Tells RegisterFactoryLocation which module is calling. The lock must end before
            // RegisterSelf, which comes back into that method and takes it again.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_registering = module;
        }
        rv = module->RegisterSelf(this, file.get(), "native", "application/x-native");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_registering.reset();
            // The handle is kept even when RegisterSelf failed, because classes registered before
            // the failure may still point to the module. It is closed at shutdown.
            m_libraries.push_back(handle);
        }
        return rv;
    }

    // Drops everything that holds component code, then unloads the libraries.
    void shutdown()
    {
        // The maps are moved into locals under the lock and emptied after it, since destructors
        // may call the manager and would block on the mutex.
        std::map<nsCID, Ptr<nsISupports>, CidLess> services;
        std::map<nsCID, ClassRecord, CidLess> classes;
        std::vector<void*> libraries;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            services.swap(m_services);
            classes.swap(m_classes);
            m_contracts.clear();
            libraries.swap(m_libraries);
        }
        // Services go while the main thread still accepts events, so what their destructors
        // dispatch can still be run or dropped below.
        services.clear();
        // Queued runnables may hold component code, so they must be gone before the libraries are
        // closed.
        stopMainThread();
        // Releases modules and factories while the code of their destructors is still loaded.
        classes.clear();
        // Last loaded goes first, so a library is closed before those loaded ahead of it that it
        // may rely on.
        for (auto it = libraries.rbegin(); it != libraries.rend(); ++it)
            ::dlclose(*it);
    }

private:
    // On false, cid is left unset and must not be used. Null is tested first because it cannot be
    // turned into a std::string key.
    bool cidFor(const char* contract, nsCID& cid)
    {
        if (!contract)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_contracts.find(contract);
        if (it == m_contracts.end())
            return false;
        cid = it->second;
        return true;
    }

    nsresult factoryFor(const nsCID& cid, Ptr<nsIFactory>& factory)
    {
        // Holds a reference, so the module survives even if the class is unregistered while the
        // lock is released.
        Ptr<nsIModule> module;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_classes.find(cid);
            if (it == m_classes.end() || (!it->second.factory && !it->second.module))
                return NS_ERROR_FACTORY_NOT_REGISTERED;
            if (it->second.factory) {
                factory = it->second.factory;
                return NS_OK;
            }
            module = it->second.module;
        }
        const nsresult rv = module->GetClassObject(this, cid, NS_GET_IID(nsIFactory), factory.outVoid());
        if (NS_FAILED(rv) || !factory)
            return NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The class may have been unregistered during the call to the module. Looking it up again
        // avoids bringing back an empty record, which operator[] would do; the caller still gets
        // the factory.
        auto it = m_classes.find(cid);
        if (it != m_classes.end())
            it->second.factory = factory;
        return NS_OK;
    }

    std::mutex m_mutex;
    std::map<nsCID, ClassRecord, CidLess> m_classes;
    std::map<std::string, nsCID> m_contracts;
    std::map<nsCID, Ptr<nsISupports>, CidLess> m_services;
    std::vector<void*> m_libraries;
    // Null except during the RegisterSelf call in loadLibrary.
    Ptr<nsIModule> m_registering;
};

// Guards the g_manager pointer alone; the manager's contents have their own mutex.
std::mutex g_startMutex;
Manager* g_manager = nullptr;

// Class identifiers of the built-in classes.
constexpr nsCID kTimerCID = {0x376f701e, 0x0051, 0x479c, {0x87, 0x76, 0x30, 0xe4, 0x6b, 0x74, 0x1b, 0x01}};
constexpr nsCID kVariantCID = {0x4437bec6, 0x05f0, 0x43be, {0x80, 0xef, 0x53, 0xd3, 0x50, 0x63, 0x2f, 0x31}};
constexpr nsCID kXPConnectCID = {0xaf02e519, 0x9190, 0x497d, {0xbe, 0x3f, 0xe0, 0xaa, 0x83, 0xfc, 0x94, 0x0b}};
constexpr nsCID kThreadManagerCID = {0xa3441d81, 0x4fd8, 0x4c12, {0x86, 0x34, 0x34, 0x24, 0xb1, 0x98, 0xa6, 0x50}};

// Null before NS_InitXPCOM and after NS_ShutdownXPCOM. The lock covers reading the pointer, not
// the use the caller makes of it.
Manager* running()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    return g_manager;
}

} // namespace

} // namespace layer
} // namespace xpcom

using xpcom::layer::Manager;

extern "C" {

XPCOM_API nsresult NS_InitXPCOM(nsIServiceManager** result)
{
    {
        std::lock_guard<std::mutex> lock(xpcom::layer::g_startMutex);
        // A second start without a shutdown between is refused and leaves the running manager as
        // it is.
        if (xpcom::layer::g_manager)
            return NS_ERROR_UNEXPECTED;
        xpcom::layer::g_manager = new Manager();
    }
    // running takes g_startMutex again, so the block above has to end first.
    Manager* manager = xpcom::layer::running();
    // The thread that calls NS_InitXPCOM becomes the main thread.
    xpcom::layer::startMainThread();
    manager->addBuiltIn(xpcom::layer::kTimerCID, NS_TIMER_CONTRACTID, xpcom::layer::newTimer);
    manager->addBuiltIn(xpcom::layer::kVariantCID, NS_VARIANT_CONTRACTID, xpcom::layer::newVariant);
    manager->addBuiltIn(xpcom::layer::kXPConnectCID, NS_XPCONNECT_CONTRACTID, xpcom::layer::getXPConnect);
    manager->addBuiltIn(xpcom::layer::kThreadManagerCID, NS_THREADMANAGER_CONTRACTID,
                        xpcom::layer::getThreadManager);
    // The result is optional; a caller may pass null and fetch the manager later.
    if (result)
        *result = manager;
    return NS_OK;
}

XPCOM_API nsresult NS_ShutdownXPCOM(nsIServiceManager*)
{
    Manager* manager = xpcom::layer::running();
    if (!manager)
        return NS_ERROR_NOT_INITIALIZED;
    // Runs before g_startMutex is taken: queued events and destructors may call functions such as
    // NS_GetServiceManager, which need that mutex. The events run on the calling thread.
    manager->shutdown();
    std::lock_guard<std::mutex> lock(xpcom::layer::g_startMutex);
    delete xpcom::layer::g_manager;
    xpcom::layer::g_manager = nullptr;
    return NS_OK;
}

XPCOM_API nsresult NS_RegisterComponentLibrary(const char* path)
{
    Manager* manager = xpcom::layer::running();
    return manager ? manager->loadLibrary(path) : NS_ERROR_NOT_INITIALIZED;
}

XPCOM_API nsresult NS_GetComponentManager(nsIComponentManager** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    // When nothing is running the result is set to null as well as the error being returned. No
    // reference needs adding, since the manager's counts are constants.
    Manager* manager = xpcom::layer::running();
    *result = manager;
    return manager ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

XPCOM_API nsresult NS_GetServiceManager(nsIServiceManager** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    Manager* manager = xpcom::layer::running();
    *result = manager;
    return manager ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

XPCOM_API nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    Manager* manager = xpcom::layer::running();
    *result = manager;
    return manager ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

} // extern "C"
