/*
 * Turns the build's add-in library into a table of named classes and serves sites from it. Script
 * calls arrive through Invoke, which unpacks the arguments and calls the typed method. loadAddIn
 * picks the component kind, and addIn reads the class names and stores one site made ahead for
 * each new key; createInstance hands that site out or makes another, and releaseObject drops the
 * table's hold on it. Listener, locale and container are passed to a site only when it is created,
 * so init, setLocale and SetSite must come before loadAddIn to reach the sites made ahead.
 */
#include "AddInServiceEx.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "BuildConstants.h"
#include "DispatchSupport.h"
#include "TypeLibrary.h"
#include "EventQueue.h"
#include "Module.h"
#include "RecentFile.h"
#include "Security.h"
#include "Values.h"

namespace iehost {

namespace {

constexpr DWORD kSafeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

typedef HRESULT (*DllInstallFunction)(BOOL install, const OLECHAR* command);
typedef HRESULT (*DllRegisterServerFunction)();

// Cuts the text at each bar and drops empty pieces. For "A||B" the bars at 1 and 2 give "A", then
// an empty piece that is skipped, then "B" with the end of the text as its bar; start becomes 5,
// past the size of 4, and the loop ends. Empty text gives an empty list.
std::vector<std::u16string> splitNames(const std::u16string& text)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find(u'|', start);
        if (bar == std::u16string::npos)
            bar = text.size();
        if (bar > start)
            out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

} // namespace

AddInServiceEx::AddInServiceEx()
{
    moduleLock();
    getEventQueue();
    // Without a window, SetTimer ignores the id passed in and returns one of its own, which
    // KillTimer needs later. The callback is due every 10 ms, but runs only while this thread
    // dispatches messages.
    m_timer = SetTimer(nullptr, 0, 10, eventTimerProc);
}

AddInServiceEx::~AddInServiceEx()
{
    if (m_timer)
        KillTimer(nullptr, m_timer);
    // The table owns one reference for the site made ahead and one for each issued site. Script
    // may hold further references, so a site can outlive the service.
    for (auto& entry : m_classes) {
        if (entry.second.ahead)
            entry.second.ahead->Release();
        for (IAddInSite* site : entry.second.issued)
            site->Release();
    }
    m_classes.clear();
    if (m_listener)
        m_listener->Release();
    if (m_container)
        m_container->Release();
    moduleUnlock();
}

HRESULT AddInServiceEx::QueryInterface(REFIID iid, void** object) { return aggregation.queryInterface(iid, object); }
ULONG AddInServiceEx::AddRef() { return aggregation.addRef(); }
ULONG AddInServiceEx::Release() { return aggregation.release(); }

HRESULT AddInServiceEx::ownQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IAddInServiceEx || iid == IID_IDispatch)
        *object = static_cast<IAddInServiceEx*>(this);
    else if (iid == IID_IObjectSafety)
        *object = static_cast<IObjectSafety*>(this);
    else if (iid == IID_IObjectWithSite)
        *object = static_cast<IObjectWithSite*>(this);
    else
        return E_NOINTERFACE;
    // Counts through the aggregation, not through m_refs directly, so whoever gives the pointer
    // back must call Release and not ownRelease.
    AddRef();
    return S_OK;
}

ULONG AddInServiceEx::ownAddRef() { return m_refs.addRef(); }

ULONG AddInServiceEx::ownRelease() { return m_refs.release(this); }

HRESULT AddInServiceEx::GetTypeInfoCount(UINT* count) { return typeInfoCount(count); }

HRESULT AddInServiceEx::GetTypeInfo(UINT index, LCID, ITypeInfo** info) { return typeInfoOf(kServiceFace, index, info); }

HRESULT AddInServiceEx::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids)
{
    return idsOfNames(kServiceFace, names, count, ids);
}

