// The request-template reader on any text: the bytes are UTF-16 units (little-endian pairs).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ctcl_template.h"

// Parses the units as one zero-terminated template and holds the code against the record: 0
// requires a subject and a nonzero key usage, any other code an empty subject.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The extra unit stays zero and ends the text.
    std::vector<char16_t> text(size / 2 + 1, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    CtclTemplate record;
    const int32_t code = ctclParseTemplate(record, text.data());
    if (code == 0 && (record.subject.empty() || record.keyUsage == 0))
        __builtin_trap();
    if (code != 0 && !record.subject.empty())
        __builtin_trap();
    ctclFreeTemplate(record);
    return 0;
}
