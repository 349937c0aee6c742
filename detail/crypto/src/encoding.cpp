#include "encoding.h"

#include <algorithm>
#include <cstring>

#include "base64.h"

namespace detail {
namespace crypto {

namespace {

const char pemBegin[] = "-----BEGIN CERTIFICATE-----";
const char pemEnd[] = "-----END CERTIFICATE-----";
const std::size_t pemBeginLength = sizeof pemBegin - 1;
const std::size_t pemEndLength = sizeof pemEnd - 1;

const char hexDigits[] = "0123456789abcdef";

// The strict decoder over any source answering the next character or -1 at its end.
template <typename Next>
int decodeStrict(Next next, unsigned char* out, std::size_t capacity)
{
    std::size_t written = 0;
    int position = 0;
    int pads = 0;  // counted over the whole text, as peers do
    bool paddedAtTwo = false;
    unsigned group = 0;
    int c = next();
    while (c == '\r' || c == '\n')
        c = next();
    for (; written < capacity; c = next()) {
        if (c == '\r' || c == '\n')
            continue;
        int digit;
        if (c < 0 || c >= 0x80)
            return position == 0 ? static_cast<int>(written) : -1;
        if (c == '=') {
            if (position == 0)
                return static_cast<int>(written);
            if (position == 1)
                return -1;
            ++pads;
            paddedAtTwo = paddedAtTwo || position == 2;
            digit = 0;
        } else {
            digit = base64::digitValue(static_cast<unsigned char>(c));
            if (digit < 0)
                return position == 0 ? static_cast<int>(written) : -1;
            if (position == 3 && paddedAtTwo)
                return -1;
        }
        group = (group << 6) | static_cast<unsigned>(digit);
        if (++position < 4)
            continue;
        const int bytes = 3 - std::min(pads, 3);
        for (int k = 0; k < bytes && written < capacity; ++k)
            out[written++] = static_cast<unsigned char>(group >> (16 - 8 * k));
        position = 0;
        group = 0;
        paddedAtTwo = false;
    }
    return static_cast<int>(written);
}

int decodeStrictRange(const char* begin, const char* end, unsigned char* out, std::size_t capacity)
{
    const char* p = begin;
    return decodeStrict(
        [&]() -> int {
            if (p == end || *p == '\0')
                return -1;
            return static_cast<unsigned char>(*p++);
        },
        out, capacity);
}

const char* findText(const char* begin, const char* end, const char* what, std::size_t whatLength)
{
    const char* at = std::search(begin, end, what, what + whatLength);
    return at == end ? nullptr : at;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'\uFF41' && c <= u'\uFF46')
        return c - u'\uFF41' + 10;
    if (c >= u'\uFF21' && c <= u'\uFF26')
        return c - u'\uFF21' + 10;
    return -1;
}

bool isClassicSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool isBase64Character(unsigned char c)
{
    return c == '=' || base64::digitValue(c) >= 0;
}

} // namespace

void write_hex_digits(unsigned value, unsigned digits, char16_t* out)
{
    for (unsigned i = 0; i < digits; ++i) {
        const unsigned shift = 4 * (digits - 1 - i);
        out[i] = static_cast<char16_t>(hexDigits[shift < 32 ? (value >> shift) & 0xF : 0]);
    }
}

std::vector<std::u16string> split_wide(const char16_t* begin, const char16_t* end, const char16_t* delimitersBegin,
                                       const char16_t* delimitersEnd)
{
    std::vector<std::u16string> pieces;
    const char16_t* start = begin;
    for (const char16_t* p = begin; p != end; ++p) {
        if (std::find(delimitersBegin, delimitersEnd, *p) == delimitersEnd)
            continue;
        if (p != start)
            pieces.emplace_back(start, p);
        start = p + 1;
    }
    if (start != end)
        pieces.emplace_back(start, end);
    return pieces;
}

std::vector<std::u16string> split_wide(const std::u16string& text, const std::u16string& delimiters)
{
    return split_wide(text.data(), text.data() + text.size(), delimiters.data(),
                      delimiters.data() + delimiters.size());
}

int decode_base64_stream(std::istream& in, unsigned char* out, std::size_t capacity)
{
    return decodeStrict(
        [&]() -> int {
            const std::istream::int_type c = in.get();
            return c == std::istream::traits_type::eof() ? -1 : static_cast<unsigned char>(c);
        },
        out, capacity);
}

bool base64_to_binary(const char* text, uint32_t length, unsigned char* out, uint32_t* size)
{
    if (!out) {
        if (size)
            *size = length / 4 * 3 + (length % 4 != 0 ? 3 : 0);
        return true;
    }
    if (!text)
        return false;
    return decodeStrictRange(text, text + length, out, length) != -1;
}

bool certificate_text_to_binary(const char* text, uint32_t length, unsigned char* out, uint32_t* size)
{
    if (!out) {
        if (size)
            *size = length;
        return true;
    }
    if (!text)
        return true;
    const char* end = text + length;
    const char* begin = findText(text, end, pemBegin, pemBeginLength);
    if (begin && findText(text, end, pemEnd, pemEndLength) && length >= pemBeginLength + pemEndLength) {
        const std::size_t capacity = length - pemBeginLength - pemEndLength;
        if (decodeStrictRange(begin + pemBeginLength, end, out, capacity) != -1)
            return true;
    }
    if (decodeStrictRange(text, end, out, length) != -1)
        return true;
    std::memcpy(out, text, length);
    return true;
}

bool binary_to_string(const unsigned char* data, uint32_t length, int form, char* out, uint32_t* size)
{
    const uint64_t b = 4 * ((static_cast<uint64_t>(length) + 2) / 3);
    if (form != 0 && form != 1 && form != 2)
        return false;
    if (!out) {
        if (!size)
            return false;
        if (form == 2)
            *size = length;
        else
            *size = static_cast<uint32_t>(b + 2 * (b / 64) + (form == 0 ? 56 : 0));
        return true;
    }
    if (!size || (length > 0 && !data))
        return false;
    if (form == 2) {
        if (*size < length)
            return false;
        if (length > 0)
            std::memcpy(out, data, length);
        *size = length;
        return true;
    }
    const std::string text = base64::encode(data, length);
    std::string written;
    if (form == 0)
        written = std::string(pemBegin) + "\r\n" + text + "\r\n" + pemEnd;
    else
        written = text;
    if (*size < written.size())
        return false;
    std::memcpy(out, written.data(), written.size());
    *size = static_cast<uint32_t>(written.size());
    return true;
}

bool binary_to_spaced_hex(const unsigned char* data, uint32_t length, char16_t* out, uint32_t* size)
{
    if (!out) {
        if (size)
            *size = 3 * length;
        return true;
    }
    if (length == 0 || !data) {
        if (size)
            *size = 0;
        return true;
    }
    char16_t* p = out;
    for (uint32_t i = 0; i < length; ++i) {
        if (i > 0)
            *p++ = u' ';
        *p++ = static_cast<char16_t>(hexDigits[data[i] >> 4]);
        *p++ = static_cast<char16_t>(hexDigits[data[i] & 0xF]);
    }
    if (size)
        *size = 3 * length - 1;
    return true;
}

bool spaced_hex_to_binary(const char16_t* text, uint32_t length, unsigned char* out, uint32_t* size)
{
    if (!out) {
        if (size)
            *size = length / 2;
        return true;
    }
    if (size)
        *size = 0;
    if (!text)
        return true;
    const char16_t* end = std::find(text, text + length, u'\0');
    const char16_t space = u' ';
    const uint32_t room = length / 2;
    uint32_t written = 0;
    for (const std::u16string& piece : split_wide(text, end, &space, &space + 1)) {
        if (written >= room)
            break;
        if (piece.size() < 2)
            continue;
        const int high = hexValue(piece[0]);
        const int low = hexValue(piece[1]);
        if (high < 0 || low < 0)
            continue;
        out[written++] = static_cast<unsigned char>((high << 4) | low);
    }
    if (size)
        *size = written;
    return true;
}

std::u16string reverse_words(const std::u16string& text)
{
    if (text.empty())
        return text;
    const std::vector<std::u16string> pieces = split_wide(text, u" \r\n\t");
    if (pieces.empty())
        return text;
    std::u16string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        out += *it;
        out += u' ';
    }
    std::size_t first = 0;
    while (first < out.size() && isClassicSpace(out[first]))
        ++first;
    std::size_t last = out.size();
    while (last > first && isClassicSpace(out[last - 1]))
        --last;
    return out.substr(first, last - first);
}