HRESULT AddInServiceEx::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, UINT*)
{
    const TessaryTypeFunction* m = memberOf(kServiceFace, member);
    if (!m || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return DISP_E_MEMBERNOTFOUND;
    if ((params ? params->cArgs : 0) < tessaryInParams(*m))
        return DISP_E_PARAMNOTOPTIONAL;
    std::u16string a, b;
    bool nullA = false, nullB = false;
    switch (member) {
    case 1: {
        IUnknown* object = nullptr;
        if (!argObject(params, 0, object))
            return DISP_E_TYPEMISMATCH;
        IDispatch* listener = nullptr;
        if (object && FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&listener))))
            return DISP_E_TYPEMISMATCH;
        // init takes its own reference when it keeps the listener, so the one from QueryInterface
        // is given back right after.
        const HRESULT hr = init(listener);
        if (listener)
            listener->Release();
        return hr;
    }
    case 2: {
        LONG type = 0;
        if (!argText(params, 0, a, nullA) || !argText(params, 1, b, nullB) || !argInteger(params, 2, type))
            return DISP_E_TYPEMISMATCH;
        Bstr name(a), url(b);
        return loadAddIn(name.get(), url.get(), static_cast<SHORT>(type));
    }
    case 3: {
        if (!argText(params, 0, a, nullA))
            return DISP_E_TYPEMISMATCH;
        Bstr name(a);
        IAddInSite* site = nullptr;
        const HRESULT hr = createInstance(name.get(), &site);
        // The reference from createInstance moves into the VARIANT, and site is nulled so that the
        // Release below does not drop it a second time. A caller that wants no result leaves site
        // set, and it is released here. On failure the result stays empty.
        if (result) {
            VariantClear(result);
            if (site) {
                result->vt = VT_DISPATCH;
                result->pdispVal = site;
                site = nullptr;
            }
        }
        if (site)
            site->Release();
        return hr;
    }
    case 4: {
        IUnknown* object = nullptr;
        if (!argObject(params, 0, object))
            return DISP_E_TYPEMISMATCH;
        return releaseObject(object);
    }
    case 5: {
        if (!argText(params, 0, a, nullA))
            return DISP_E_TYPEMISMATCH;
        Bstr locale(a);
        return setLocale(locale.get());
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT AddInServiceEx::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled)
{
    if (!supported || !enabled)
        return E_POINTER;
    // Only tests whether this object itself offers the interface; ownQueryInterface is used so
    // that an outer object cannot answer instead. The reference it adds is returned at once.
    void* probe = nullptr;
    if (FAILED(ownQueryInterface(iid, &probe)))
        return E_NOINTERFACE;
    Release();
    *supported = kSafeOptions;
    *enabled = m_safety;
    return S_OK;
}

HRESULT AddInServiceEx::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled)
{
    void* probe = nullptr;
    if (FAILED(ownQueryInterface(iid, &probe)))
        return E_NOINTERFACE;
    Release();
    if (mask & ~kSafeOptions)
        return E_FAIL;
    // Changes only the bits named in mask. With m_safety 3, mask 1 and enabled 0, bit 1 is cleared
    // and 2 remains. One value serves all interfaces, whatever iid was passed.
    m_safety = (m_safety & ~mask) | (enabled & mask);
    return S_OK;
}

HRESULT AddInServiceEx::SetSite(IUnknown* site)
{
    // Adds the new reference before dropping the old one, so setting the same site again cannot
    // destroy it in between. Null just clears the container.
    if (site)
        site->AddRef();
    if (m_container)
        m_container->Release();
    m_container = site;
    return S_OK;
}

HRESULT AddInServiceEx::GetSite(REFIID iid, void** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return m_container ? m_container->QueryInterface(iid, site) : E_FAIL;
}

bool AddInServiceEx::pageAllowedHere() { return pageAllowed(m_container); }

HRESULT AddInServiceEx::init(IDispatch* listener)
{
    // A null listener keeps the present one; it does not clear it.
    if (listener) {
        listener->AddRef();
        if (m_listener)
            m_listener->Release();
        m_listener = listener;
    }
    return S_OK;
}

HRESULT AddInServiceEx::setLocale(BSTR locale)
{
    const std::u16string text = textOf(locale);
    // A new locale replaces the old one; appending would make "ru_RUen_US".
    if (!text.empty()) {
        m_locale = text;
        m_hasLocale = true;
    }
    // Takes the part before the underscore, so "en_US" gives "en"; without an underscore the whole
    // locale is used. This also runs for an empty argument, working from the locale kept earlier.
    if (ieBuild().gen2024) {
        const size_t bar = m_locale.find(u'_');
        m_userLanguage = m_locale.substr(0, bar);
    }
    return S_OK;
}

