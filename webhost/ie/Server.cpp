/*
 * Hands out class factories for four COM classes and writes or removes their per-user
 * registration. getClassObject picks one of four static factories, whose CreateInstance builds the
 * object, alone or inside an outer one. Registration runs the two script tables through runScript,
 * with replacements made from the build constants and the class row, then adds categories and the
 * type library. install undoes a failed registration through unregisterServer.
 */
#include "Server.h"

#include <winnls.h>
#include <winuser.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "AdapterCOM.h"
#include "AdapterNative.h"
#include "AddInServiceEx.h"
#include "AddInSite.h"
#include "BuildConstants.h"
#include "Module.h"
#include "Registrar.h"
#include "Values.h"

namespace iehost {

namespace {

const char16_t kAppIdScript[] =
    u"keep : AppID\n"
    u"remove : AppID\\%APPID% = %PROG%\n"
    u"remove : AppID\\%FILE%\n"
    u"value : AppID\\%FILE% | AppID | %APPID%\n";

// Run once for each row of kClasses. With the base name Base and the row AddInSite, %PROGID%
// becomes Base.AddInSite, and CurVer points to Base.AddInSite.1. The CLSID key is marked fresh, so
// a new registration starts without leftovers of an earlier one, its categories included.
const char16_t kClassScript[] =
    u"tree : %PROGID%.%VERSION% = %DESCRIPTION%\n"
    u"sub : %PROGID%.%VERSION%\\CLSID = %CLSID%\n"
    u"tree : %PROGID% = %DESCRIPTION%\n"
    u"sub : %PROGID%\\CLSID = %CLSID%\n"
    u"sub : %PROGID%\\CurVer = %PROGID%.%VERSION%\n"
    u"keep : CLSID\n"
    u"tree fresh : CLSID\\%CLSID% = %DESCRIPTION%\n"
    u"sub : CLSID\\%CLSID%\\ProgID = %PROGID%.%VERSION%\n"
    u"sub : CLSID\\%CLSID%\\VersionIndependentProgID = %PROGID%\n"
    u"sub fresh : CLSID\\%CLSID%\\Programmable\n"
    u"sub : CLSID\\%CLSID%\\InprocServer32 = %MODULE%\n"
    u"value : CLSID\\%CLSID%\\InprocServer32 | ThreadingModel | Apartment\n"
    u"sub : CLSID\\%CLSID%\\TypeLib = %LIBID%\n";

// The name follows the base name and a dot in the ProgID; the last flag decides whether the two
// category keys are written and removed.
struct ClassRow {
    const CLSID* clsid;
    const char16_t* name;
    const char16_t* description;
    bool safe;  // safe for scripting and for initialising
};

// Registration order.
const ClassRow kClasses[] = {
    {&CLSID_AddInSite, u"AddInSite", u"AddInSite Class", true},
    {&CLSID_AddInServiceEx, u"AddInServiceEx", u"AddInServiceEx Class", true},
    {&CLSID_AdapterCOM, u"AdapterCOM", u"AdapterCOM Class", false},
    {&CLSID_AdapterNative, u"AdapterNative", u"AdapterNative Class", false},
};

enum class Kind { Service, Site, Native, Com };

// There is one static instance for each Kind, so references are not counted: AddRef and Release
// return fixed numbers, and QueryInterface hands out the pointer as it is.
class Factory : public IClassFactory {
public:
    explicit Factory(Kind kind) : m_kind(kind) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Factories live as long as the library.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // An object made on its own is queried for iid and then loses the reference it was created
    // with, so that the caller's interface alone holds it; after a failed query that Release gives
    // the object up. For an outer object the query is skipped: iid can only be IID_IUnknown by
    // then, and attach has returned the inner unknown.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // An outer object asks for the inner unknown only.
        if (outer && iid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        IUnknown* made = nullptr;
        switch (m_kind) {
        case Kind::Service:
            made = inside(outer, new AddInServiceEx, [](AddInServiceEx* o) { return static_cast<IAddInServiceEx*>(o); });
            break;
        case Kind::Site:
            made = inside(outer, createSiteObject(), [](AddInSite* o) { return static_cast<IAddInSite*>(o); });
            break;
        case Kind::Native:
            made = inside(outer, new AdapterNative, [](AdapterNative* o) { return static_cast<IContext*>(o); });
            break;
        case Kind::Com:
            made = inside(outer, new AdapterCOM, [](AdapterCOM* o) { return static_cast<IAdapterDefBase*>(o); });
            break;
        }
        if (outer) {
            *object = made;
            return S_OK;
        }
        const HRESULT hr = made->QueryInterface(iid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }

private:
    // The object's own unknown, or its inner one for an outer object.
    template <class Object, class Own>
    static IUnknown* inside(IUnknown* outer, Object* object, Own own)
    {
        // The own function names the interface through which the cast to IUnknown goes, which is
        // needed where an object inherits IUnknown by more than one base.
        return outer ? object->aggregation.attach(outer) : static_cast<IUnknown*>(own(object));
    }

    Kind m_kind;
};

Factory g_serviceFactory(Kind::Service);
Factory g_siteFactory(Kind::Site);
Factory g_nativeFactory(Kind::Native);
Factory g_comFactory(Kind::Com);

Replacements commonReplacements()
{
    return {{u"APPID", ieBuild().baseName},
            {u"PROG", ieBuild().baseName},
            {u"FILE", ieBuild().moduleFileName},
            {u"VERSION", u"1"},
            {u"LIBID", guidText(LIBID_AddInWebLib)},
            {u"MODULE", modulePath()}};
}

Replacements classReplacements(const ClassRow& row)
{
    Replacements r = commonReplacements();
    r[u"PROGID"] = std::u16string(ieBuild().baseName) + u"." + row.name;
    r[u"DESCRIPTION"] = row.description;
    r[u"CLSID"] = guidText(*row.clsid);
    return r;
}

// The thread locale is the system default for the registration and restored on every path.
class SystemLocale {
public:
    // CP_THREAD_ACP follows the thread locale, so while this object lives modulePath converts the
    // library's path with the system default code page.
    SystemLocale() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocale() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

} // namespace

// Asks the loader which file holds the address of this very function, which gives the library's
// own path and not that of the program that loaded it. Empty when the loader cannot tell.
std::u16string modulePath()
{
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname)
        return std::u16string();
    return fromThreadCodePage(info.dli_fname);
}

HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    Factory* factory = nullptr;
    if (clsid == CLSID_AddInServiceEx)
        factory = &g_serviceFactory;
    else if (clsid == CLSID_AddInSite)
        factory = &g_siteFactory;
    else if (clsid == CLSID_AdapterNative)
        factory = &g_nativeFactory;
    else if (clsid == CLSID_AdapterCOM)
        factory = &g_comFactory;
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, object);
}

