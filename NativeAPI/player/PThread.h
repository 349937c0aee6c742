#ifndef PTHREAD_H
#define PTHREAD_H

#include <pthread.h>

#include <chrono>
#include <memory>

typedef pthread_t PThreadId;

// The calling thread: its native handle and sleeps.
class PCurrentThread {
public:
    static PThreadId getId();
    // Milliseconds; 0 or less returns at once.
    static void sleep(int ms);
    // Microseconds.
    static void mSleep(int us);
    // Nanoseconds.
    static void nSleep(int ns);
};

struct PTimePrivate {
    bool running = false;
    std::chrono::steady_clock::time_point start;
};

// Stopwatch on the monotonic clock. Copies share one measurement, and destroying any
// copy stops it for all of them.
class PTime {
public:
    PTime();
    PTime(const PTime& other) = default;
    PTime& operator=(const PTime& other) = default;
    ~PTime();

    bool start();
    void stop();
    bool isRunning() const;
    // Whole milliseconds since start(); 0 when not running. The argument is unused.
    int elapsed(int unused = 0) const;

private:
    std::shared_ptr<PTimePrivate> d;
};

#endif
