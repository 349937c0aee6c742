/*
 * Calls a callback at intervals from a worker thread, either under a PTimer that can be stopped
 * and restarted or as a free-running PTimer::shot series. A PTimer's worker works on a heap record
 * shared with its owner: start() launches it and waits until it runs, restart() and stop() change
 * the record under its lock and wake it. Callbacks run without that lock, so they may call back
 * into the timer. shot() threads belong to one static object that joins them at unload.
 */
#include "PTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "PDebug.h"

namespace {

// A series goes from Idle through Starting and Running to Stopping and back to Idle.
enum State { Idle = 0, Starting = 1, Running = 2, Stopping = 3 };

typedef std::chrono::steady_clock Clock;

void callSafely(const PTimer::Callback& callback)
{
    // An exception leaving a thread function would end the process, so it is logged and the series
    // goes on.
    try {
        callback();
    } catch (const std::exception& e) {
        PDebug(5) << "PTimer: callback failed: " << e.what();
    } catch (...) {
        PDebug(5) << "PTimer: callback failed";
    }
}

} // namespace

// The restart fields and `started` are exchanged under `lock`; `state` is atomic because
// isActive() and the loops read it without the lock.
struct PTimerPrivate {
    PTimer::Callback callback;
    int interval = 0;
    int count = -1;
    int immediate = 0;
    bool restartRequested = false;
    int restartImmediate = 0;
    bool started = false;
    std::thread worker;
    std::atomic<int> state{Idle};
    std::mutex lock;
    std::condition_variable wake;

    void run(PTimer::Callback callback, int interval, int immediate, int count);
    void stop();
};

void PTimerPrivate::run(PTimer::Callback callback, int interval, int immediate, int count)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        state = Starting;
        state = Running;
        started = true;
    }
    wake.notify_all();

    auto finish = [this]() {
        int expected = Running;
        // Changes the state only from Running, so one already set by stop() is left alone.
        state.compare_exchange_strong(expected, Stopping);
    };

    if (interval == 0 && count >= 1) {
        for (int i = 0; i < count && state == Running; ++i)
            callSafely(callback);
        finish();
    } else {
        int done = 0;
        if (immediate == 1) {
            callSafely(callback);
            // A negative count never matches, so an endless series goes on.
            if (++done == count)
                finish();
        }
        while (state == Running) {
            std::unique_lock<std::mutex> guard(lock);
            // Counted from the end of the previous callback: with an interval of 100 ms and a
            // callback of 30 ms, calls start about 130 ms apart.
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(interval);
            const bool woken =
                wake.wait_until(guard, deadline, [this]() { return restartRequested || state != Running; });
            if (woken && restartRequested) {
                restartRequested = false;
                const int again = restartImmediate;
                // Released before the callback, which would otherwise deadlock when it calls
                // restart() or stop().
                guard.unlock();
                // A restart begins the count again: with a count of 3 and two calls made, three
                // more follow.
                done = 0;
                if (again & 1) {
                    callSafely(callback);
                    if (++done == count)
                        finish();
                }
                continue;
            }
            if (woken)
                break;
            guard.unlock();
            callSafely(callback);
            if (count > 0 && ++done >= count)
                finish();
        }
    }
    state = Idle;
}

void PTimerPrivate::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        state = Stopping;
    }
    wake.notify_all();
    if (!worker.joinable()) {
        state = Idle;
        return;
    }
    if (worker.get_id() == std::this_thread::get_id())
        return;  // called from the callback: the worker ends after it returns
    // Waits for a callback in progress to return, so none runs after this.
    worker.join();
    state = Idle;
}

PTimer::PTimer() : d(new PTimerPrivate) {}

PTimer::PTimer(const Callback& callback) : d(new PTimerPrivate) { d->callback = callback; }

PTimer::PTimer(const Callback& callback, int interval) : d(new PTimerPrivate)
{
    d->callback = callback;
    d->interval = interval;
}

// The worker points at the heap record, not at the PTimer, so moving during a series does not
// disturb it.
PTimer::PTimer(PTimer&& other) noexcept : d(std::move(other.d)) {}

PTimer& PTimer::operator=(PTimer&& other) noexcept
{
    if (this != &other) {
        if (d)
            d->stop();
        d = std::move(other.d);
    }
    return *this;
}

PTimer::~PTimer()
{
    if (!d)
        return;
    d->stop();
    // Destroyed from inside its own callback: the worker still needs the record.
    if (d->worker.joinable() && d->worker.get_id() == std::this_thread::get_id()) {
        d->worker.detach();
        d.release();  // left to the ending worker; a rare leak, never a dangling record
    }
}

// A series that ended by itself leaves a joinable thread, hence the check of the state as well.
bool PTimer::isActive() const { return d && d->worker.joinable() && d->state != Idle; }

bool PTimer::isStopped() const { return !d || d->state == Idle; }

