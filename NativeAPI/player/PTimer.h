#ifndef PTIMER_H
#define PTIMER_H

#include <functional>
#include <memory>

struct PTimerPrivate;

// Calls a callback `count` times (endlessly when negative) every `interval` ms on a
// thread of its own. One series at a time; movable, not copyable.
// An exception that leaves the callback is caught and dropped; the series goes on.
class PTimer {
public:
    typedef std::function<void()> Callback;

    PTimer();
    explicit PTimer(const Callback& callback);
    PTimer(const Callback& callback, int interval);
    PTimer(PTimer&& other) noexcept;
    // Stops the series of the timer it replaces first.
    PTimer& operator=(PTimer&& other) noexcept;
    PTimer(const PTimer&) = delete;
    PTimer& operator=(const PTimer&) = delete;
    ~PTimer();

    bool isActive() const;
    bool isStopped() const;

    int interval() const;
    int count() const;
    int immediate() const;

    // Ignored while the timer is active.
    void setInterval(int interval);
    void setCount(int count);
    void setImmediate(int immediate);
    void setCallback(const Callback& callback);

    // An interval or count above 0 replaces the stored one, an immediate value other than 0
    // likewise. Refused (false) while active, without callback, with count 0 or with an
    // endless series without pause; true once the series has started.
    bool start(int& interval, int immediate, int& count);
    // Starts the running series anew (with a call at once when bit 0 of `immediate` is set),
    // or starts one from the stored settings when none runs.
    bool restart(int immediate);
    // Ends the series and waits for its thread; from inside the callback it only asks the
    // series to end.
    void stop();

    // A one-off series nobody can stop. Its thread is joined when the library unloads at the
    // latest, so a pending wait is cut short then.
    static void shot(const Callback& callback, int& interval, int& count, int immediate);

private:
    std::unique_ptr<PTimerPrivate> d;
};

#endif
