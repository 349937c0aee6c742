// Arbitrary bytes through every code page: decoded, and read as wide text and encoded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "PTextCodec.h"

// Nothing is compared here: a run passes when no conversion crashes or throws, and the errors
// reported through the pointer are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int ids[] = {cpNone,       cp775,    cp866,      cp1251,     cp1257, cp1258,
                              cp20127,      cpKoi8r,  cpUtf8,     cpTcvn3Short, cpTcvn3, cpTcvn3Low,
                              cpVniShort,   cpVni,    cpVps,      cpViscii,   cpVilat, 12345};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The division drops an incomplete last unit, so with a 4-byte wchar_t 10 bytes give 2
    // characters; memcpy copes with data of any alignment.
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty())
        std::memcpy(&wide[0], data, wide.size() * sizeof(wchar_t));
    for (int id : ids) {
        PError error;
        const std::wstring decoded = decodeFromCodePage(bytes, id, &error);
        encodeToCodePage(decoded, id, &error);
        encodeToCodePage(wide, id, &error);
    }
    return 0;
}
