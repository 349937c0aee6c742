#ifndef PTHREADSAFEBUFFER_H
#define PTHREADSAFEBUFFER_H

#include <memory>

#include "PBuffer.h"

struct PThreadSafeBufferPrivate;

// A PBuffer behind one lock, with a condition variable for readers waiting for data.
class PThreadSafeBuffer : public PBuffer {
public:
    explicit PThreadSafeBuffer(unsigned long capacity);
    PThreadSafeBuffer(const PByteArray& data, unsigned long capacity);
    ~PThreadSafeBuffer() override;

    using PIODevice::peek;
    using PIODevice::read;
    using PIODevice::write;

    bool open(int mode) override;
    bool close() override;
    unsigned long availibleBytes() const override;
    unsigned long read(char* data, unsigned long size) override;
    unsigned long peek(char* data, unsigned long size) override;
    unsigned long write(const char* data, unsigned long length) override;
    unsigned long skip(unsigned long count) override;
    // True once data can be read; false after the time-out, or when the buffer is or
    // gets closed. A negative time-out waits without limit.
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWriten(int msecs) override;

    PByteArray buffer() const;

private:
    std::unique_ptr<PThreadSafeBufferPrivate> d;
};

#endif
