#ifndef PBARCODECHECKDIGITS_H
#define PBARCODECHECKDIGITS_H

#include <cstddef>
#include <string>

namespace player {

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// True when the bytes [from, from + count) exist and are all decimal digits.
inline bool allDecimalDigits(const std::string& text, std::size_t from, std::size_t count)
{
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!isDecimalDigit(text[i]))
            return false;
    return true;
}

// GS1 modulo-10 check digit of decimal digits: weight 3 on the rightmost digit, then 1, 3, ...
inline char mod10CheckDigit(const char* digits, std::size_t count)
{
    int sum = 0;
    int weight = 3;
    for (std::size_t i = count; i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = 4 - weight;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The same for `count` bytes that may be anything: '\0' unless they are all decimal digits.
// One pass over the bytes, the test and the sum together.
inline char mod10CheckDigitIfDigits(const char* text, std::size_t count)
{
    // Weight 3 on the rightmost digit, then 1, 3, ...: the two weights summed apart, each
    // stepping over the other's digits.
    unsigned tripled = 0, single = 0;
    unsigned notDigit = 0;
    for (std::size_t i = count; i >= 1; i -= 2) {
        const unsigned value = static_cast<unsigned char>(text[i - 1] - '0');
        notDigit |= value > 9 ? 1u : 0u;
        tripled += value;
        if (i < 2)
            break;
        const unsigned next = static_cast<unsigned char>(text[i - 2] - '0');
        notDigit |= next > 9 ? 1u : 0u;
        single += next;
    }
    if (notDigit)
        return '\0';
    const unsigned sum = 3 * tripled + single;
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

inline char mod10CheckDigit(const std::string& digits)
{
    return mod10CheckDigit(digits.data(), digits.size());
}

} // namespace player

#endif
