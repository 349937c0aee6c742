/*
 * Puts the calling thread to sleep for milli-, micro- or nanoseconds, and measures the time since
 * a start on the steady clock, which changes to the system time do not disturb.
 */
#include "PThread.h"

#include <thread>

PThreadId PCurrentThread::getId()
{
    return pthread_self();
}

void PCurrentThread::sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PCurrentThread::mSleep(int us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void PCurrentThread::nSleep(int ns)
{
    if (ns > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

PTime::PTime() : d(std::make_shared<PTimePrivate>()) {}

PTime::~PTime()
{
    d->running = false;
}

bool PTime::start()
{
    d->running = true;
    d->start = std::chrono::steady_clock::now();
    return true;
}

void PTime::stop()
{
    d->running = false;
}

bool PTime::isRunning() const
{
    return d->running;
}

int PTime::elapsed(int) const
{
    if (!d->running)
        return 0;
    auto spent = std::chrono::steady_clock::now() - d->start;
    // Drops the fraction, so 1999 microseconds give 1. An int holds about 24.8 days of
    // milliseconds.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
}
