#ifndef PBYTEARRAY_H
#define PBYTEARRAY_H

#include <cstdint>
#include <memory>

#include "PSharedDataPtr.h"

// Abstract memory block.
class PIMemory {
public:
    virtual ~PIMemory() = default;
    // 0 for PIMemory itself, 3 for PMemoryRef, 7 for PByteArray.
    virtual int mitype() const { return 0; }
    virtual bool isValid() const { return data() != nullptr && size() != 0; }
    virtual unsigned char* data() = 0;
    virtual const unsigned char* data() const = 0;
    virtual unsigned long size() const = 0;
};

// The byte block: size data bytes followed by one zero byte, or no block at all.
struct PByteArrayPrivate {
    unsigned char* data = nullptr;
    uint64_t size = 0;

    PByteArrayPrivate() = default;
    PByteArrayPrivate(const PByteArrayPrivate& other);
    PByteArrayPrivate& operator=(const PByteArrayPrivate& other) = delete;
    ~PByteArrayPrivate();

    // Replaces the block by one of `size` bytes plus the final zero byte (contents unset).
    void allocate(uint64_t newSize);
    void release();
};

// Binary data with value semantics: copies share one block and every writing
// operation detaches first. writeThroughData() is the deliberate exception.
class PByteArray : public PIMemory, public PSharedDataPtr<PByteArrayPrivate> {
public:
    PByteArray();
    explicit PByteArray(unsigned long size);
    explicit PByteArray(const char* text);
    PByteArray(const unsigned char* data, unsigned long size);
    PByteArray(unsigned char fill, unsigned long size);
    PByteArray(const PByteArray& other) = default;
    PByteArray(PByteArray&& other) noexcept = default;
    PByteArray& operator=(const PByteArray& other) = default;
    PByteArray& operator=(PByteArray&& other) noexcept = default;
    ~PByteArray() override = default;

    int mitype() const override { return 7; }
    bool isValid() const override;
    // Writable access detaches, so no other holder sees the change.
    unsigned char* data() override;
    const unsigned char* data() const override;
    unsigned long size() const override;
    virtual const unsigned char* constData() const;

    // Writable pointer into the shared block without detaching: writes are seen by
    // every array sharing this block. For callers that fill an array in place on
    // behalf of its owner (an image painting into the caller's buffer).
    unsigned char* writeThroughData() const;

    unsigned char* operator*();
    unsigned char& operator[](const unsigned long& index);
    unsigned char operator[](const unsigned long& index) const;

    PByteArray& operator+=(const PByteArray& other);
    PByteArray& add(const unsigned char* data, unsigned long size);
    PByteArray& add(const char* data, unsigned long size);
    void zero();
    void clear();
    void set(const unsigned long& index, unsigned char byte);

    // The argument is unused.
    PByteArray toBase64(int options = 0) const;
    PByteArray toHex(int options = 0) const;

    // Same size and same bytes.
    bool operator==(const PByteArray& other) const;
    bool operator!=(const PByteArray& other) const { return !(*this == other); }
};

struct PMemoryRefPrivate {
    unsigned char* data = nullptr;
    const unsigned char* constData = nullptr;
    unsigned long size = 0;
};

// A view of memory the object does not own.
class PMemoryRef : public PIMemory {
public:
    PMemoryRef();
    // Writable view.
    PMemoryRef(unsigned char* data, unsigned long size);
    // Read-only view: data() answers null.
    PMemoryRef(const unsigned char* data, unsigned long size);

    int mitype() const override { return 3; }
    unsigned char* data() override;
    const unsigned char* data() const override;
    unsigned long size() const override;

private:
    std::shared_ptr<PMemoryRefPrivate> d;
};

#endif