HRESULT AddInServiceEx::loadAddIn(BSTR name, BSTR url, SHORT)
{
    if (!pageAllowedHere())
        return E_ACCESSDENIED;
    const std::u16string key = textOf(name);
    // Loading is remembered by name alone: a second call with the same name succeeds without
    // looking at its url. The component kind comes from the build, not from the caller's type
    // argument.
    if (m_loaded.count(key))
        return S_OK;
    int16_t kind;
    switch (ieBuild().typeComponent) {
    case 1:
        kind = 1;
        break;
    case 2:
        kind = 2;
        break;
    case 3:
        return E_NOTIMPL;
    default:
        return E_FAIL;
    }
    if (!addIn(key, textOf(url), kind))
        return E_FAIL;
    // Recorded only after success, so a failed load can be tried again under the same name.
    m_loaded.insert(key);
    return S_OK;
}

bool AddInServiceEx::addIn(const std::u16string& name, const std::u16string& url, int16_t kind)
{
    CLSID clsid;
    // A url that is a registered ProgID becomes the location itself. Any other url is not used to
    // find the library: the build's component file in the module folder is taken.
    const bool urlIsProgId = !url.empty() && SUCCEEDED(CLSIDFromProgID(url.c_str(), &clsid));
    const std::u16string location = urlIsProgId ? url : moduleFolder() + ieBuild().componentFileName;
    std::u16string classNames;
    bool comLoaded = false;
    if (kind == 1) {
        HINSTANCE library = CoLoadLibrary(location.c_str(), TRUE);
        if (library) {
            comLoaded = true;
            const auto install = reinterpret_cast<DllInstallFunction>(CoGetProcAddress(library, "DllInstall"));
            // Tries a per-user install first and falls back to DllRegisterServer when DllInstall
            // is absent or fails. The fallback's result is not checked; a class that cannot be
            // created shows up later, when its site is initialized.
            if (!install || FAILED(install(TRUE, u"user"))) {
                if (const auto reg = reinterpret_cast<DllRegisterServerFunction>(
                        CoGetProcAddress(library, "DllRegisterServer")))
                    reg();
            }
            char16_t buffer[1024] = {};
            if (LoadStringW(library, 100, buffer, 1024) > 0)
                classNames = buffer;
            else
                classNames = location;
            CoFreeLibrary(library);
        } else {
            classNames = location;
        }
    } else if (kind == 2) {
        if (urlIsProgId)
            return false;
        void* library = dlopen(toThreadCodePage(location.data(), location.size()).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        typedef const WCHAR_T* (*Names)();
        const auto names = reinterpret_cast<Names>(dlsym(library, "GetClassNames"));
        if (names) {
            // Copies the names out before dlclose, because the returned pointer may lie in the
            // library's own memory.
            for (const WCHAR_T* p = names(); p && *p; ++p)
                classNames.push_back(static_cast<char16_t>(*p));
        } else {
            classNames = location;
        }
        dlclose(library);
    } else {
        classNames = url;
    }
    for (std::u16string className : splitNames(classNames)) {
        // Names read from a loaded COM library get a prefix: "Scan|Print" yields AddIn.Scan and
        // AddIn.Print. If the library did not load, the location stands in as class name and stays
        // unprefixed.
        if (kind == 1 && comLoaded)
            className = u"AddIn." + className;
        IAddInSite* site = createAddInSite();
        if (!site)
            return false;
        Bstr cls(className), file(location);
        if (FAILED(site->initialize(cls.get(), 1, kind, file.get()))) {
            site->Release();
            return false;
        }
        Bstr registered;
        site->getName(registered.out());
        // The key is what createInstance must be given later: load name "Tools" and registered
        // name "Scan" make "Tools.Scan", and an empty load name leaves "Scan".
        const std::u16string key = (name.empty() ? std::u16string() : name + u".") + registered.text();
        ISiteEx* ex = nullptr;
        if (SUCCEEDED(site->QueryInterface(IID_ISiteEx, reinterpret_cast<void**>(&ex)))) {
            Bstr k(key);
            ex->registerClassName(k.get());
            ex->Release();
        }
        // The first entry for a key wins. Replacing it would lose the references it holds, so the
        // new site is released instead.
        if (m_classes.count(key)) {
            site->Release();
            continue;
        }
        ClassEntry entry;
        site->getVersion(&entry.info);
        entry.className = className;
        entry.location = location;
        entry.kind = kind;
        entry.ahead = site;
        m_classes[key] = std::move(entry);
    }
    return true;
}

// Returns a site with one reference owned by the caller, or null. Listener, languages and
// container are set here, before the caller runs initialize, so the site has them by then.
IAddInSite* AddInServiceEx::createAddInSite()
{
    const std::u16string progId = std::u16string(ieBuild().baseName) + u".AddInSite";
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)))
        return nullptr;
    IAddInSite* site = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAddInSite, reinterpret_cast<void**>(&site))) ||
        !site)
        return nullptr;
    ISiteEx* ex = nullptr;
    if (SUCCEEDED(site->QueryInterface(IID_ISiteEx, reinterpret_cast<void**>(&ex)))) {
        ex->setListener(m_listener);
        if (ieBuild().gen2024) {
            Bstr language(m_userLanguage);
            ex->setUserLanguage(language.get());
        }
        if (m_hasLocale) {
            Bstr locale(m_locale);
            ex->setLocale(locale.get());
        }
        ex->Release();
    }
    IObjectWithSite* withSite = nullptr;
    if (SUCCEEDED(site->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)))) {
        withSite->SetSite(m_container);
        withSite->Release();
    }
    return site;
}

