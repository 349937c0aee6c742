// Reads a fuzz input front to back in little pieces; past the end everything reads as zero,
// so every input is a complete run. The layout is simple enough to write seeds by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool atEnd() const { return pos >= size; }
    size_t remaining() const { return pos < size ? size - pos : 0; }

    uint8_t byte() { return pos < size ? data[pos++] : 0; }

    uint16_t u16()
    {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }

    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }

    uint64_t u64()
    {
        const uint64_t low = u32();
        return low | (static_cast<uint64_t>(u32()) << 32);
    }

    // A u16 length, then that many bytes (fewer when the input ends first).
    std::string text()
    {
        size_t n = u16();
        if (n > remaining())
            n = remaining();
        std::string out(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return out;
    }

    // Everything that is left.
    std::string rest()
    {
        std::string out(reinterpret_cast<const char*>(data + pos), remaining());
        pos = size;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