std::string decode_base64_filtered(const unsigned char* data, std::size_t length)
{
    std::string t;
    if (!data || length == 0)
        return t;
    t.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        if (isBase64Character(data[i]))
            t += static_cast<char>(data[i]);
    const std::size_t L = t.size();
    if (L == 0)
        return std::string();
    std::size_t pad1 = (L % 4 != 0 || t[L - 1] == '=') ? 1 : 0;
    std::size_t pad2 = (pad1 && (L % 4 == 3 || (L % 4 == 0 && t[L - 2] != '='))) ? 1 : 0;
    const std::size_t last = (L - pad1) / 4 * 4;
    // A lone character after the last group carries less than a byte: nothing is read past t.
    if (last + 2 > L)
        pad1 = pad2 = 0;
    if (last + 3 > L)
        pad2 = 0;
    auto value = [&](std::size_t i) -> unsigned {
        const int d = base64::digitValue(static_cast<unsigned char>(t[i]));
        return d < 0 ? 0u : static_cast<unsigned>(d);
    };
    std::string out;
    out.reserve(last / 4 * 3 + 2);
    for (std::size_t i = 0; i < last; i += 4) {
        const unsigned v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    if (pad1) {
        const unsigned v = (value(last) << 18) | (value(last + 1) << 12) | (pad2 ? value(last + 2) << 6 : 0u);
        out += static_cast<char>(v >> 16);
        if (pad2)
            out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

std::string decode_base64_lenient(const std::string& text)
{
    return decode_base64_filtered(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace crypto
} // namespace detail
