/*
 * Converts bytes to padded Base64 text and back, three bytes to four digits. encode indexes the
 * alphabet table while decode goes through digitValue, so the two must stay in step; the
 * std::string overloads forward to the pointer ones.
 */
#include "base64.h"

namespace base64 {

namespace {
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int digitValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string encode(const unsigned char* data, std::size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = length - i;
    if (rest > 0) {
        // One byte left, 0x4D, gives v = 0x4D0000 and digits 19 and 16, hence "TQ=="; with two
        // bytes left the third digit is real too.
        const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encode(const std::string& bytes)
{
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool decode(const char* text, std::size_t length, std::string& bytes)
{
    // The text must not point into bytes, which is emptied before reading; after a failure it
    // holds the groups decoded so far.
    bytes.clear();
    if (length % 4 != 0)
        return false;
    bytes.reserve(length / 4 * 3);
    for (std::size_t i = 0; i < length; i += 4) {
        const bool lastGroup = i + 4 == length;
        int d[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && lastGroup && k >= 2) {
                d[k] = 0;
                ++pads;
                continue;
            }
            // "=" has no digit value, so padding in a wrong place fails here, as does a digit that
            // follows padding.
            d[k] = digitValue(c);
            if (d[k] < 0 || pads > 0)
                return false;
        }
        const unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        // "TR==" gives v = 0x4D1000, whose low 16 bits are not zero, so it is refused.
        if ((pads == 1 && (v & 0xFF)) || (pads == 2 && (v & 0xFFFF)))
            return false;
        bytes += static_cast<char>(v >> 16);
        if (pads < 2)
            bytes += static_cast<char>((v >> 8) & 0xFF);
        if (pads < 1)
            bytes += static_cast<char>(v & 0xFF);
    }
    return true;
}

bool decode(const std::string& text, std::string& bytes)
{
    return decode(text.data(), text.size(), bytes);
}

} // namespace base64
