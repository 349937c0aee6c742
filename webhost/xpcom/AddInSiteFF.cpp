/*
 * Connects one add-in object with the page in both directions. The page's member calls go through
 * the site to an adapter made by initialize, and before that they fail or report nothing found.
 * The add-in's callbacks go straight to the listener on the main thread; from other threads,
 * notifications are copied into records that SiteEventPump::Run later delivers there, while
 * requests that need an answer are refused. All sites share one pump, reached through g_pump.
 * Where both locks are needed, g_pumpMutex is taken before the pump's monitor, and neither is held
 * while Run calls the page.
 */
#include "AddInSiteFF.h"

#include <atomic>
#include <clocale>
#include <cstdlib>

namespace quillfox {

namespace {

// Holds a monitor for one scope.
class MonitorLock {
public:
    // NSPR monitors are re-entrant, so a thread that holds one, as read does while the page
    // answers, can enter it again without blocking itself.
    explicit MonitorLock(PRMonitor* monitor) : m_monitor(monitor) { PR_EnterMonitor(m_monitor); }
    ~MonitorLock() { PR_ExitMonitor(m_monitor); }
    // A copy would leave the monitor a second time, so copying is ruled out.
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

private:
    PRMonitor* m_monitor;
};

// Guards g_pump and is also held by the pump's destructor when it clears that pointer, so a pump
// found under this lock cannot vanish before the lock is released.
std::mutex g_pumpMutex;
// This pointer owns no reference; the pump lives as long as others hold it and clears the pointer
// when it dies.
SiteEventPump* g_pump = nullptr;
// Set while Run delivers. If a listener runs a nested event loop, a second Run returns at once, so
// records are not delivered out of turn from inside another delivery.
std::atomic<bool> g_draining{false};

} // namespace

// ---- site ---------------------------------------------------------------------------------

AddInSiteFF::AddInSiteFF() : m_lock(PR_NewMonitor()) {}

AddInSiteFF::~AddInSiteFF()
{
    // The order matters: the adapter is disconnected first, then leftover records are dropped, and
    // the monitor goes last because the callbacks use it.
    if (m_adapter)
        m_adapter->disconnect();
    // The add-in's threads have ended with its object; what they queued meanwhile names a
    // site that no longer exists.
    SiteEventPump::forgetSite(this);
    m_members.reset();
    m_adapter.reset();
    PR_DestroyMonitor(m_lock);
}

nsresult AddInSiteFF::QueryInterface(const nsIID& iid, void** result)
{
    // The class has two interface bases, so each row needs the pointer to its own base; the casts
    // also settle which base is meant.
    return xpcom::queryTable(iid, result,
                             {{NS_GET_IID(IAddInSiteFF), static_cast<IAddInSiteFF*>(this)},
                              {NS_GET_IID(ISiteCallbackFF), static_cast<ISiteCallbackFF*>(this)}});
}

xpcom::Ptr<IAddInListenerFF> AddInSiteFF::listener()
{
    // The caller gets a counted reference taken under the lock, so the listener outlives the call
    // made on it even if setListener replaces it meanwhile.
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listener;
}

xpcom::Ptr<IAddInListenerFF> AddInSiteFF::directListener()
{
    // An empty result means either that no listener is set or that the caller is on another
    // thread. Callers treat both alike, so an error raised on the main thread without a listener
    // is queued too.
    xpcom::Ptr<IAddInListenerFF> current = listener();
    if (current && xpcom::isMainThread())
        return current;
    return xpcom::Ptr<IAddInListenerFF>();
}

// ---- members, passed to the adapter -------------------------------------------------------

nsresult AddInSiteFF::getNProps(PRInt32* count)
{
    // m_members is empty until initialize has made an adapter. The forwarding methods check for
    // that and answer with a failure, with -1 for a lookup or with PR_FALSE.
    return m_members ? m_members->getNProps(count) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::getPropName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    return m_members ? m_members->getPropName(number, alias, name) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::isPropReadable(PRInt32 number, PRBool* flag)
{
    return m_members ? m_members->isPropReadable(number, flag) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::isPropWritable(PRInt32 number, PRBool* flag)
{
    return m_members ? m_members->isPropWritable(number, flag) : NS_ERROR_FAILURE;
}
PRInt32 AddInSiteFF::findProp(const PRUnichar* name) { return m_members ? m_members->findProp(name) : -1; }
nsresult AddInSiteFF::getNMethods(PRInt32* count)
{
    return m_members ? m_members->getNMethods(count) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::getMethodName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    return m_members ? m_members->getMethodName(number, alias, name) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::getNParams(PRInt32 number, PRInt32* count)
{
    return m_members ? m_members->getNParams(number, count) : NS_ERROR_FAILURE;
}
PRBool AddInSiteFF::isParamIn(PRInt32 method, PRInt32 param)
{
    return m_members ? m_members->isParamIn(method, param) : PR_FALSE;
}
PRBool AddInSiteFF::isParamOut(PRInt32 method, PRInt32 param)
{
    return m_members ? m_members->isParamOut(method, param) : PR_FALSE;
}
PRBool AddInSiteFF::getParamDefValue(PRInt32 method, PRInt32 param, nsIVariant** value)
{
    if (!m_members) {
        // The output is cleared so that the caller does not take an old pointer for a default
        // value.
        if (value)
            *value = nullptr;
        return PR_FALSE;
    }
    return m_members->getParamDefValue(method, param, value);
}
PRBool AddInSiteFF::hasRetVal(PRInt32 number) { return m_members ? m_members->hasRetVal(number) : PR_FALSE; }
PRInt32 AddInSiteFF::findMethod(const PRUnichar* name) { return m_members ? m_members->findMethod(name) : -1; }
nsresult AddInSiteFF::reserved14() { return NS_OK; }
nsresult AddInSiteFF::getPropVal(PRInt32 number, nsIVariant** value, PRBool* success)
{
    return m_members ? m_members->getPropVal(number, value, success) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::setPropVal(PRInt32 number, nsIVariant* value, PRBool* success)
{
    return m_members ? m_members->setPropVal(number, value, success) : NS_ERROR_FAILURE;
}
nsresult AddInSiteFF::call(const PRUnichar* method, nsIVariant* params, nsIVariant** result)
{
    // findMethod also gives -1 when there is no adapter, so this one test covers an unknown name
    // and an empty m_members, which is used unchecked below.
    if (findMethod(method) == -1) {
        if (result)
            *result = nullptr;
        return NS_ERROR_INVALID_ARG;
    }
    return m_members->call(method, params, result);
}

// ---- the site's own operations -------------------------------------------------------------

PRBool AddInSiteFF::initialize(const PRUnichar* className, PRBool readVersion, PRInt32 kind,
                               const PRUnichar* libraryPath)
{
    m_kind = kind;
    // A kind other than these two has no contract, and initialize fails before it touches the
    // adapter.
    const char* contract = kind == KindCOM ? QUILLFOX_COM_CONTRACTID
                           : kind == KindNative ? QUILLFOX_NATIVE_CONTRACTID
                                                : nullptr;
    if (!contract)
        return PR_FALSE;
    xpcom::Ptr<IAdapterFF> adapter = xpcom::createInstance<IAdapterFF>(contract);
    if (!adapter)
        return PR_FALSE;
    // The adapter is stored before it is used, so that the destructor disconnects it even when a
    // later step fails.
    m_adapter = adapter;
    const PRBool initialized = m_adapter->initialize(static_cast<ISiteCallbackFF*>(this));
    m_members = xpcom::query<IAdapterBaseFF>(m_adapter.get());
    if (!initialized)
        return PR_FALSE;
    // Only the native kind needs a library to load the class from; for KindCOM the class name is
    // enough.
    const PRBool connected = kind == KindCOM ? m_adapter->connect(className, nullptr)
                                             : m_adapter->connect(className, libraryPath);
    // When no component is loaded there is nothing to ask for a version or name. The result of
    // connect is returned as it is, m_version keeps its earlier value and the extension name is
    // not set.
    if (!m_adapter->isComponentLoaded())
        return connected;
    // A locale given through setLocale comes first, then LANG, then the process's current locale.
    // Calling setlocale with a null pointer only queries it and changes nothing.
    if (m_locale.empty()) {
        if (const char* lang = std::getenv("LANG"))
            m_locale = xpcom::utf8ToWide(lang);
        else if (const char* current = std::setlocale(LC_ALL, nullptr))
            m_locale = xpcom::utf8ToWide(current);
    }
    m_adapter->setLocale(m_locale.c_str());
    if (!connected)
        return PR_FALSE;
    // Without readVersion the version stays -1, which is what getVersion reports for the later
    // sites that the service creates.
    m_version = -1;
    if (readVersion)
        m_version = m_adapter->getInfo();
    // The adapter fills in the name here. The service reads it back through getName and builds the
    // public class name from it.
    nsString name;
    m_adapter->registerExtensionAs(name);
    m_extensionName = xpcom::text(name);
    return PR_TRUE;
}

nsresult AddInSiteFF::getName(nsAString& name)
{
    xpcom::assign(name, m_extensionName);
    return NS_OK;
}

nsresult AddInSiteFF::getObject(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }

PRInt32 AddInSiteFF::getVersion() { return m_version; }

// Without an adapter the answer is an nsID with all fields zero.
nsID AddInSiteFF::getClassId() { return m_adapter ? m_adapter->getClassId() : nsID{}; }

nsresult AddInSiteFF::setListener(IAddInListenerFF* listener)
{
    // After the swap this variable holds the old listener and releases it when the method ends,
    // outside the lock. The release may run the listener's destructor, which must not happen with
    // the mutex held.
    xpcom::Ptr<IAddInListenerFF> previous(listener);
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listener.swap(previous);
    }
    return NS_OK;
}

IAddInListenerFF* AddInSiteFF::getListener()
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    // The pointer is returned without an added reference; Run wraps it in a Ptr of its own for the
    // length of a delivery.
    return m_listener.get();
}

nsresult AddInSiteFF::getPropertyValue(const PRUnichar* name, nsIVariant** value)
{
    if (value)
        *value = nullptr;
    // The lookup gives -1 for an unknown name and also before initialize, so both end as an
    // invalid argument.
    const PRInt32 number = findProp(name);
    if (number == -1)
        return NS_ERROR_INVALID_ARG;
    PRBool success = PR_FALSE;
    getPropVal(number, value, &success);
    // The adapter's success flag decides the result, not the code that getPropVal returns.
    return success ? NS_OK : NS_ERROR_FAILURE;
}

nsresult AddInSiteFF::setPropertyValue(const PRUnichar* name, nsIVariant* value)
{
    const PRInt32 number = findProp(name);
    if (number == -1)
        return NS_ERROR_INVALID_ARG;
    PRBool success = PR_FALSE;
    return setPropVal(number, value, &success);
}

nsresult AddInSiteFF::setLocale(const PRUnichar* locale)
{
    // The locale is only stored here. The adapter receives it in initialize, so a change made
    // after that does not reach it.
    m_locale = xpcom::text(locale);
    return NS_OK;
}

nsresult AddInSiteFF::getEvent(IEventDataFF** event)
{
    if (!event)
        return NS_ERROR_NULL_POINTER;
    *event = nullptr;
    MonitorLock lock(m_lock);
    // An empty buffer is not an error: the caller gets NS_OK with a null event.
    if (m_buffer.empty())
        return NS_OK;
    const Triple& oldest = m_buffer.front();
    // The record copies the texts, and the triple is removed only once the record exists, so
    // running out of memory leaves the event in the buffer.
    EventDataFF* record = new (std::nothrow) EventDataFF(oldest.source, oldest.message, oldest.data);
    if (!record)
        return NS_ERROR_OUT_OF_MEMORY;
    // This reference belongs to the caller, who has to release it.
    record->AddRef();
    *event = record;
    m_buffer.pop_front();
    return NS_OK;
}

nsresult AddInSiteFF::done()
{
    // The adapter is disconnected but kept, so member calls are still passed to it afterwards. The
    // destructor calls disconnect a second time.
    if (m_adapter)
        m_adapter->disconnect();
    return NS_OK;
}

void AddInSiteFF::bufferEvent(const std::u16string& source, const std::u16string& message, const std::u16string& data)
{
    MonitorLock lock(m_lock);
    m_buffer.push_back(Triple{source, message, data});
}

// ---- callbacks -----------------------------------------------------------------------------

PRBool AddInSiteFF::setEventBufferDepth(PRInt32 depth)
{
    MonitorLock lock(m_lock);
    m_depth = depth;
    // A negative depth is tested before the cast, which would otherwise turn it into a huge count.
    // Zero or less empties the buffer, though m_depth keeps the number as given.
    const size_t keep = depth > 0 ? static_cast<size_t>(depth) : 0;
    // Entries leave from the back, so the oldest survive: with five events held and a depth of 3,
    // the first three stay.
    while (m_buffer.size() > keep)
        m_buffer.pop_back();
    return PR_TRUE;
}

PRInt32 AddInSiteFF::getEventBufferDepth()
{
    MonitorLock lock(m_lock);
    return m_depth;
}

nsresult AddInSiteFF::cleanEventBuffer()
{
    MonitorLock lock(m_lock);
    m_buffer.clear();
    return NS_OK;
}

nsresult AddInSiteFF::externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data)
{
    // On the main thread the event is delivered at once, ahead of anything still queued. Without a
    // listener it is dropped.
    if (xpcom::isMainThread()) {
        if (xpcom::Ptr<IAddInListenerFF> page = listener())
            page->externalEvent(source, message, data);
        return NS_OK;
    }
    SiteEventRecord record;
    record.kind = SiteEventRecord::ExternalEvent;
    // The record outlives this call, so it takes its own copies of the caller's texts.
    record.first = xpcom::text(source);
    record.second = xpcom::text(message);
    record.third = xpcom::text(data);
    SiteEventPump::queue(static_cast<IAddInSiteFF*>(this), std::move(record));
    return NS_OK;
}

PRBool AddInSiteFF::addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description, PRInt32 scode)
{
    if (xpcom::Ptr<IAddInListenerFF> page = directListener()) {
        PRBool answer = PR_FALSE;
        page->addError(code, source, description, scode, &answer);
        // PR_TRUE says that the page was called directly; its own answer is not passed on.
        // PR_FALSE below means that the error was queued instead.
        return PR_TRUE;
    }
    SiteEventRecord record;
    record.kind = SiteEventRecord::Error;
    record.first = xpcom::text(source);
    record.second = xpcom::text(description);
    record.code = code;
    record.scode = scode;
    SiteEventPump::queue(static_cast<IAddInSiteFF*>(this), std::move(record));
    return PR_FALSE;
}

PRBool AddInSiteFF::read(const PRUnichar* name, nsIVariant** value, PRInt32* errorCode, nsAString& errorDescription)
{
    // The add-in waits for a value, so a read cannot be queued for later. Away from the main
    // thread, or without a listener, it fails with NS_ERROR_UNEXPECTED and leaves value and
    // errorDescription untouched.
    if (xpcom::Ptr<IAddInListenerFF> page = directListener()) {
        // The monitor is held while the page answers, so another thread that wants the event
        // buffer waits until the answer is there.
        MonitorLock lock(m_lock);
        // The page is given a local variable to fill, because errorCode may be null.
        PRInt32 code = 0;
        const nsresult rv = page->readValue(name, &code, errorDescription, value);
        if (errorCode)
            *errorCode = code;
        return NS_SUCCEEDED(rv) ? PR_TRUE : PR_FALSE;
    }
    if (errorCode)
        *errorCode = static_cast<PRInt32>(NS_ERROR_UNEXPECTED);
    return PR_FALSE;
}

PRBool AddInSiteFF::write(const PRUnichar* name, nsIVariant* value)
{
    if (xpcom::Ptr<IAddInListenerFF> page = directListener()) {
        MonitorLock lock(m_lock);
        // The answer starts as PR_FALSE, so a page that fails without setting it counts as a
        // refusal.
        PRBool answer = PR_FALSE;
        page->writeValue(name, value, &answer);
        return answer;
    }
    return PR_FALSE;
}

PRBool AddInSiteFF::registerProfileAs(const PRUnichar* name)
{
    // As with write, the page's answer is needed at once, so nothing is queued and other threads
    // get PR_FALSE.
    if (xpcom::Ptr<IAddInListenerFF> page = directListener()) {
        PRBool answer = PR_FALSE;
        page->registerProfileAs(name, &answer);
        return answer;
    }
    return PR_FALSE;
}

PRBool AddInSiteFF::setStatusLine(const PRUnichar* text)
{
    if (xpcom::Ptr<IAddInListenerFF> page = directListener())
        return NS_SUCCEEDED(page->setStatusLine(text)) ? PR_TRUE : PR_FALSE;
    // The text will be shown later, yet the result is PR_FALSE, so a caller cannot tell a queued
    // text from one the page rejected.
    SiteEventRecord record;
    record.kind = SiteEventRecord::StatusLine;
    record.first = xpcom::text(text);
    SiteEventPump::queue(static_cast<IAddInSiteFF*>(this), std::move(record));
    return PR_FALSE;
}

nsresult AddInSiteFF::resetStatusLine()
{
    if (xpcom::Ptr<IAddInListenerFF> page = directListener())
        return page->resetStatusLine();
    // The reset joins the same queue as the texts, so it takes effect after those queued before
    // it.
    SiteEventRecord record;
    record.kind = SiteEventRecord::ResetStatusLine;
    SiteEventPump::queue(static_cast<IAddInSiteFF*>(this), std::move(record));
    return NS_OK;
}

// ---- dispatcher -------------------------------------------------------------------------------

SiteEventPump::~SiteEventPump()
{
    {
        std::lock_guard<std::mutex> lock(g_pumpMutex);
        // acquire may already have put a new pump in place while this one was ending, and that
        // pointer must stay.
        if (g_pump == this)
            g_pump = nullptr;
    }
    // This happens after g_pumpMutex is released. Dropping a record can destroy its site, whose
    // destructor takes the same mutex through forgetSite and would block forever.
    m_queue.clear();
    PR_DestroyMonitor(m_monitor);
}

nsresult SiteEventPump::QueryInterface(const nsIID& iid, void** result)
{
    return xpcom::queryTable(iid, result, {{NS_GET_IID(nsIRunnable), this}});
}

xpcom::Ptr<SiteEventPump> SiteEventPump::acquire()
{
    std::lock_guard<std::mutex> lock(g_pumpMutex);
    // A pump whose last reference has gone may still be found here, as its destructor waits for
    // this mutex before it clears g_pump. tryAddRef then fails and a new pump takes its place.
    if (g_pump && g_pump->tryAddRef())
        return xpcom::Ptr<SiteEventPump>::adopt(g_pump);
    SiteEventPump* pump = new SiteEventPump();
    g_pump = pump;
    return xpcom::Ptr<SiteEventPump>(pump);
}

void SiteEventPump::queue(IAddInSiteFF* site, SiteEventRecord record)
{
    // The lock is held until the record is stored, so the pump cannot be destroyed between the
    // test and the push.
    std::lock_guard<std::mutex> lock(g_pumpMutex);
    if (!g_pump)
        return;
    // The reference is taken only here, so that the record always ends on the main thread.
    record.site = site;
    MonitorLock monitor(g_pump->m_monitor);
    g_pump->m_queue.push_back(std::move(record));
}

void SiteEventPump::forgetSite(IAddInSiteFF* site)
{
    std::lock_guard<std::mutex> lock(g_pumpMutex);
    if (!g_pump)
        return;
    MonitorLock monitor(g_pump->m_monitor);
    auto& queue = g_pump->m_queue;
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->site.get() == site) {
            // A queued record holds a reference, so a match here was added after the site's
            // destruction had begun. The pointer is given up without a release, which would act on
            // an object already being destroyed.
            it->site.forget();
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

nsresult SiteEventPump::Run()
{
    {
        MonitorLock monitor(m_monitor);
        // The timer sends the pump whether or not there is work, so an empty queue is the ordinary
        // case and ends here.
        if (m_queue.empty() || g_draining.load())
            return NS_OK;
        g_draining.store(true);
    }
    for (;;) {
        // The record lives for one pass, so its reference to the site is released after the
        // delivery and outside the monitor.
        SiteEventRecord record;
        {
            // The monitor covers only the removal. Other threads can add records during a
            // delivery, and the loop goes on until it finds the queue empty.
            MonitorLock monitor(m_monitor);
            if (m_queue.empty())
                break;
            record = std::move(m_queue.front());
            m_queue.pop_front();
        }
        xpcom::Ptr<IAddInListenerFF> page(record.site ? record.site->getListener() : nullptr);
        // A record whose site has no listener at this moment is discarded, not put back.
        if (!page)
            continue;
        switch (record.kind) {
        case SiteEventRecord::ExternalEvent:
            page->externalEvent(record.first.c_str(), record.second.c_str(), record.third.c_str());
            break;
        case SiteEventRecord::StatusLine:
            page->setStatusLine(record.first.c_str());
            break;
        case SiteEventRecord::ResetStatusLine:
            page->resetStatusLine();
            break;
        case SiteEventRecord::Error: {
            PRBool answer = PR_FALSE;
            page->addError(record.code, record.first.c_str(), record.second.c_str(), record.scode, &answer);
            break;
        }
        default:
            break;
        }
    }
    MonitorLock monitor(m_monitor);
    // A record that arrives after the loop found the queue empty stays there for a later Run,
    // which the service's timer brings.
    g_draining.store(false);
    return NS_OK;
}

// ---- event record ---------------------------------------------------------------------------

EventDataFF::EventDataFF(std::u16string source, std::u16string message, std::u16string data)
    : m_source(std::move(source)), m_message(std::move(message)), m_data(std::move(data))
{
}

nsresult EventDataFF::QueryInterface(const nsIID& iid, void** result)
{
    return xpcom::queryTable(iid, result, {{NS_GET_IID(IEventDataFF), this}});
}

// The three texts are const and set only by the constructor, so the getters read them without a
// lock.
nsresult EventDataFF::getSource(nsAString& value)
{
    xpcom::assign(value, m_source);
    return NS_OK;
}
nsresult EventDataFF::getMessage(nsAString& value)
{
    xpcom::assign(value, m_message);
    return NS_OK;
}
nsresult EventDataFF::getData(nsAString& value)
{
    xpcom::assign(value, m_data);
    return NS_OK;
}

} // namespace quillfox
