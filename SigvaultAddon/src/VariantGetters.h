#ifndef SIGVAULT_VARIANT_GETTERS_H
#define SIGVAULT_VARIANT_GETTERS_H

// The only readers of host values. A type a getter does not take raises
// std::invalid_argument("Invalid variant cast type"); broken UTF raises utfcpp's errors.

#include <cstdint>
#include <string>
#include <vector>

#include "tessary/tvariant.h"

int32_t variantToInt32(const tVariant* value);
int64_t variantToInt64(const tVariant* value);
std::string variantToUtf8(const tVariant* value);
std::u16string variantToWString(const tVariant* value);
// Invalid sequences are skipped instead of raising.
std::u16string variantToWStringLenient(const tVariant* value);
std::vector<uint8_t> variantToBytes(const tVariant* value);
bool variantToBool(const tVariant* value);

[[noreturn]] void throwInvalidVariant();

#endif
