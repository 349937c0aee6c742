// OLE Automation strings.
#include "oleauto.h"

#include <cstdlib>
#include <cstring>

namespace {
// A BSTR points at its first character, and its byte count sits in the four bytes just before.
// That address is also the start of the allocated block, so it serves both for reading the length
// and for freeing.
uint32_t* header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (length > (0x7FFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(OLECHAR);
    // Zeroed memory supplies the terminator, and blank text when no source is given. Three
    // two-byte characters take 4 + 6 + 2 = 12 bytes.
    auto* block = static_cast<unsigned char*>(std::calloc(1, sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    *reinterpret_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
    BSTR result = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    if (text && length)
        std::memcpy(result, text, bytes);
    return result;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(header(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *header(text) : 0; }
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
