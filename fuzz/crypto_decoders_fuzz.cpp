// Certificate, Base64 and hexadecimal texts through the decoders, every output buffer
// exactly as large as the size query answers, so a write past it shows.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base64.h"
#include "encoding.h"

using namespace detail::crypto;

// Runs one input through the strict, lenient and stream Base64 decoders, then through pairs of
// calls that share cell: a first call with a null buffer leaves the needed size there, and a
// second one fills a buffer of that size. Apart from the strict Base64 round trip no result is
// compared, so the rest of the run looks for crashes and stray memory accesses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const uint32_t length = static_cast<uint32_t>(size);

    std::string strict;
    // Accepted text has to be exactly what encode would write: if "QQ" were accepted without its
    // padding, encoding the result would give "QQ==" and trap.
    if (base64::decode(bytes, strict) && base64::encode(strict) != bytes)
        __builtin_trap();
    decode_base64_lenient(bytes);

    {
        std::istringstream in(bytes);
        // Room for 0 to 63 bytes whatever the input holds: 130 bytes of text meet a buffer of 2.
        std::vector<unsigned char> out(size % 64);
        decode_base64_stream(in, out.data(), out.size());
    }
    uint32_t cell = 0;
    base64_to_binary(bytes.c_str(), length, nullptr, &cell);
    {
        std::vector<unsigned char> out(cell);
        base64_to_binary(bytes.c_str(), length, out.data(), &cell);
    }
    certificate_text_to_binary(bytes.data(), length, nullptr, &cell);
    {
        std::vector<unsigned char> out(cell);
        // data() of an empty vector need not be null, so a size of 0 passes null explicitly.
        certificate_text_to_binary(bytes.data(), length, out.empty() ? nullptr : out.data(), &cell);
    }

    std::u16string wide(size / 2, u'\0');
    // Low byte first: 41 00 becomes 0x0041. An odd last byte is left out.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const uint32_t units = static_cast<uint32_t>(wide.size());
    spaced_hex_to_binary(wide.c_str(), units, nullptr, &cell);
    {
        std::vector<unsigned char> out(cell);
        spaced_hex_to_binary(wide.c_str(), units, out.data(), &cell);
    }
    reverse_words(wide);

    binary_to_spaced_hex(data, length, nullptr, &cell);
    {
        std::vector<char16_t> out(cell);
        binary_to_spaced_hex(data, length, out.empty() ? nullptr : out.data(), &cell);
    }
    for (int form = 0; form < 3; ++form) {
        binary_to_string(data, length, form, nullptr, &cell);
        std::vector<char> out(cell);
        if (!out.empty())
            binary_to_string(data, length, form, out.data(), &cell);
    }
    return 0;
}