HRESULT canUnloadNow() { return moduleLockCount() == 0 ? S_OK : S_FALSE; }

// The class script has to run before registerCategory: it deletes the CLSID key whole, and
// categories written earlier would go with it. The first failure ends the run and is returned;
// what was written until then stays, and install is the one to clear it.
HRESULT registerServer()
{
    SystemLocale locale;
    HRESULT hr = runScript(kAppIdScript, commonReplacements(), true);
    for (const ClassRow& row : kClasses) {
        if (FAILED(hr))
            break;
        hr = runScript(kClassScript, classReplacements(row), true);
        if (SUCCEEDED(hr) && row.safe) {
            hr = registerCategory(*row.clsid, CATID_SafeForScripting);
            if (SUCCEEDED(hr))
                hr = registerCategory(*row.clsid, CATID_SafeForInitializing);
        }
    }
    if (SUCCEEDED(hr))
        hr = registerTypeLibForUser(modulePath());
    return hr;
}

// Takes the categories and keys of each class first, then the type library, and the AppID keys
// last. A row without categories finds hr still S_OK, since a failure in an earlier row has
// already left the loop. The first failure stops the rest and is returned.
HRESULT unregisterServer()
{
    SystemLocale locale;
    HRESULT hr = S_OK;
    for (const ClassRow& row : kClasses) {
        if (row.safe) {
            hr = unregisterCategory(*row.clsid, CATID_SafeForScripting);
            if (SUCCEEDED(hr))
                hr = unregisterCategory(*row.clsid, CATID_SafeForInitializing);
        }
        if (SUCCEEDED(hr))
            hr = runScript(kClassScript, classReplacements(row), false);
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr))
        hr = unregisterTypeLibForUser();
    if (SUCCEEDED(hr))
        hr = runScript(kAppIdScript, commonReplacements(), false);
    return hr;
}

HRESULT install(BOOL doInstall, const OLECHAR* command)
{
    // "user" in any case switches per-user registration on, which is always on here: the
    // classes root is the user's.
    (void)command;
    if (!doInstall)
        return unregisterServer();
    const HRESULT hr = registerServer();
    // The result of the removal is dropped, so the caller learns why the registration failed.
    if (FAILED(hr))
        unregisterServer();
    return hr;
}

} // namespace iehost
