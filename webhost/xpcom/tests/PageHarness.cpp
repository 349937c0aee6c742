/*
 * Drives the component from a test the way a browser and a page would, and records what comes
 * back. A test builds a folder with the component and an add-in library, starts a Browser on it,
 * gets the service and hands it a RecordingListener. Callbacks are stored under a mutex with their
 * thread and a process-wide number, while runUntil pumps main-thread events until the expected
 * call shows up. StandIn opens the same add-in file by path, so the test can steer it and read its
 * counters.
 */
#include "PageHarness.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

#include "testsupport.h"

namespace harness {

namespace fs = std::filesystem;

std::string utf8(const std::u16string& text) { return xpcom::wideToUtf8(text); }
std::u16string wide(const std::string& text) { return xpcom::utf8ToWide(text); }

std::string componentFolder(const std::string& addInLibrary, const std::string& componentName)
{
    const std::string folder = testsupport::tempDir();
    fs::copy_file(QUILLFOX_LIBRARY, folder + "/" + componentName);
    if (!addInLibrary.empty())
        fs::copy_file(addInLibrary, folder + "/libPortwatch.so");
    return folder;
}

// The full variant already carries the final name in its own folder, while "nodestroy" gives
// libportwatch_standin_nodestroy.so.
std::string standInLibrary(const std::string& variant)
{
    if (variant.empty())
        return std::string(QUILLFOX_STANDIN_DIR) + "/libPortwatch.so";
    return std::string(QUILLFOX_STANDIN_DIR) + "/libportwatch_standin_" + variant + ".so";
}

Browser::Browser(const std::string& componentLibrary)
{
    NS_InitXPCOM(&m_manager);
    // Registration needs the running component model, so it follows the init call. A failure is
    // only remembered, and the test asks registered() for it.
    m_registered = NS_SUCCEEDED(NS_RegisterComponentLibrary(componentLibrary.c_str()));
}

// Objects declared after the Browser in a test are destroyed before it, so their references are
// dropped before this shutdown.
Browser::~Browser() { NS_ShutdownXPCOM(m_manager); }

Ptr<IAddInServiceFF> Browser::service()
{
    return xpcom::createInstance<IAddInServiceFF>(QUILLFOX_SERVICE_CONTRACTID);
}

// The condition is asked before any event runs, so one that already holds returns at once, even
// with a time limit of 0. It is called on this thread between events.
bool Browser::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    Ptr<nsIThreadManager> threads = xpcom::getService<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
    Ptr<nsIThread> main;
    threads->GetMainThread(main.out());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // The time is looked at only between events, so one long event can overrun the limit. The
        // condition is asked once more, so a result that came at the last moment still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        PRBool processed = PR_FALSE;
        // PR_FALSE asks for no waiting: a blocking call on an empty queue could sleep past the
        // deadline.
        main->ProcessNextEvent(PR_FALSE, &processed);
        // The pause comes only when the queue was empty, so a backlog is worked off without
        // delays.
        if (!processed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The condition never holds, so the whole time is used; the false answer means nothing here.
void Browser::runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

// ---- listener --------------------------------------------------------------------------------

nsresult RecordingListener::QueryInterface(const nsIID& iid, void** result)
{
    return xpcom::queryTable(iid, result, {{NS_GET_IID(IAddInListenerFF), this}});
}

void RecordingListener::record(ListenerCall call)
{
    // Shared by all listeners and starting at 1. The number is drawn before the lock, so with two
    // threads recording at once the vector order can differ from it; compare sequence to order
    // calls.
    static std::atomic<long> sequence{0};
    // Has to be read here, on the calling thread, because tests compare it with the main thread.
    call.thread = std::this_thread::get_id();
    call.sequence = ++sequence;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

nsresult RecordingListener::addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description,
                                     PRInt32 scode, PRBool* answer)
{
    ListenerCall call;
    call.operation = "addError";
    call.first = xpcom::text(source);
    call.second = xpcom::text(description);
    call.code = code;
    call.scode = scode;
    record(std::move(call));
    if (answer)
        *answer = PR_TRUE;
    return NS_OK;
}

nsresult RecordingListener::readValue(const PRUnichar* name, PRInt32* errorCode, nsAString& errorDescription,
                                      nsIVariant** value)
{
    ListenerCall call;
    call.operation = "readValue";
    call.first = xpcom::text(name);
    // Recorded before the block below locks, since record() takes the same non-recursive mutex and
    // would deadlock inside it. Failing reads are recorded too.
    record(std::move(call));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failReads) {
            if (errorCode)
                *errorCode = m_readCode;
            xpcom::assign(errorDescription, m_readDescription);
            return NS_ERROR_FAILURE;
        }
    }
    if (errorCode)
        *errorCode = 0;
    Ptr<nsIWritableVariant> answer = newVariant();
    answer->SetAsInt32(41);
    if (value)
        *value = answer.forget();
    return NS_OK;
}

