// Handles, events, threads and the waits on them. Every object offers a descriptor that
// poll watches, so one wait covers events, threads, child processes and device reads.
#include "kernel_object.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "windows.h"

namespace winstandin {

namespace {

// A handle is a number looked up here, not a pointer. Numbers run 0x1000, 0x1004, 0x1008 and are
// not handed out again after a close, so a stale handle finds nothing instead of a newer object.
// The lock guards both the map and the counter.
struct HandleTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x1000;
};

HandleTable& table()
{
    static HandleTable t; // goes with the module, so an unloaded add-in leaves nothing behind
    return t;
}

// The zero timeout makes this a peek: it neither blocks nor takes the count out of the descriptor.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A thread object becomes signalled once and stays so: finish writes to the descriptor and nothing
// reads it back, so every later wait on the thread succeeds at once.
class Thread : public KernelObject {
public:
    Thread() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Thread() override
    {
        // Destroying a joinable std::thread ends the process, so it is detached first. A join
        // would not do here, because the worker holds a reference too and may be the one that
        // drops the last.
        if (worker.joinable())
            worker.detach();
        if (fd >= 0)
            ::close(fd);
    }
    int waitFd() override { return fd; }
    bool acquire() override { return done.load(); }
    // The order matters. The exit code is stored before done, so whoever sees done also sees the
    // code. The descriptor is written last, so a waiter woken by poll finds done already true; the
    // other way round it would spin until the flag changed.
    void finish(DWORD code)
    {
        exitCode = code;
        done = true;
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    // A finished thread is joined, a running one left to end on its own.
    void release()
    {
        if (!worker.joinable())
            return;
        // Once done is set the worker has little more than its descriptor write left, so the join
        // is short. A thread that closes its own handle is still running and takes the detach
        // branch, which keeps it from joining itself.
        if (done)
            worker.join();
        else
            worker.detach();
    }

    int fd;
    std::atomic<bool> done{false};
    DWORD exitCode = STILL_ACTIVE;
    std::thread worker;
};

} // namespace

// Codes without a case, such as EIO or EPERM, come out as ERROR_ACCESS_DENIED. On Linux EAGAIN has
// the same value as EWOULDBLOCK and so maps to 32.
DWORD errorFromErrno(int e)
{
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case EEXIST: return 80; // ERROR_FILE_EXISTS
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EWOULDBLOCK: return 32; // ERROR_SHARING_VIOLATION
    default: return ERROR_ACCESS_DENIED;
    }
}

HANDLE registerObject(std::shared_ptr<KernelObject> object)
{
    std::lock_guard<std::mutex> guard(table().lock);
    // Taking the number and storing the object happen under one lock, so two threads registering
    // together get different handles.
    const uintptr_t id = table().next;
    table().next += 4;
    table().objects[id] = std::move(object);
    return reinterpret_cast<HANDLE>(id);
}

// Hands out a shared reference, so a caller can go on using the object after another thread closes
// the handle. An unknown handle gives null and sets no error; that is left to the caller.
std::shared_ptr<KernelObject> findObject(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(table().lock);
    auto it = table().objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table().objects.end() ? nullptr : it->second;
}

// The event's state is the eventfd count: zero is unsignalled, anything above is signalled. The
// descriptor is non-blocking so that reading a zero count fails at once instead of hanging reset
// or acquire.
Event::Event(bool manualReset, bool initial) : fd(::eventfd(initial ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), manual(manualReset) {}

Event::~Event()
{
    if (fd >= 0)
        ::close(fd);
}

void Event::set()
{
    // Sets add up in the counter, but one read takes the whole of it. Three sets before a wait on
    // an auto-reset event therefore release one waiter, not three.
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void Event::reset()
{
    // Reading brings the count to zero. If it was zero already the read fails, which changes
    // nothing and is ignored.
    uint64_t value;
    (void)!::read(fd, &value, sizeof value);
}

// A manual-reset event is only looked at, so it stays signalled for other waiters. An auto-reset
// event is consumed by the read, and when several threads try at once, just one read succeeds.
bool Event::acquire()
{
    if (manual)
        return readable(fd);
    uint64_t value;
    return ::read(fd, &value, sizeof value) == sizeof value;
}

int Event::ioFd()
{
    std::lock_guard<std::mutex> guard(lock);
    return pending ? pending->fd() : -1;
}

// Called by the wait loop when the pending operation's descriptor has something to report.
// Swapping the pointer out under the lock means that of two waiters arriving together only one
// completes the operation. The event is set after complete returns, so a waiter released by it
// finds the operation finished.
void Event::ioReady()
{
    std::shared_ptr<PendingIo> io;
    {
        std::lock_guard<std::mutex> guard(lock);
        io.swap(pending);
    }
    if (io) {
        io->complete();
        set();
    }
}

// Replaces whatever was pending; the earlier operation is let go without its complete being called
// from here.
void Event::setPending(std::shared_ptr<PendingIo> io)
{
    std::lock_guard<std::mutex> guard(lock);
    pending = std::move(io);
}

} // namespace winstandin

using namespace winstandin;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name) { // named events are not served
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    if (!event->valid()) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    return registerObject(event);
}

