#ifndef PBITSET_H
#define PBITSET_H

#include <cstdint>

#include "PByteArray.h"
#include "PSharedDataPtr.h"
#include "PString.h"

struct PBitsetPrivate {
    uint64_t size = 0;
    PByteArray storage;
    // The memory the bits live in: the storage, or a buffer of the caller's.
    unsigned char* writable = nullptr;
    const unsigned char* readable = nullptr;
    unsigned long length = 0;
    // 0 least significant bit first, 1 most significant bit first
    uint8_t order = 0;
};

// Single bits inside bytes it owns or inside a caller's buffer. Copies share the bits:
// set() writes in place and never detaches.
class PBitset : public PSharedDataPtr<PBitsetPrivate> {
public:
    PBitset();
    explicit PBitset(unsigned long bits);
    // Views of a caller's buffer, which must outlive the set and its copies.
    PBitset(char* buffer, unsigned long bytes);
    PBitset(unsigned char* buffer, unsigned long bytes);
    PBitset(const char* buffer, unsigned long bytes);
    PBitset(const unsigned char* buffer, unsigned long bytes);
    PBitset(const PBitset& other) = default;
    PBitset& operator=(const PBitset& other) = default;
    ~PBitset() override = default;

    void detach() override;

    unsigned long size() const;
    void setOrder(int order);
    int order() const;

    void set(unsigned long index, bool value);
    bool isSet(unsigned long index) const;

    // "1"/"0" per bit, read byte-wise from the most significant bit whatever the order;
    // a partial byte comes first and gives only its low bits.
    PString toString() const;

    // last - first clear bits of a fresh set; the caller passes first <= last.
    PBitset makeSubset(unsigned long first, unsigned long last) const;
};

#endif
