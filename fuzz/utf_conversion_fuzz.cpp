// Host texts through the UTF conversions, checked against utfcpp's plain conversion:
// the same units, or the same error.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include <utf8cpp/utf8.h>

#include "utf_conversion.h"

namespace {

// Turns each conversion into one string, its result or its error message, so a single comparison
// covers success and failure alike. The input is read twice, as UTF-8 and then as UTF-16, and each
// reading goes through both converters; a difference traps. An exception of another type escapes
// and ends the run.
template <typename F>
std::string outcome(F f)
{
    try {
        return "ok:" + f();
    } catch (const utf8::exception& e) {
        return std::string("error:") + e.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto units = [](const std::u16string& w) {
        return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    };
    const std::string ours = outcome([&] { return units(utf8ToWstring(bytes)); });
    const std::string plain = outcome([&] {
        std::u16string w;
        utf8::utf8to16(bytes.begin(), bytes.end(), std::back_inserter(w));
        return units(w);
    });
    if (ours != plain)
        __builtin_trap();

    // Units are built low byte first, so bytes 41 04 give 0x0441; an odd last byte is dropped.
    std::u16string wide(size / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string oursBack = outcome([&] { return wstringToUtf8(wide); });
    const std::string plainBack = outcome([&] {
        std::string s;
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(s));
        return s;
    });
    if (oursBack != plainBack)
        __builtin_trap();
    return 0;
}