HRESULT AddInServiceEx::createInstance(BSTR name, IAddInSite** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!pageAllowedHere())
        return E_ACCESSDENIED;
    auto it = m_classes.find(textOf(name));
    if (it == m_classes.end())
        return E_FAIL;
    ClassEntry& entry = it->second;
    // A class whose info lies from 1000 to 1999 shares one site: at 1500 each call returns the
    // same object, at 2000 each call gets its own. The shared site stays in ahead and never enters
    // issued.
    if (entry.info >= 1000 && entry.info <= 1999 && entry.ahead)
        return entry.ahead->QueryInterface(IID_IAddInSite, reinterpret_cast<void**>(out));
    // The first request takes the site made by addIn. Its table reference moves from ahead to
    // issued, and AddRef adds the caller's.
    if (entry.ahead) {
        entry.issued.push_back(entry.ahead);
        entry.ahead = nullptr;
        entry.issued.back()->AddRef();
        *out = entry.issued.back();
        return S_OK;
    }
    IAddInSite* site = createAddInSite();
    if (!site)
        return E_FAIL;
    Bstr cls(entry.className), file(entry.location);
    if (FAILED(site->initialize(cls.get(), 0, entry.kind, file.get()))) {
        site->Release();
        return E_FAIL;
    }
    entry.issued.push_back(site);
    site->AddRef();
    *out = site;
    return S_OK;
}

HRESULT AddInServiceEx::releaseObject(IUnknown* src)
{
    if (!src)
        return S_OK;
    IAddInSite* site = nullptr;
    if (FAILED(src->QueryInterface(IID_IAddInSite, reinterpret_cast<void**>(&site))) || !site)
        return S_OK;
    // Keys carry the loadAddIn name, so the site is looked for in every entry.
    for (auto& item : m_classes) {
        auto& issued = item.second.issued;
        for (auto i = issued.begin(); i != issued.end(); ++i) {
            // Only issued sites match, so a shared one stays in place. Two references go: the
            // table's, and the one from the QueryInterface above; the caller's own remains. The
            // pointer is copied before erase because erase invalidates the iterator.
            if (*i == site && site != item.second.ahead) {
                IAddInSite* held = *i;
                issued.erase(i);
                held->Release();
                site->Release();
                return S_OK;
            }
        }
    }
    site->Release();
    return S_OK;
}

// Lets mkstemp choose an unused name, then removes the file and keeps only the name. A result such
// as /tmp/VNEab12cd becomes "VNEab12cd.dll", without its folder. The caller owns the returned
// BSTR.
HRESULT AddInServiceEx::makeTempLibraryName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    char16_t folder[261] = {};
    const DWORD n = GetTempPathW(260, folder);
    // Zero means the call failed, and more than 260 means the path did not fit and folder holds
    // nothing usable.
    if (n == 0 || n > 260)
        return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFF));
    std::string path = toThreadCodePage(folder, n) + "VNEXXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        return static_cast<HRESULT>(0x80070000u | ERROR_PATH_NOT_FOUND);
    close(fd);
    unlink(buffer.data());
    std::string base(buffer.data());
    base = base.substr(base.rfind('/') + 1) + ".dll";
    const std::u16string wide = fromThreadCodePage(base.c_str());
    *name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return S_OK;
}

HRESULT AddInServiceEx::findRecentFile(BSTR name, BSTR, BSTR* path) { return findRecentDialogFile(name, path); }

} // namespace iehost
