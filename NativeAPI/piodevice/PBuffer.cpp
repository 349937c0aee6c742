/*
 * Implements a byte device of fixed capacity as flat storage with two positions: write() appends
 * at the write position, while read(), peek() and skip() work from the read position. The readable
 * bytes lie between the two, and readPos <= writePos <= capacity holds throughout. Closing turns
 * the write position into a saved length, from which a later open without the write bit restores
 * the readable range. There is no locking at this level; PThreadSafeBuffer adds it.
 */
#include "PBuffer.h"

#include <algorithm>
#include <cstring>

struct PBufferPrivate {
    PByteArray storage;
    unsigned long readPos = 0;
    unsigned long writePos = 0;
    // Content length carried from close() to the next open(); opening with the write bit discards
    // it.
    unsigned long savedLength = 0;

    unsigned char* bytes() { return storage.writeThroughData(); }
};

PBuffer::PBuffer(unsigned long capacity) : d(new PBufferPrivate)
{
    setCapasity(capacity);
}

PBuffer::PBuffer(const PByteArray& data, unsigned long capacity) : d(new PBufferPrivate)
{
    setCapasity(capacity);
    setData(data);
}

PBuffer::~PBuffer()
{
    if (PIODevice::isOpen()) {
        d->savedLength = d->writePos;
        d->readPos = d->writePos = 0;
        PIODevice::close();
    }
}

void PBuffer::setCapasity(unsigned long capacity)
{
    const unsigned long old = d->storage.size();
    if (capacity == old)
        return;
    if (capacity == 0) {
        d->storage = PByteArray();
    } else {
        PByteArray next(capacity);
        if (old)
            std::memcpy(next.data(), d->storage.constData(), std::min(old, capacity));
        d->storage = next;
    }
    // Clamping both positions to the same bound keeps their order: shrinking to 4 with readPos 2
    // and writePos 8 gives 2 and 4, so two unread bytes remain.
    d->readPos = std::min(d->readPos, capacity);
    d->writePos = std::min(d->writePos, capacity);
    d->savedLength = std::min(d->savedLength, capacity);
}

unsigned long PBuffer::capacity() const
{
    return d->storage.size();
}

void PBuffer::setData(const PByteArray& data)
{
    const unsigned long kept = std::min<unsigned long>(data.size(), capacity());
    if (kept)
        std::memcpy(d->bytes(), data.constData(), kept);
    d->readPos = d->writePos = 0;
    d->savedLength = kept;
}

bool PBuffer::open(int mode)
{
    d->readPos = 0;
    if (mode & WriteOnly) {
        d->writePos = 0;
        d->savedLength = 0;
    } else {
        // Without the write bit the saved length becomes the end of the readable bytes, and a
        // saved length of 0 exposes the whole capacity: in a 16-byte buffer, 5 saved bytes make 5
        // readable, none make 16.
        d->writePos = d->savedLength ? d->savedLength : capacity();
    }
    PIODevice::open(mode);
    return true;
}

bool PBuffer::close()
{
    if (!PIODevice::isOpen())
        return false;
    d->savedLength = d->writePos;
    d->readPos = d->writePos = 0;
    PIODevice::close();
    return true;
}

unsigned long PBuffer::availibleBytes() const
{
    return PIODevice::isOpen() ? d->writePos - d->readPos : 0;
}

unsigned long PBuffer::availibleSpace() const
{
    // Reading alone frees no room: with capacity 8, 8 bytes written and 5 read, this stays 0 until
    // the positions are rewound.
    return PIODevice::isOpen() ? capacity() - d->writePos : 0;
}

namespace {
inline bool rewinds(int flags)
{
    return flags & PIODevice::Rewind;
}
} // namespace

unsigned long PBuffer::read(char* data, unsigned long size)
{
    if (!PIODevice::isOpen() || !(openFlags() & ReadOnly) || !data)
        return 0;
    // The qualified call bypasses the override in PThreadSafeBuffer, which would lock its
    // non-recursive mutex again while this method already runs under it.
    const unsigned long count = std::min(size, PBuffer::availibleBytes());
    if (count)
        std::memcpy(data, d->bytes() + d->readPos, count);
    d->readPos += count;
    if (rewinds(openFlags()) && d->readPos == d->writePos)
        d->readPos = d->writePos = 0;
    return count;
}

unsigned long PBuffer::peek(char* data, unsigned long size)
{
    if (!PIODevice::isOpen() || !(openFlags() & ReadOnly) || !data)
        return 0;
    const unsigned long count = std::min(size, PBuffer::availibleBytes());
    if (count)
        std::memcpy(data, d->bytes() + d->readPos, count);
    return count;
}

unsigned long PBuffer::skip(unsigned long count)
{
    if (!PIODevice::isOpen())
        return 0;
    const unsigned long n = std::min(count, PBuffer::availibleBytes());
    d->readPos += n;
    if (rewinds(openFlags()) && d->readPos == d->writePos)
        d->readPos = d->writePos = 0;
    return n;
}

unsigned long PBuffer::write(const char* data, unsigned long length)
{
    if (!PIODevice::isOpen() || !(openFlags() & WriteOnly) || !data)
        return 0;
    const unsigned long count = std::min(length, PBuffer::availibleSpace());
    if (count)
        std::memcpy(d->bytes() + d->writePos, data, count);
    d->writePos += count;
    return count;
}

int PBuffer::capabilities() const
{
    return 0;
}

PByteArray PBuffer::buffer() const
{
    if (!PIODevice::isOpen())
        return PByteArray(d->storage.constData(), d->savedLength);
    return PByteArray(d->storage.constData() + d->readPos, d->writePos - d->readPos);
}
