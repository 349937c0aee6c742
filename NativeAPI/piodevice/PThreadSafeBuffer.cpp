/*
 * Makes PBuffer usable between a writing and a reading thread. The overridden operations run the
 * PBuffer version under one mutex, and a condition variable wakes waiting readers when bytes are
 * stored or the buffer closes. Inside the lock only PBuffer's own versions are called, since the
 * overrides here would lock again.
 */
#include "PThreadSafeBuffer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct PThreadSafeBufferPrivate {
    // Distinct from the lock behind exclusiveCallBegin(), so PTcpSocket can hold that one while it
    // calls availibleBytes() and close() here.
    mutable std::mutex lock;
    std::condition_variable ready;
};

PThreadSafeBuffer::PThreadSafeBuffer(unsigned long capacity)
    : PBuffer(capacity), d(new PThreadSafeBufferPrivate)
{
}

PThreadSafeBuffer::PThreadSafeBuffer(const PByteArray& data, unsigned long capacity)
    : PBuffer(data, capacity), d(new PThreadSafeBufferPrivate)
{
}

PThreadSafeBuffer::~PThreadSafeBuffer()
{
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (isOpen())
            PBuffer::close();
    }
    d->ready.notify_all();
}

bool PThreadSafeBuffer::open(int mode)
{
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::open(mode);
}

bool PThreadSafeBuffer::close()
{
    bool closed;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        closed = PBuffer::close();
    }
    // Wakes waiters after the lock is released; they find the buffer closed and return false.
    d->ready.notify_all();
    return closed;
}

unsigned long PThreadSafeBuffer::availibleBytes() const
{
    if (!isOpen())
        return 0;
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::availibleBytes();
}

unsigned long PThreadSafeBuffer::read(char* data, unsigned long size)
{
    // A shortcut without the lock; PBuffer::read() repeats the test under it, as another thread
    // may close the buffer in between.
    if (!isOpen() || !(openFlags() & ReadOnly))
        return 0;
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::read(data, size);
}

unsigned long PThreadSafeBuffer::peek(char* data, unsigned long size)
{
    if (!isOpen() || !(openFlags() & ReadOnly))
        return 0;
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::peek(data, size);
}

unsigned long PThreadSafeBuffer::write(const char* data, unsigned long length)
{
    if (!isOpen() || !(openFlags() & WriteOnly))
        return 0;
    unsigned long written;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        written = PBuffer::write(data, length);
    }
    if (written)
        d->ready.notify_all();
    return written;
}

unsigned long PThreadSafeBuffer::skip(unsigned long count)
{
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::skip(count);
}

bool PThreadSafeBuffer::waitForReadyRead(int msecs)
{
    if (!isOpen() || capacity() == 0 || !(openFlags() & ReadOnly))
        return false;
    std::unique_lock<std::mutex> guard(d->lock);
    // Waiting for the condition itself: a spurious wake-up must not answer "ready".
    auto done = [this] { return !isOpen() || PBuffer::availibleBytes() > 0; };
    // Negative waits without limit, positive waits at most that many milliseconds, and 0 skips the
    // wait and just polls.
    if (msecs < 0)
        d->ready.wait(guard, done);
    else if (msecs > 0)
        d->ready.wait_for(guard, std::chrono::milliseconds(msecs), done);
    // Tested again because the wait also ends on closing or timeout, and neither means there is
    // data.
    return isOpen() && PBuffer::availibleBytes() > 0;
}

bool PThreadSafeBuffer::waitForBytesWriten(int msecs)
{
    // Bytes written here are the same ones that become readable, so both waits share one
    // condition.
    return waitForReadyRead(msecs);
}

PByteArray PThreadSafeBuffer::buffer() const
{
    // The lock covers the storage and both positions, so the result reflects a single moment.
    std::lock_guard<std::mutex> guard(d->lock);
    return PBuffer::buffer();
}
