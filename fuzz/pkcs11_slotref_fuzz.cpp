// Slot references as Tessary hands them to every token method.

#include "pkcs11_errors.h"
#include "pkcs11_slots.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reference(reinterpret_cast<const char*>(data), size);
    std::string joined;
    for (const std::string& piece : detail::pkcs11::split_string(reference, ':'))
        joined += piece + ":";
    if (joined.size() > reference.size() + 1)
        __builtin_trap();
    try {
        // No back end is initialised here, so a reference that parses ends at 10203.
        detail::pkcs11::resolve_slot(reference, "detail::pkcs11::get_slot_info", 0);
        __builtin_trap();
    } catch (const PError& e) {
        if (e.code() != 10201 && e.code() != 10202 && e.code() != 10203)
            __builtin_trap();
    }
    return 0;
}
