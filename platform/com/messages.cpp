// Thread message queues, thread timers and string resources.
#include "winuser.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kMinimumElapse = 10;  // ms; shorter timers are raised to this

// due is a steady-clock time, so a change of the wall clock does not shift it. The map key in
// Queue::timers is the id that SetTimer answered.
struct Timer {
    UINT elapse;
    TIMERPROC procedure;
    Clock::time_point due;
};

// lock guards the other fields. Only the owning thread waits on wake and takes messages out; other
// threads get here through PostThreadMessageW and only add to posted.
struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::map<UINT_PTR, Timer> timers;
    // A flag and not an entry of posted, so that take() can hand out the waiting messages before
    // WM_QUIT.
    bool quit = false;
    int exitCode = 0;
};

struct Queues {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<Queue>> byThread;
    // Shared by the threads, so that timers of two threads do not get the same id.
    UINT_PTR nextTimer = 0;
};

Queues& queues()
{
    static Queues* all = new Queues;  // threads may end after static destruction began
    return *all;
}

// Drops the thread's queue when the thread ends.
struct OwnQueue {
    // Shared with byThread: a PostThreadMessageW that has already looked the queue up can finish
    // with it even if the thread ends meanwhile.
    std::shared_ptr<Queue> queue;
    DWORD thread = 0;
    ~OwnQueue()
    {
        if (!queue)
            return;
        std::lock_guard<std::mutex> guard(queues().lock);
        queues().byThread.erase(thread);
    }
};

// Makes and registers the queue on the thread's first call that needs one; until then a post to
// that thread fails. The first call takes queues().lock, so the caller must not hold it.
Queue& ownQueue()
{
    thread_local OwnQueue own;
    if (!own.queue) {
        own.queue = std::make_shared<Queue>();
        own.thread = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(queues().lock);
        queues().byThread[own.thread] = own.queue;
    }
    return *own.queue;
}

// A filter of 0, 0 lets every message through; otherwise both ends count as inside.
bool inRange(UINT message, UINT first, UINT last)
{
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

DWORD tick()
{
    // Cut to 32 bits, so the count starts again at 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// The next message for the filter, under the queue's lock; false when none is ready.
// earliest receives the time the next timer falls due.
bool take(Queue& queue, MSG& message, UINT first, UINT last, bool remove, Clock::time_point& earliest)
{
    // max() tells GetMessageW that no timer limits its wait; it stays so when the filter shuts
    // WM_TIMER out.
    earliest = Clock::time_point::max();
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!inRange(it->message, first, last))
            continue;
        message = *it;
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    // Reached only when no posted message passes the filter, so quitting does not overtake posted
    // work.
    if (queue.quit && inRange(WM_QUIT, first, last)) {
        message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, tick(), {0, 0}};
        if (remove)
            queue.quit = false;
        return true;
    }
    if (!inRange(WM_TIMER, first, last))
        return false;
    const Clock::time_point now = Clock::now();
    for (auto& entry : queue.timers) {
        Timer& timer = entry.second;
        if (timer.due <= now) {
            message = MSG{nullptr, WM_TIMER, entry.first, reinterpret_cast<LPARAM>(timer.procedure), tick(), {0, 0}};
            // Counted from now and not from the old due time, so missed periods are not made up: a
            // 10 ms timer noticed 35 ms late gives one message and is next due 10 ms from now. A
            // peek without removal leaves due alone and finds the timer again.
            if (remove)
                timer.due = now + std::chrono::milliseconds(timer.elapse);
            return true;
        }
        if (timer.due < earliest)
            earliest = timer.due;
    }
    return false;
}

} // namespace

