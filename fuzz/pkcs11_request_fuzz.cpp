// The subject and extension JSON texts of a certificate request, turned into the string
// arrays of the request extension.

#include "pkcs11_token.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool jacarta = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    bool parsed = false;
    std::vector<std::string> strings = detail::pkcs11::request_strings(text, jacarta, parsed);
    if (!parsed && !strings.empty())
        __builtin_trap();
    // Every string came from the text: none is longer than it.
    for (const std::string& s : strings)
        if (s.size() > text.size() + 10)
            __builtin_trap();
    return 0;
}
