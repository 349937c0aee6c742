// The main thread's event loop, the thread manager and timers.
#include "internal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace xpcom {
namespace layer {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the thread that called startMainThread a queue of runnables and a list of timers. Other
// threads add work through Dispatch or by arming a timer; ProcessNextEvent takes one item at a
// time through runOne, runnables before due timers. A Timer joins the list when initialised and is
// taken off to fire, after which fire may arm it again. Locks nest in one order, MainThread's
// mutex and then a timer's, because due times are read while the list is held; callbacks run with
// neither held.
class Timer;

// Runnables and armed timers of the main thread. Timers are kept without a reference;
// a timer leaves the list when it is cancelled or destroyed.
class MainThread final : public nsIThread {
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result,
                          {{NS_GET_IID(nsIThread), this}, {NS_GET_IID(nsIEventTarget), this}});
    }
    // The object is a global, so the counts are constants and Release deletes nothing.
    nsrefcnt AddRef() override { return 2; }
    nsrefcnt Release() override { return 1; }

    nsresult Dispatch(nsIRunnable* event, PRUint32) override
    {
        if (!event)
            return NS_ERROR_INVALID_ARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        // After stop nothing would run the event, so it is refused. Before the first start the
        // flag is false and events are queued.
        if (m_stopped)
            return NS_ERROR_UNEXPECTED;
        m_events.emplace_back(event);
        m_wake.notify_all();
        return NS_OK;
    }
    nsresult IsOnCurrentThread(PRBool* result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = isCurrent() ? PR_TRUE : PR_FALSE;
        return NS_OK;
    }
    nsresult HasPendingEvents(PRBool* result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        // A timer counts as pending once its due time has come; one that lies in the future does
        // not.
        std::lock_guard<std::mutex> lock(m_mutex);
        *result = !m_events.empty() || dueTimerLocked(Clock::now()) ? PR_TRUE : PR_FALSE;
        return NS_OK;
    }
    nsresult ProcessNextEvent(PRBool mayWait, PRBool* processed) override;

    // Takes m_mutex, so it must not be called with that mutex held. Before start and after stop
    // the answer is false on every thread.
    bool isCurrent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started && std::this_thread::get_id() == m_id;
    }

    // The calling thread becomes the main thread. Clearing m_stopped lets the loop be used again
    // after an earlier stop.
    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_id = std::this_thread::get_id();
        m_started = true;
        m_stopped = false;
    }
    void stop()
    {
        PRBool processed = PR_TRUE;
        // Events may dispatch further events, which are run too. The limit of 1000 rounds keeps a
        // runnable that queues itself again from holding up shutdown for ever.
        for (int i = 0; i < 1000 && processed; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_events.empty())
                    break;
            }
            runOne(processed);
        }
        // Declared outside the lock so that the dropped runnables are released after it. Their
        // destructors may call Dispatch or cancel a timer, which need the same mutex.
        std::deque<Ptr<nsIRunnable>> rest;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_started = false;
            rest.swap(m_events);
            // Just the pointers are dropped; the timers belong to their holders.
            m_timers.clear();
        }
    }

    void arm(Timer* timer);
    void disarm(Timer* timer);

private:
    Timer* dueTimerLocked(Clock::time_point now) const;
    void runOne(PRBool& processed);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Ptr<nsIRunnable>> m_events;
    // A timer's destructor removes it through disarm, so a pointer found here under m_mutex still
    // refers to an existing object.
    std::vector<Timer*> m_timers;
    std::thread::id m_id;
    bool m_started = false;
    bool m_stopped = false;
};

MainThread g_mainThread;

