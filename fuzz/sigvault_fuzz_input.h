// Shared by the cryptography fuzz targets: the first byte picks how the rest becomes the
// host's UTF-16 text (bit 0 clear: UTF-8 bytes, set: UTF-16 little-endian units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utf_conversion.h"

// `n` bytes at `p` as the host's text, UTF-16 little-endian when `wide`, else UTF-8.
inline bool fuzzHostText(bool wide, const uint8_t* p, size_t n, std::u16string& text)
{
    if (wide) {
        text.assign(n / 2, u'\0');
        for (size_t i = 0; i < n / 2; ++i)
            text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        return true;
    }
    try {
        text = utf8ToWstring(reinterpret_cast<const char*>(p), n);
    } catch (...) {
        return false;
    }
    return true;
}

inline bool fuzzHostText(const uint8_t* data, size_t size, std::u16string& text)
{
    if (size == 0)
        return false;
    return fuzzHostText(data[0] & 1, data + 1, size - 1, text);
}
