/*
 * Loads the add-in library that lies beside the component, turns the class names it reports into a
 * table and hands out sites from that table. loadAddIn initializes one site per class to learn its
 * name and version, and createInstance gives out that same site before it makes new ones. init and
 * setLocale belong before loadAddIn, because newSite copies the listener and the locale into a
 * site once, at its creation. Meanwhile a repeating timer sends the shared SiteEventPump to the
 * main thread, where queued notifications reach the page.
 */
#include "AddInServiceFF.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

#include <tessary/addin.h>

namespace quillfox {

const char* const kComponentFileName = "libQuillfox.so";
const char* const kAddInFileName = "libPortwatch.so";

namespace {

// The slash is kept so that a file name can be appended directly: "/opt/app/x.so" gives
// "/opt/app/", and a path without a slash gives an empty string.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string programPath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // readlink neither terminates the text nor reports that it was cut off. A result that
        // fills the buffer may be incomplete, so only a shorter one is accepted.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// The timer's callback: hands the dispatcher to the main thread.
void dispatchPump(nsITimer*, void*)
{
    // The pump is looked up on each tick, so the timer needs no pointer to the service that
    // started it.
    xpcom::Ptr<SiteEventPump> pump = SiteEventPump::acquire();
    xpcom::Ptr<nsIThreadManager> threads = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
    xpcom::Ptr<nsIThread> main;
    if (threads && NS_SUCCEEDED(threads->GetMainThread(main.out())) && main)
        main->Dispatch(pump.get(), NS_DISPATCH_NORMAL);
}

} // namespace

std::string componentFolder()
{
    Dl_info info{};
    // dladdr names the file that holds this very function. That name can be relative, so it counts
    // only when it starts at the root.
    if (::dladdr(reinterpret_cast<void*>(&componentFolder), &info) && info.dli_fname) {
        const std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name == kComponentFileName && path[0] == '/')
            return folderOf(path);
    }
    return folderOf(programPath());
}

AddInServiceFF::AddInServiceFF() : m_pump(SiteEventPump::acquire())
{
    // Each service has a timer of its own, so that ending one service never stops the
    // delivery of another's events.
    m_timer = xpcom::createInstance<nsITimer>(NS_TIMER_CONTRACTID);
    // The interval is 10 milliseconds. A timer that cannot be started is dropped at once, and the
    // destructor then has nothing to cancel.
    if (m_timer && NS_FAILED(m_timer->InitWithFuncCallback(dispatchPump, nullptr, 10, nsITimer::TYPE_REPEATING_SLACK)))
        m_timer.reset();
}

AddInServiceFF::~AddInServiceFF()
{
    if (m_timer)
        m_timer->Cancel();
    m_timer.reset();
    // The sites go while m_pump still keeps the dispatcher alive, because a site's destructor
    // removes its leftover records from the dispatcher's queue.
    m_classes.clear();
    m_listener.reset();
    m_pump.reset();
}

nsresult AddInServiceFF::QueryInterface(const nsIID& iid, void** result)
{
    return xpcom::queryTable(iid, result, {{NS_GET_IID(IAddInServiceFF), this}});
}

nsresult AddInServiceFF::init(IAddInListenerFF* listener)
{
    m_listener = listener;
    return NS_OK;
}

nsresult AddInServiceFF::loadAddIn(const PRUnichar* name, const PRUnichar* location, PRInt32, PRBool* loaded)
{
    const std::u16string where = xpcom::text(location);
    // The location is only a key for loads already done; the library is found through
    // componentFolder. It is recorded after success alone, so a failed load can be tried again.
    if (m_locations.count(where)) {
        if (loaded)
            *loaded = PR_TRUE;
        return NS_OK;
    }
    if (!loadLibraryClasses(xpcom::text(name))) {
        if (loaded)
            *loaded = PR_FALSE;
        return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
    }
    m_locations.insert(where);
    if (loaded)
        *loaded = PR_TRUE;
    return NS_OK;
}

xpcom::Ptr<IAddInSiteFF> AddInServiceFF::newSite()
{
    xpcom::Ptr<IAddInSiteFF> site = xpcom::createInstance<IAddInSiteFF>(QUILLFOX_SITE_CONTRACTID);
    if (site) {
        site->setListener(m_listener.get());
        site->setLocale(m_locale.c_str());
    }
    return site;
}