int PTimer::interval() const { return d ? d->interval : 0; }

int PTimer::count() const { return d ? d->count : -1; }

int PTimer::immediate() const { return d ? d->immediate : 0; }

void PTimer::setInterval(int interval)
{
    // This and the other setters silently do nothing during a series.
    if (d && !isActive())
        d->interval = interval;
}

void PTimer::setCount(int count)
{
    if (d && !isActive())
        d->count = count;
}

void PTimer::setImmediate(int immediate)
{
    if (d && !isActive())
        d->immediate = immediate;
}

void PTimer::setCallback(const Callback& callback)
{
    if (d && !isActive())
        d->callback = callback;
}

bool PTimer::start(int& interval, int immediate, int& count)
{
    if (!d)
        d.reset(new PTimerPrivate);
    if (isActive() || !d->callback)
        return false;
    // Joins the thread of a finished series; assigning to a std::thread that is still joinable
    // would end the process.
    d->stop();
    if (interval > 0)
        d->interval = interval;
    if (count > 0)
        d->count = count;
    // No interval with a negative count would call back endlessly without a pause.
    if (d->count == 0 || (d->interval == 0 && d->count < 0))
        return false;
    if (immediate != 0)
        d->immediate = immediate;
    d->started = false;
    d->restartRequested = false;
    PTimerPrivate* p = d.get();
    d->worker = std::thread(&PTimerPrivate::run, p, d->callback, d->interval, d->immediate, d->count);
    std::unique_lock<std::mutex> guard(d->lock);
    // Without this wait a stop() right after start() could be overwritten when the worker sets
    // Running.
    d->wake.wait(guard, [p]() { return p->started; });
    // A short series may be over already; it was started all the same.
    return true;
}

bool PTimer::restart(int immediate)
{
    if (!isActive()) {
        // start() takes references, so the stored values are passed through locals.
        int interval = d ? d->interval : 0;
        int count = d ? d->count : -1;
        return start(interval, immediate, count);
    }
    {
        std::lock_guard<std::mutex> guard(d->lock);
        d->restartRequested = true;
        d->restartImmediate = immediate;
    }
    d->wake.notify_all();
    return true;
}

void PTimer::stop()
{
    if (d)
        d->stop();
}

namespace {

// The threads of PTimer::shot. They end by themselves; what still runs when the library
// unloads is woken and joined then.
class ShotThreads {
public:
    ~ShotThreads()
    {
        // The list is emptied under the lock but joined outside it, since waking threads need that
        // lock. Swapping keeps the entries' addresses, so the `done` pointers stay valid.
        std::list<Entry> left;
        {
            std::lock_guard<std::mutex> guard(lock);
            closing = true;
            left.swap(threads);
        }
        wake.notify_all();
        for (Entry& e : left)
            if (e.thread.joinable())
                e.thread.join();
    }

    void launch(const PTimer::Callback& callback, int interval, int count, int immediate)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closing)
            return;
        reapLocked();
        // Added before the thread starts, because the thread gets the address of `done`; list
        // entries do not move.
        threads.emplace_back();
        Entry& entry = threads.back();
        entry.thread = std::thread(&ShotThreads::run, this, &entry.done, callback, interval, count, immediate);
    }

private:
    struct Entry {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void reapLocked()
    {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done) {
                // Brief even under the lock: setting `done` is the thread's last step.
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    // False when the library is closing.
    bool pause(int interval)
    {
        std::unique_lock<std::mutex> guard(lock);
        return !wake.wait_until(guard, Clock::now() + std::chrono::milliseconds(interval),
                                [this]() { return closing; });
    }

    void run(std::atomic<bool>* done, PTimer::Callback callback, int interval, int count, int immediate)
    {
        if (interval == 0 && count >= 1) {
            for (int i = 0; i < count; ++i)
                callSafely(callback);
        } else {
            // With a count of 3 and an interval of 100 ms, calls come at about 0, 100 and 200 ms
            // if immediate is 1, otherwise at 100, 200 and 300.
            int made = 0;
            if (immediate == 1) {
                callSafely(callback);
                ++made;
            } else if (!pause(interval)) {
                *done = true;
                return;
            } else {
                callSafely(callback);
                ++made;
            }
            // A negative count repeats until pause() reports closing.
            while (count < 0 || made < count) {
                if (!pause(interval))
                    break;
                callSafely(callback);
                ++made;
            }
        }
        *done = true;
    }

    std::mutex lock;
    std::condition_variable wake;
    std::list<Entry> threads;
    bool closing = false;
};

ShotThreads& shotThreads()
{
    static ShotThreads threads;
    return threads;
}

} // namespace

void PTimer::shot(const Callback& callback, int& interval, int& count, int immediate)
{
    if (!callback || count == 0 || (interval == 0 && count < 0))
        return;
    shotThreads().launch(callback, interval, count, immediate);
}
