#ifndef PBUFFER_H
#define PBUFFER_H

#include <memory>

#include "PByteArray.h"
#include "PIODevice.h"

struct PBufferPrivate;

// In-memory device over storage of fixed capacity: a linear buffer with a read and a
// write position, not a ring. A full buffer takes nothing until it is rewound or reopened.
class PBuffer : public PIODevice {
public:
    explicit PBuffer(unsigned long capacity);
    PBuffer(const PByteArray& data, unsigned long capacity);
    ~PBuffer() override;

    using PIODevice::peek;
    using PIODevice::read;
    using PIODevice::write;

    void setCapasity(unsigned long capacity);
    unsigned long capacity() const;
    // The content becomes the data cut to the capacity; the open state is kept.
    void setData(const PByteArray& data);

    bool open(int mode) override;
    bool close() override;
    unsigned long availibleBytes() const override;
    unsigned long availibleSpace() const;
    unsigned long read(char* data, unsigned long size) override;
    unsigned long peek(char* data, unsigned long size) override;
    unsigned long skip(unsigned long count) override;
    unsigned long write(const char* data, unsigned long length) override;
    int capabilities() const override;

    // Closed: the saved content. Open: the bytes not read yet.
    PByteArray buffer() const;

private:
    std::unique_ptr<PBufferPrivate> d;
};

#endif
