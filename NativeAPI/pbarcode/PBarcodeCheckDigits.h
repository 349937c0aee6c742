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

inline char mod10CheckDigit(const std::string& digits)
{
    return mod10CheckDigit(digits.data(), digits.size());
}

} // namespace player

#endif
