// The certificate text that the JaCarta library hands back: serial number and subject.

#include "pkcs11_slots.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // Neither answer can be longer than the text it comes from.
    if (detail::pkcs11::parse_serial_number(text, size).size() > size / 2)
        __builtin_trap();
    if (detail::pkcs11::parse_subject(text, size).size() > size)
        __builtin_trap();
    return 0;
}
