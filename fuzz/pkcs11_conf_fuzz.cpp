// conf.cfg as it comes from disk: UTF-16 bytes, then the INI reader and the
// library-location entry.

#include "pkcs11_config.h"

#include "utf_conversion.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = detail::pkcs11::decode_utf16_bytes(bytes);
    std::u16string location;
    detail::pkcs11::library_location(text, location);
    std::string utf8;
    try {
        utf8 = wstringToUtf8(text);
    } catch (...) {
        return 0; // unpaired surrogates: the settings keep their defaults
    }
    try {
        detail::pkcs11::IniReader ini;
        ini.parse(utf8);
        // Names and values come out trimmed.
        auto trimmed = [](const std::string& t) {
            static const std::string blanks = " \t\n\r\f\v";
            return t.empty() || (blanks.find(t.front()) == std::string::npos && blanks.find(t.back()) == std::string::npos);
        };
        for (const auto& section : ini.sections())
            for (const auto& field : section.second)
                if (!trimmed(field.first) || !trimmed(field.second))
                    __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