bool AddInServiceFF::loadLibraryClasses(const std::u16string& prefix)
{
    const std::string path = componentFolder() + kAddInFileName;
    const std::u16string libraryPath = xpcom::utf8ToWide(path);
    // Given a bare file name, dlopen would search the system's library folders. If no folder was
    // found the path is just the file name, and the load fails here instead.
    void* library = path[0] == '/' ? ::dlopen(xpcom::wideToUtf8(libraryPath).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library)
        return false;
    std::u16string classList = libraryPath;
    // A library without this export is treated as holding one class, whose name is the library's
    // own path.
    if (const auto getClassNames = reinterpret_cast<GetClassNamesFn>(::dlsym(library, "GetClassNames"))) {
        const WCHAR_T* names = getClassNames();
        // The names are copied because their memory may belong to the library, whose handle is
        // closed just below.
        classList = names ? std::u16string(reinterpret_cast<const char16_t*>(names)) : std::u16string();
    }
    ::dlclose(library);

    std::vector<std::u16string> classNames;
    size_t start = 0;
    for (;;) {
        const size_t bar = classList.find(u'|', start);
        // "A|B" gives "A" and "B", "A|" gives "A" and an empty name, and an empty list still gives
        // one empty name.
        classNames.push_back(classList.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos)
            break;
        start = bar + 1;
    }

    for (const std::u16string& className : classNames) {
        xpcom::Ptr<IAddInSiteFF> site = newSite();
        if (!site || !site->initialize(className.c_str(), PR_TRUE, KindNative, libraryPath.c_str()))
            return false;
        nsString extension;
        site->getName(extension);
        const std::u16string extensionName = xpcom::text(extension);
        // The public name comes from the name the add-in registered, not from className: prefix
        // "Scan" and extension "Port" give "Scan.Port".
        const std::u16string fullName = prefix.empty() ? extensionName : prefix + u"." + extensionName;
        if (m_listener)
            m_listener->registerClassName(fullName.c_str());
        // When a name is already known its entry stays as it was, with its sites, and the site
        // made in this pass is released.
        if (!m_classes.count(fullName)) {
            ClassEntry entry;
            // A version of -1, meaning not read, becomes 4294967295 here and so falls outside the
            // range that createInstance tests.
            entry.version = static_cast<PRUint32>(site->getVersion());
            entry.className = className;
            entry.libraryPath = libraryPath;
            entry.kind = KindNative;
            entry.firstSite = site;
            m_classes.emplace(fullName, std::move(entry));
        }
    }
    return true;
}

nsresult AddInServiceFF::createInstance(const PRUnichar* className, IAddInSiteFF** site)
{
    if (!site)
        return NS_ERROR_NULL_POINTER;
    *site = nullptr;
    auto it = m_classes.find(xpcom::text(className));
    if (it == m_classes.end())
        return NS_ERROR_FAILURE;
    ClassEntry& entry = it->second;
    // Versions 1000 to 1999 share one site: at 1500 each call returns firstSite, which stays in
    // the entry. At 2000 the first call hands firstSite over and the second makes a new site.
    if (entry.version >= 1000 && entry.version <= 1999 && entry.firstSite) {
        *site = xpcom::Ptr<IAddInSiteFF>(entry.firstSite).forget();
        return NS_OK;
    }
    if (entry.firstSite) {
        entry.liveSites.push_back(entry.firstSite);
        *site = xpcom::Ptr<IAddInSiteFF>(entry.firstSite).forget();
        entry.firstSite.reset();
        return NS_OK;
    }
    xpcom::Ptr<IAddInSiteFF> fresh = newSite();
    // The version is not read again, since the entry already holds it from the load.
    if (!fresh || !fresh->initialize(entry.className.c_str(), PR_FALSE, entry.kind, entry.libraryPath.c_str()))
        return NS_ERROR_FAILURE;
    entry.liveSites.push_back(fresh);
    *site = fresh.forget();
    return NS_OK;
}

// The site is looked for in every entry, so that sites of classes loaded under a prefix are
// released too.
nsresult AddInServiceFF::releaseObject(IAddInSiteFF* site)
{
    if (!site)
        return NS_OK;
    for (auto& named : m_classes) {
        ClassEntry& entry = named.second;
        // A site still held as firstSite is kept for later createInstance calls, so releasing it
        // changes nothing.
        if (entry.firstSite.get() == site)
            continue;
        for (auto it = entry.liveSites.begin(); it != entry.liveSites.end(); ++it)
            if (it->get() == site) {
                // The reference is moved out first, so that if it is the last one the site is
                // destroyed only after the list is whole again.
                xpcom::Ptr<IAddInSiteFF> dropped = std::move(*it);
                entry.liveSites.erase(it);
                return NS_OK;
            }
    }
    return NS_OK;
}

nsresult AddInServiceFF::setLocale(const PRUnichar* locale)
{
    m_locale = xpcom::text(locale);
    return NS_OK;
}

nsresult AddInServiceFF::reserved6(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult AddInServiceFF::reserved7(nsISupports*, nsISupports*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult AddInServiceFF::reserved8(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

} // namespace quillfox