namespace winstandin {
namespace com {
int threadTimers()
{
    Queue& queue = ownQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    return static_cast<int>(queue.timers.size());
}
} // namespace com
} // namespace winstandin

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    if (window)
        return 0;  // no windows here
    Queue& queue = ownQueue();
    const UINT ms = elapse < kMinimumElapse ? kMinimumElapse : elapse;
    std::lock_guard<std::mutex> guard(queue.lock);
    // Only an id this thread already uses is kept, which resets that timer; 0 or an unknown id
    // gets a new number.
    const auto it = id ? queue.timers.find(id) : queue.timers.end();
    if (it == queue.timers.end()) {
        // Taken while the queue's lock is held. No code may take the two in the opposite order, or
        // two threads could block each other.
        std::lock_guard<std::mutex> all(queues().lock);
        // 0 is skipped if the counter wraps, because callers read it as failure.
        do
            id = ++queues().nextTimer;
        while (id == 0);
    }
    queue.timers[id] = Timer{ms, procedure, Clock::now() + std::chrono::milliseconds(ms)};
    queue.wake.notify_all();
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    if (window)
        return FALSE;
    Queue& queue = ownQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    return queue.timers.erase(id) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last)
{
    if (!message || window)
        return -1;
    Queue& queue = ownQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    // A wake-up may be spurious or for a message outside the filter, so each one only leads to
    // another take(). Waiting releases the lock, which lets other threads post.
    for (;;) {
        Clock::time_point earliest;
        if (take(queue, *message, first, last, true, earliest))
            return message->message == WM_QUIT ? FALSE : TRUE;
        if (earliest == Clock::time_point::max())
            queue.wake.wait(guard);
        else
            queue.wake.wait_until(guard, earliest);
    }
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove)
{
    if (!message || window)
        return FALSE;
    Queue& queue = ownQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    Clock::time_point earliest;
    return take(queue, *message, first, last, (remove & PM_REMOVE) != 0, earliest) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* message)
{
    if (!message || message->message != WM_TIMER || !message->lParam)
        return 0;
    // Only a timer of this thread with that procedure runs: a message made up or carried
    // over from another thread calls nothing.
    const auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    {
        Queue& queue = ownQueue();
        std::lock_guard<std::mutex> guard(queue.lock);
        const auto it = queue.timers.find(message->wParam);
        if (it == queue.timers.end() || it->second.procedure != procedure)
            return 0;
    }
    // Runs with the lock released, since the procedure may call SetTimer or KillTimer, which take
    // the same non-recursive lock.
    procedure(message->hwnd, WM_TIMER, message->wParam, tick());
    return 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is copied out so that the table's lock is released before the queue's own lock
    // is taken.
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> guard(queues().lock);
        const auto it = queues().byThread.find(thread);
        if (it != queues().byThread.end())
            queue = it->second;
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->posted.push_back(MSG{nullptr, message, wParam, lParam, tick(), {0, 0}});
    queue->wake.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    Queue& queue = ownQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.quit = true;
    queue.exitCode = exitCode;
    queue.wake.notify_all();
}

DWORD GetTickCount() { return tick(); }

int LoadStringW(HINSTANCE library, UINT id, LPWSTR buffer, int size)
{
    if (!library || !buffer || size < 0)
        return 0;
    const auto* table = reinterpret_cast<const TessaryStringResource*>(GetProcAddress(library, "TessaryStringTable"));
    if (!table)
        return 0;
    // A null text ends the table, not an id of 0.
    for (; table->text; ++table) {
        if (table->id != id)
            continue;
        int length = 0;
        while (table->text[length])
            ++length;
        if (size == 0) {
            *reinterpret_cast<const char16_t**>(buffer) = table->text;
            return length;
        }
        // Room is kept for the terminator: size 4 and a text of 10 units give n = 3. Size 1 writes
        // just the terminator and answers 0.
        const int n = length < size - 1 ? length : size - 1;
        for (int i = 0; i < n; ++i)
            buffer[i] = table->text[i];
        buffer[n] = 0;
        return n;
    }
    if (size > 0)
        buffer[0] = 0;
    return 0;
}
