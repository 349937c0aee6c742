// Code-page conversions of the Windows base layer with exact buffers: bytes to UTF-16 and
// UTF-16 to bytes, in the ANSI code page, UTF-8 and code page 866.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const UINT pages[] = {CP_ACP, CP_UTF8, 866};
    const UINT page = pages[data[0] % 3];
    const DWORD mbFlags = (data[0] & 8) ? MB_ERR_INVALID_CHARS : 0;
    const DWORD wcFlags = (data[0] & 16) ? WC_ERR_INVALID_CHARS : 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);

    const int n = MultiByteToWideChar(page, mbFlags, text, length, nullptr, 0);
    if (n > 0) {
        std::vector<char16_t> wide(static_cast<size_t>(n));
        if (MultiByteToWideChar(page, mbFlags, text, length, wide.data(), n) != n)
            __builtin_trap();
        // Bytes that decoded without replacement in a single-byte page come back the same.
        const int m = WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, wide.data(), n, nullptr, 0, nullptr, nullptr);
        if (page != CP_UTF8 && mbFlags != 0 && m != length)
            __builtin_trap();
    }
    std::vector<char16_t> units;
    for (size_t i = 1; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    if (units.empty())
        return 0;
    BOOL used = FALSE;
    BOOL* usedCell = page == CP_UTF8 ? nullptr : &used;
    const int k = WideCharToMultiByte(page, wcFlags, units.data(), static_cast<int>(units.size()), nullptr, 0, nullptr,
                                      usedCell);
    if (k > 0) {
        std::string out(static_cast<size_t>(k), '\0');
        if (WideCharToMultiByte(page, wcFlags, units.data(), static_cast<int>(units.size()), &out[0], k, nullptr,
                                usedCell) != k)
            __builtin_trap();
    }
    return 0;
}