nsresult RecordingListener::writeValue(const PRUnichar* name, nsIVariant* value, PRBool* answer)
{
    ListenerCall call;
    call.operation = "writeValue";
    call.first = xpcom::text(name);
    call.second = variantText(value);
    record(std::move(call));
    if (answer)
        *answer = PR_TRUE;
    return NS_OK;
}

nsresult RecordingListener::registerProfileAs(const PRUnichar* name, PRBool* answer)
{
    ListenerCall call;
    call.operation = "registerProfileAs";
    call.first = xpcom::text(name);
    record(std::move(call));
    if (answer)
        *answer = PR_TRUE;
    return NS_OK;
}

nsresult RecordingListener::setStatusLine(const PRUnichar* text)
{
    ListenerCall call;
    call.operation = "setStatusLine";
    call.first = xpcom::text(text);
    record(std::move(call));
    return NS_OK;
}

nsresult RecordingListener::resetStatusLine()
{
    ListenerCall call;
    call.operation = "resetStatusLine";
    record(std::move(call));
    return NS_OK;
}

nsresult RecordingListener::externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data)
{
    ListenerCall call;
    call.operation = "externalEvent";
    call.first = xpcom::text(source);
    call.second = xpcom::text(message);
    call.third = xpcom::text(data);
    record(std::move(call));
    return NS_OK;
}

nsresult RecordingListener::registerClassName(const PRUnichar* name)
{
    ListenerCall call;
    call.operation = "registerClassName";
    call.first = xpcom::text(name);
    record(std::move(call));
    return NS_OK;
}

// Nothing switches this back, so later reads of this listener keep failing. Flag, code and
// description change under one lock, and readValue sees them together.
void RecordingListener::failReads(PRInt32 code, const std::u16string& description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failReads = true;
    m_readCode = code;
    m_readDescription = description;
}

// Returns a copy, so the test can walk it while other threads go on recording.
std::vector<ListenerCall> RecordingListener::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<ListenerCall> RecordingListener::callsOf(const std::string& operation)
{
    std::vector<ListenerCall> out;
    // calls() yields a temporary copy that lives as long as the loop, so moving entries out of it
    // leaves the recorded list whole.
    for (ListenerCall& call : calls())
        if (call.operation == operation)
            out.push_back(std::move(call));
    return out;
}

Ptr<RecordingListener> newListener() { return Ptr<RecordingListener>(new RecordingListener()); }

Ptr<nsIWritableVariant> newVariant() { return xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID); }

std::u16string variantText(nsIVariant* value)
{
    if (!value)
        return u"<null>";
    nsString text;
    // Text is tried first; the type number is reported only when the variant refuses the
    // conversion.
    if (NS_SUCCEEDED(value->GetAsAString(text)))
        return xpcom::text(text);
    PRUint16 type = 0;
    value->GetDataType(&type);
    return u"<type " + wide(std::to_string(type)) + u">";
}

// ---- stand-in ----------------------------------------------------------------------------------

StandIn::StandIn(const std::string& path) : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

StandIn::~StandIn()
{
    if (m_handle)
        ::dlclose(m_handle);
}

// Gives null for an unopened library or an unknown name. The wrappers below call the result
// unchecked, so a test asks loaded() first.
void* StandIn::symbol(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

int StandIn::classNamesCalls() const { return function<int (*)()>("standin_classNamesCalls")(); }
int StandIn::objectCount() const { return function<int (*)()>("standin_objectCount")(); }
int StandIn::doneCalls() const { return function<int (*)()>("standin_doneCalls")(); }
int StandIn::capabilitiesCalls() const { return function<int (*)()>("standin_capabilitiesCalls")(); }
bool StandIn::alive(int index) const { return function<int (*)(int)>("standin_alive")(index) != 0; }

std::string StandIn::text(int index, const char* which) const
{
    char buffer[4096];
    // standin_text ends the buffer with a zero and cuts longer texts to 4095 bytes.
    function<int (*)(int, const char*, char*, int)>("standin_text")(index, which, buffer, sizeof(buffer));
    return buffer;
}

bool StandIn::writeLine(int index, const std::string& line) const
{
    // Negative for an unknown index and once the object has been destroyed.
    const int fd = function<int (*)(int)>("standin_writeFd")(index);
    if (fd < 0)
        return false;
    // The line feed goes out in the same write, since the reader thread handles a line only when
    // it sees one. A partial write counts as failure.
    const std::string bytes = line + "\n";
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace harness
