/*
 * Reads and writes single bits in memory that the set owns or that a caller lends. Both kinds end
 * up as the same pair of pointers in the shared record, so the bit access doesn't care who owns
 * the bytes. A buffer lent as const fills just the readable pointer, which turns set() into a
 * no-op. The order setting changes which bit an index means, not the stored bytes.
 */
#include "PBitset.h"

#include <string>

namespace {

const unsigned char kMasks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Index 10 lies in byte 1 with bit 2: order 0 gives 0x04, order 1 flips 2 to 5 and gives 0x20. Any
// order other than 1 counts as least significant bit first.
inline unsigned char maskOf(unsigned long index, uint8_t order)
{
    const unsigned long bit = index & 7u;
    return kMasks[order == 1 ? (bit ^ 7u) : bit];
}

} // namespace

PBitset::PBitset() = default;

PBitset::PBitset(unsigned long bits)
{
    if (bits == 0)
        return;
    PBitsetPrivate* p = record();
    p->size = bits;
    // Rounds up to whole bytes: 10 bits need 1 + 1 = 2.
    p->storage = PByteArray(static_cast<unsigned long>(bits / 8 + (bits % 8 ? 1 : 0)));
    p->storage.zero();
    // Taken after zero(), the last step that may replace the block, so the pointer matches the
    // storage the record keeps.
    p->writable = p->storage.data();
    p->readable = p->writable;
    p->length = p->storage.size();
}

PBitset::PBitset(char* buffer, unsigned long bytes) : PBitset(reinterpret_cast<unsigned char*>(buffer), bytes) {}

PBitset::PBitset(unsigned char* buffer, unsigned long bytes)
{
    if (!buffer || bytes == 0)
        return;
    PBitsetPrivate* p = record();
    // Widened before multiplying, so a large byte count doesn't overflow where unsigned long has
    // 32 bits.
    p->size = static_cast<uint64_t>(bytes) * 8;
    p->writable = buffer;
    p->readable = buffer;
    p->length = bytes;
}

PBitset::PBitset(const char* buffer, unsigned long bytes)
    : PBitset(reinterpret_cast<const unsigned char*>(buffer), bytes)
{
}

PBitset::PBitset(const unsigned char* buffer, unsigned long bytes)
{
    if (!buffer || bytes == 0)
        return;
    PBitsetPrivate* p = record();
    p->size = static_cast<uint64_t>(bytes) * 8;
    p->readable = buffer;
    p->length = bytes;
}

// Afterwards size and order belong to this set alone, while the bits are still common to both.
void PBitset::detach()
{
    // The copy keeps viewing the same memory: only the storage handle is copied,
    // and that copy shares its bytes until someone writes through a PByteArray.
    if (d && d.use_count() > 1)
        d = std::make_shared<PBitsetPrivate>(*d);
    else if (!d)
        d = std::make_shared<PBitsetPrivate>();
}

unsigned long PBitset::size() const
{
    return static_cast<unsigned long>(record()->size);
}

void PBitset::setOrder(int order)
{
    // Only the low byte is kept, so 257 acts as 1.
    record()->order = static_cast<uint8_t>(order & 0xFF);
}

int PBitset::order() const
{
    return record()->order;
}

void PBitset::set(unsigned long index, bool value)
{
    PBitsetPrivate* p = record();
    // An index past the end or a read-only view is ignored without any report.
    if (index >= p->size || !p->writable)
        return;
    unsigned char& byte = p->writable[index >> 3];
    const unsigned char mask = maskOf(index, p->order);
    if (value)
        byte |= mask;
    else
        byte &= static_cast<unsigned char>(~mask);
}

bool PBitset::isSet(unsigned long index) const
{
    const PBitsetPrivate* p = record();
    if (index >= p->size || !p->readable)
        return false;
    return (p->readable[index >> 3] & maskOf(index, p->order)) != 0;
}

PString PBitset::toString() const
{
    const PBitsetPrivate* p = record();
    std::string text;
    if (p->size == 0 || !p->readable)
        return PString(text);
    text.reserve(p->size);
    // Views of a buffer hold whole bytes, so a rest occurs only in sets made from a bit count.
    const unsigned long rest = p->size % 8;
    const unsigned long whole = p->size / 8;
    unsigned long byte = 0;
    if (rest) {
        for (unsigned long bit = rest; bit-- > 0;)
            text += (p->readable[0] >> bit) & 1 ? '1' : '0';
        byte = 1;
    }
    for (unsigned long i = 0; i < whole; ++i, ++byte)
        for (int bit = 7; bit >= 0; --bit)
            text += (p->readable[byte] >> bit) & 1 ? '1' : '0';
    return PString(text);
}

PBitset PBitset::makeSubset(unsigned long first, unsigned long last) const
{
    return PBitset(last > first ? last - first : 0);
}
