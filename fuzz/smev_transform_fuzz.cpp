// A host document through the SMEV transform. First byte, bit 0: the text form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sigvault_fuzz_input.h"
#include "smev_transform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    if (!fuzzHostText(data, size, text))
        return 0;
    try {
        detail::crypto::transformSmev(text);
    } catch (...) {
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    detail::crypto::SmevTransform::escapeText(bytes);
    return 0;
}
