// Bracketed GS1 text ("(01)...(10)...") to the raw element string.
#include <cstdint>
#include <string>

#include "GS1.h"
#include "PError.h"
#include "PString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PError error;
    const std::string raw = text2gs1raw(text, &error);
    // A refused text comes back as it was; nothing of a partial raw string leaks out.
    if (error.code() == 100 && raw != text)
        __builtin_trap();
    if (error.code() == 0 && !error.message().isEmpty() && raw != text)
        __builtin_trap();
    // A converted text starts with FNC1.
    if (error.code() == 0 && error.message().isEmpty() &&
        (raw.empty() || static_cast<unsigned char>(raw[0]) != GS1_FNC1))
        __builtin_trap();
    text2gs1raw(text, nullptr);
    PError reverse;
    gs1raw2text(raw, &reverse);
    return 0;
}
