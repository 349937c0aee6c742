#ifndef SIGVAULT_BASE64_H
#define SIGVAULT_BASE64_H

#include <cstddef>
#include <string>

// Standard Base64 (RFC 4648 section 4): one line, "=" padding written and required.
namespace base64 {

std::string encode(const unsigned char* data, std::size_t length);
std::string encode(const std::string& bytes);

// False for anything but canonical padded text: a length that is no multiple of 4, a
// character outside the alphabet, misplaced padding or non-zero bits under the padding.
bool decode(const char* text, std::size_t length, std::string& bytes);
bool decode(const std::string& text, std::string& bytes);

// The standard digit value of a character, -1 for "=" and every other character.
int digitValue(unsigned char c);

} // namespace base64

#endif
