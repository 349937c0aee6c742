/*
 * Holds bytes in a reference-counted record, so copying an array copies a handle and the block is
 * duplicated on writing. The record owns its block and keeps one zero byte after the data, not
 * counted in the size. Reading goes through record() and writing through writableRecord(), except
 * for writeThroughData(). Appending and clearing put a new record in place, so other arrays keep
 * the old bytes. The memory reference at the end only points at bytes and never frees them.
 */
#include "PByteArray.h"

#include <cstring>

#include "pconversion.h"

// A deep copy. Without a source block nothing is allocated, so a null block stays null.
PByteArrayPrivate::PByteArrayPrivate(const PByteArrayPrivate& other)
{
    if (other.data) {
        allocate(other.size);
        std::memcpy(data, other.data, static_cast<std::size_t>(size));
    }
}

PByteArrayPrivate::~PByteArrayPrivate()
{
    release();
}

// For 3 bytes it takes 4 and sets block[3] to 0; the others stay uninitialised for the caller to
// fill. The old block goes only after the new one exists, so a throwing new leaves the record
// intact.
void PByteArrayPrivate::allocate(uint64_t newSize)
{
    unsigned char* block = new unsigned char[static_cast<std::size_t>(newSize) + 1];
    block[newSize] = 0;
    release();
    data = block;
    size = newSize;
}

void PByteArrayPrivate::release()
{
    delete[] data;
    data = nullptr;
    size = 0;
}

PByteArray::PByteArray() : PSharedDataPtr<PByteArrayPrivate>(sharedEmptyRecord<PByteArrayPrivate>()) {}

// Size 0 still allocates the one-byte block, so the data pointer isn't null although isValid() is
// false.
PByteArray::PByteArray(unsigned long size)
{
    record()->allocate(size);
    std::memset(record()->data, 0, size);
}

PByteArray::PByteArray(const char* text)
{
    if (!text)
        return;
    unsigned long n = std::strlen(text);
#ifdef PLAYER_SIGVAULT_BUILD
    // The cryptography add-in's build keeps the terminating NUL inside the size.
    ++n;
#endif
    record()->allocate(n);
    std::memcpy(record()->data, text, n);
}

PByteArray::PByteArray(const unsigned char* data, unsigned long size)
{
    if (size == 0 || !data)
        return;
    record()->allocate(size);
    std::memcpy(record()->data, data, size);
}

PByteArray::PByteArray(unsigned char fill, unsigned long size)
{
    if (size == 0)
        return;
    record()->allocate(size);
    std::memset(record()->data, fill, size);
}

bool PByteArray::isValid() const
{
    return record() && record()->data != nullptr && record()->size != 0;
}

// The pointer serves until the array is next changed or detached, as either may replace the block.
unsigned char* PByteArray::data()
{
    return writableRecord()->data;
}

const unsigned char* PByteArray::data() const
{
    return record() ? record()->data : nullptr;
}

unsigned long PByteArray::size() const
{
    return record() ? static_cast<unsigned long>(record()->size) : 0;
}

const unsigned char* PByteArray::constData() const
{
    return data();
}

// Skips the detach on purpose of its name: bytes written here show up in every array that shares
// the record.
unsigned char* PByteArray::writeThroughData() const
{
    return record() ? record()->data : nullptr;
}

unsigned char* PByteArray::operator*()
{
    return data();
}

// The index isn't checked here or in the const form, so it must be below size(). set() is the
// checked way to write.
unsigned char& PByteArray::operator[](const unsigned long& index)
{
    return writableRecord()->data[index];
}

unsigned char PByteArray::operator[](const unsigned long& index) const
{
    return record()->data[index];
}

PByteArray& PByteArray::operator+=(const PByteArray& other)
{
    if (other.size() == 0)
        return *this;
    // Keep the other block alive: it may be our own.
    PByteArray keep(other);
    return add(keep.constData(), keep.size());
}

// Adding 2 bytes to 3 allocates 6, sets the size to 5 and block[5] to 0. The old block lives until
// d is replaced, after the copying, so bytes may point into this array itself. Each call copies
// everything again, which makes many small appends costly.
PByteArray& PByteArray::add(const unsigned char* bytes, unsigned long count)
{
    if (!bytes || count == 0)
        return *this;
    const unsigned long oldSize = size();
    unsigned char* block = new unsigned char[oldSize + count + 1];
    if (oldSize)
        std::memcpy(block, constData(), oldSize);
    std::memcpy(block + oldSize, bytes, count);
    block[oldSize + count] = 0;
    // A fresh record: arrays that shared the old block keep it.
    auto fresh = std::make_shared<PByteArrayPrivate>();
    fresh->data = block;
    fresh->size = oldSize + count;
    d = fresh;
    return *this;
}

PByteArray& PByteArray::add(const char* bytes, unsigned long count)
{
    return add(reinterpret_cast<const unsigned char*>(bytes), count);
}

void PByteArray::zero()
{
    PByteArrayPrivate* p = writableRecord();
    if (p->data)
        std::memset(p->data, 0, static_cast<std::size_t>(p->size));
}

void PByteArray::clear()
{
    // A new record rather than a release, which would empty the arrays sharing this one.
    d = std::make_shared<PByteArrayPrivate>();
}

void PByteArray::set(const unsigned long& index, unsigned char byte)
{
    // Tested before writableRecord(), so an index out of range neither writes nor causes a copy.
    if (index < size())
        writableRecord()->data[index] = byte;
}

PByteArray PByteArray::toBase64(int) const
{
    std::string text = player::b64encode(constData(), size());
    // The length comes from the string, so its terminating zero isn't counted as data.
    return PByteArray(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

PByteArray PByteArray::toHex(int) const
{
    std::string text = player::string2hex(constData(), size(), std::string(), std::string());
    return PByteArray(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool PByteArray::operator==(const PByteArray& other) const
{
    if (size() != other.size())
        return false;
    // Empty arrays are equal whether or not they have a block, and memcmp never gets a null
    // pointer.
    return size() == 0 || std::memcmp(constData(), other.constData(), size()) == 0;
}

PMemoryRef::PMemoryRef() : d(std::make_shared<PMemoryRefPrivate>()) {}

// Both pointers name the caller's memory, which must outlive the reference.
PMemoryRef::PMemoryRef(unsigned char* data, unsigned long size) : d(std::make_shared<PMemoryRefPrivate>())
{
    d->data = data;
    d->constData = data;
    d->size = size;
}

// Only constData is set, so the const data() is the one that gives these bytes.
PMemoryRef::PMemoryRef(const unsigned char* data, unsigned long size) : d(std::make_shared<PMemoryRefPrivate>())
{
    d->constData = data;
    d->size = size;
}

unsigned char* PMemoryRef::data()
{
    return d->data;
}

const unsigned char* PMemoryRef::data() const
{
    return d->constData;
}

unsigned long PMemoryRef::size() const
{
    return d->size;
}