class Timer final : public nsITimer {
    XPCOM_DECL_REFCOUNT
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result, {{NS_GET_IID(nsITimer), this}});
    }
    nsresult Init(nsISupports*, PRUint32, PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult InitWithFuncCallback(nsTimerCallbackFunc callback, void* closure, PRUint32 delay,
                                  PRUint32 type) override
    {
        if (!callback || type > TYPE_REPEATING_PRECISE)
            return NS_ERROR_INVALID_ARG;
        // Off the list first, so the loop cannot pick the timer up with half-changed settings. It
        // has to happen before the timer's own mutex is taken, to keep the lock order.
        g_mainThread.disarm(this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_function = callback;
            m_closure = closure;
            m_callback.reset();
            m_delay = delay;
            m_type = type;
            // The delay counts from this call, so initialising an armed timer again restarts its
            // wait.
            m_due = Clock::now() + std::chrono::milliseconds(delay);
        }
        g_mainThread.arm(this);
        return NS_OK;
    }
    nsresult InitWithCallback(nsITimerCallback* callback, PRUint32 delay, PRUint32 type) override
    {
        if (!callback || type > TYPE_REPEATING_PRECISE)
            return NS_ERROR_INVALID_ARG;
        g_mainThread.disarm(this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // fire tries the function first, so an old one left here would hide the new callback
            // object.
            m_function = nullptr;
            m_closure = nullptr;
            m_callback = callback;
            m_delay = delay;
            m_type = type;
            m_due = Clock::now() + std::chrono::milliseconds(delay);
        }
        g_mainThread.arm(this);
        return NS_OK;
    }
    nsresult Cancel() override
    {
        g_mainThread.disarm(this);
        // Declared before the lock, so the callback is released after the mutex is free.
        Ptr<nsITimerCallback> callback;
        std::lock_guard<std::mutex> lock(m_mutex);
        // With both kinds of callback cleared, a fire already in progress will not arm the timer
        // again.
        m_function = nullptr;
        callback.swap(m_callback);
        return NS_OK;
    }
    nsresult GetDelay(PRUint32* delay) override
    {
        if (!delay)
            return NS_ERROR_NULL_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *delay = m_delay;
        return NS_OK;
    }
    nsresult SetDelay(PRUint32 delay) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_due is unchanged: a wait under way keeps its time, and the new delay is used when a
        // repeating timer is next armed by fire.
        m_delay = delay;
        return NS_OK;
    }
    nsresult GetType(PRUint32* type) override
    {
        if (!type)
            return NS_ERROR_NULL_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *type = m_type;
        return NS_OK;
    }
    nsresult SetType(PRUint32 type) override
    {
        if (type > TYPE_REPEATING_PRECISE)
            return NS_ERROR_INVALID_ARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        // fire reads the type after the callback, so a callback can end its own repetition by
        // choosing TYPE_ONE_SHOT.
        m_type = type;
        return NS_OK;
    }
    nsresult GetClosure(void** closure) override
    {
        if (!closure)
            return NS_ERROR_NULL_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *closure = m_closure;
        return NS_OK;
    }
    // The caller gets a reference of its own, and null for a timer set up with a plain function.
    nsresult GetCallback(nsITimerCallback** callback) override
    {
        if (!callback)
            return NS_ERROR_NULL_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *callback = Ptr<nsITimerCallback>(m_callback).forget();
        return NS_OK;
    }

    // For runOne, whose list pointers hold no reference. A false answer is taken to mean that the
    // last reference is gone and the timer must not be used.
    bool tryAddRef() { return m_refCount.tryIncrement(); }

    Clock::time_point due() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_due;
    }

    // Main thread: runs the callback, then re-arms a repeating timer. A repeating timer
    // with slack counts its delay from the end of the callback, a precise one from when
    // it was due.
    void fire()
    {
        nsTimerCallbackFunc function;
        void* closure;
        Ptr<nsITimerCallback> callback;
        Clock::time_point due;
        {
            // The settings are copied so that the callback runs without the lock and may call this
            // timer's methods. The copied reference keeps the callback object alive even if it
            // cancels the timer.
            std::lock_guard<std::mutex> lock(m_mutex);
            function = m_function;
            closure = m_closure;
            callback = m_callback;
            due = m_due;
        }
        if (function)
            function(this, closure);
        else if (callback)
            callback->Notify(this);
        bool rearm = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A changed m_due shows that the timer was initialised again during the callback; the
            // new settings are then left alone.
            if (m_due == due && (m_function || m_callback) && m_type != TYPE_ONE_SHOT) {
                // Example: due at 1000 ms, delay 50, callback done at 1030. A precise timer is
                // next due at 1050, the other kind at 1080.
                m_due = (m_type == TYPE_REPEATING_PRECISE ? due : Clock::now()) + std::chrono::milliseconds(m_delay);
                rearm = true;
            } else if (m_due == due && m_type == TYPE_ONE_SHOT) {
                // A one-shot timer lets go of its callback once it has run.
                m_function = nullptr;
                m_callback.reset();
            }
        }
        // arm takes the list's mutex, so the timer's own must be free by now.
        if (rearm)
            g_mainThread.arm(this);
    }

private:
    // Waits for the list's mutex, so the object is not freed while the loop is reading it from the
    // list.
    ~Timer() { g_mainThread.disarm(this); }

    mutable std::mutex m_mutex;
    nsTimerCallbackFunc m_function = nullptr;
    void* m_closure = nullptr;
    Ptr<nsITimerCallback> m_callback;
    PRUint32 m_delay = 0;
    PRUint32 m_type = TYPE_ONE_SHOT;
    Clock::time_point m_due;
};

