// Shared by the cryptography fuzz targets: the first byte picks how the rest becomes the
// host's UTF-16 text (bit 0 clear: UTF-8 bytes, set: UTF-16 little-endian units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utf_conversion.h"

inline bool fuzzHostText(const uint8_t* data, size_t size, std::u16string& text)
{
    if (size == 0)
        return false;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    if (data[0] & 1) {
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
