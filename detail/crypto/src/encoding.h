#ifndef SIGVAULT_ENCODING_H
#define SIGVAULT_ENCODING_H

// Byte <-> text helpers of the certificate, store, signature and token code. The
// functions with a size cell follow the size query: without a buffer they answer in the
// cell how much to allocate; with one they fill it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace detail {
namespace crypto {

// Exactly `digits` lower-case hexadecimal digits of `value`, most significant first; no terminator.
void write_hex_digits(unsigned value, unsigned digits, char16_t* out);

std::vector<std::u16string> split_wide(const char16_t* begin, const char16_t* end, const char16_t* delimitersBegin,
                                       const char16_t* delimitersEnd);
std::vector<std::u16string> split_wide(const std::u16string& text, const std::u16string& delimiters);

// Strict decoder: bytes written, or -1 for a broken-off group. Stops at `capacity`: a
// group that would cross it is cut there.
int decode_base64_stream(std::istream& in, unsigned char* out, std::size_t capacity);

// Reads at most `length` characters of `text` (fewer when a NUL comes first).
bool base64_to_binary(const char* text, uint32_t length, unsigned char* out, uint32_t* size);

// PEM, bare Base64 or DER in; the leading bytes of `out` are the DER certificate.
bool certificate_text_to_binary(const char* text, uint32_t length, unsigned char* out, uint32_t* size);

// Form 0 PEM certificate, 1 Base64, 2 the bytes; the size cell holds the capacity.
bool binary_to_string(const unsigned char* data, uint32_t length, int form, char* out, uint32_t* size);

bool binary_to_spaced_hex(const unsigned char* data, uint32_t length, char16_t* out, uint32_t* size);

// A piece shorter than two characters or not starting with two hexadecimal digits gives no byte.
bool spaced_hex_to_binary(const char16_t* text, uint32_t length, unsigned char* out, uint32_t* size);

std::u16string reverse_words(const std::u16string& text);

// Lenient decoder: keeps only alphabet characters and "=", never fails.
std::string decode_base64_filtered(const unsigned char* data, std::size_t length);
std::string decode_base64_lenient(const std::string& text);

} // namespace crypto
} // namespace detail

#endif