BOOL SetEvent(HANDLE handle)
{
    auto event = findAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto event = findAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->reset();
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId)
{
    if (!start || flags != 0) { // suspended starts are not served
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    if (thread->fd < 0) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    try {
        // The worker keeps its object alive, so a handle closed early leaves nothing dangling.
        thread->worker = std::thread([thread, start, parameter] { thread->finish(start(parameter)); });
    } catch (const std::system_error&) {
        // std::thread throws when the system cannot start another thread. Nothing has been
        // registered yet, so there is no handle to take back.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId)
        *threadId = 0;
    return registerObject(thread);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* code)
{
    auto thread = findAs<Thread>(handle);
    if (!thread || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = thread->done ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Removes the handle first, so a second close of the same number fails and release runs once. The
// object is moved out and let go after the table lock is dropped, which keeps joins and
// destructors from holding up other handle calls. Closing a thread's handle does not stop the
// thread.
BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> guard(table().lock);
        auto it = table().objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == table().objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        table().objects.erase(it);
    }
    if (auto thread = std::dynamic_pointer_cast<Thread>(object))
        thread->release();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

// Waits for any one of the handles; waiting for all is refused. Each pass tries to acquire, then
// sleeps in poll, and a wake-up only leads to another try, since another waiter may have taken the
// signal first.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive for the whole wait, even if a handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<KernelObject>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = findObject(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so wake-ups that acquire nothing do not lengthen the wait. For INFINITE the
    // value goes unused.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The lowest index wins: with objects 1 and 3 both signalled the result is WAIT_OBJECT_0 +
        // 1, and object 3 keeps its signal. Trying before looking at the time lets a wait of 0 ms
        // still succeed on a signalled object.
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->acquire())
                return WAIT_OBJECT_0 + i;
        std::vector<pollfd> fds;
        // One object can add two descriptors, so positions in fds differ from handle indexes. If
        // three objects each have a wait descriptor and object 1 also has a pending operation,
        // owner is 0, 1, 1, 2 and isIo is true only at position 2. The lists are rebuilt on each
        // pass because ioReady removes the operation.
        std::vector<DWORD> owner;
        std::vector<bool> isIo;
        for (DWORD i = 0; i < count; ++i) {
            const int fd = objects[i]->waitFd();
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                owner.push_back(i);
                isIo.push_back(false);
            }
            const int io = objects[i]->ioFd();
            if (io >= 0) {
                fds.push_back({io, POLLIN, 0});
                owner.push_back(i);
                isIo.push_back(true);
            }
        }
        int timeout = -1;
        if (milliseconds != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return WAIT_TIMEOUT;
            // poll takes an int, so a longer wait is cut to about 24.8 days and the loop goes
            // round for the rest.
            timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        // A signal interrupting poll is no failure; the next pass works out the time left afresh.
        if (n < 0 && errno != EINTR) {
            SetLastError(errorFromErrno(errno));
            return WAIT_FAILED;
        }
        // Any reported event counts, hang-up and error included, since ignoring those would make
        // poll return at once forever. Success is not returned from here; the acquire pass at the
        // top picks up the event that ioReady set.
        for (size_t k = 0; n > 0 && k < fds.size(); ++k)
            if (isIo[k] && fds[k].revents)
                objects[owner[k]]->ioReady();
    }
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