void MainThread::arm(Timer* timer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return;
    // A timer appears at most once in the list, so disarm can stop at the first match.
    for (Timer* t : m_timers)
        if (t == timer)
            return;
    m_timers.push_back(timer);
    // The waiting loop must work out its wake-up time again, as the new timer may be due sooner.
    m_wake.notify_all();
}

// Does nothing for a timer that is not listed. It must not be called with m_mutex held.
void MainThread::disarm(Timer* timer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (*it == timer) {
            m_timers.erase(it);
            return;
        }
}

// Needs m_mutex held. With now at 100 and timers due at 90, 80 and 120, it returns the one due at
// 80; on a tie the one armed first wins.
Timer* MainThread::dueTimerLocked(Clock::time_point now) const
{
    Timer* best = nullptr;
    Clock::time_point bestDue;
    for (Timer* t : m_timers) {
        const Clock::time_point due = t->due();
        if (due <= now && (!best || due < bestDue)) {
            best = t;
            bestDue = due;
        }
    }
    return best;
}

void MainThread::runOne(PRBool& processed)
{
    processed = PR_FALSE;
    // Both are declared outside the lock so that their release comes after it. A timer's
    // destructor calls disarm, which would block on the same mutex.
    Ptr<nsIRunnable> event;
    Ptr<nsITimer> timer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Due timers are looked at just when the queue is empty, so a steady stream of events
        // delays them.
        if (!m_events.empty()) {
            event = std::move(m_events.front());
            m_events.pop_front();
        } else if (Timer* due = dueTimerLocked(Clock::now())) {
            // Taken off the list while it runs, and held so that it lives through its callback.
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (*it == due) {
                    m_timers.erase(it);
                    break;
                }
            // If the timer is already being destroyed, nothing runs and processed stays false.
            if (due->tryAddRef())
                timer = Ptr<nsITimer>::adopt(due);
        }
    }
    if (event) {
        event->Run();
        processed = PR_TRUE;
    } else if (timer) {
        static_cast<Timer*>(timer.get())->fire();
        processed = PR_TRUE;
    }
}

nsresult MainThread::ProcessNextEvent(PRBool mayWait, PRBool* processed)
{
    if (!isCurrent())
        return NS_ERROR_UNEXPECTED;
    PRBool done = PR_FALSE;
    runOne(done);
    if (!done && mayWait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Checked under the lock before waiting, so an event added since runOne is not missed,
            // and checked again after each wake-up.
            if (!m_events.empty() || dueTimerLocked(Clock::now()))
                break;
            // Waits until the earliest due time, but at most 100 ms: a timer due in 30 ms gives a
            // wait of 30.
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(100);
            for (Timer* t : m_timers)
                if (t->due() < next)
                    next = t->due();
            m_wake.wait_until(lock, next);
        }
        // runOne takes the mutex itself. Another thread may cancel the timer in between, so even a
        // waiting call can end with nothing processed.
        lock.unlock();
        runOne(done);
    }
    if (processed)
        *processed = done;
    return NS_OK;
}

class ThreadManager final : public nsIThreadManager {
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result, {{NS_GET_IID(nsIThreadManager), this}});
    }
    nsrefcnt AddRef() override { return 2; }
    nsrefcnt Release() override { return 1; }
    // The pointer is given without AddRef, which is enough because the thread object's counts are
    // constants.
    nsresult GetMainThread(nsIThread** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = &g_mainThread;
        return NS_OK;
    }
    nsresult GetIsMainThread(PRBool* result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = g_mainThread.isCurrent() ? PR_TRUE : PR_FALSE;
        return NS_OK;
    }
};

ThreadManager g_threadManager;

} // namespace

void startMainThread() { g_mainThread.start(); }
// Queued events run on the thread that calls this.
void stopMainThread() { g_mainThread.stop(); }
nsIThread* mainThread() { return &g_mainThread; }
nsIThreadManager* threadManager() { return &g_threadManager; }

nsresult newTimer(nsISupports* outer, const nsIID& iid, void** result) { return construct<Timer>(outer, iid, result); }

nsresult getThreadManager(nsISupports* outer, const nsIID& iid, void** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    // The manager is a single shared object and cannot become part of another one.
    if (outer)
        return NS_ERROR_NO_AGGREGATION;
    return g_threadManager.QueryInterface(iid, result);
}

} // namespace layer
} // namespace xpcom
