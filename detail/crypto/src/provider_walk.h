#ifndef SIGVAULT_PROVIDER_WALK_H
#define SIGVAULT_PROVIDER_WALK_H

// Walks over a provider's key containers and algorithms, one entry a call. Each thread
// keeps its own walk of each kind.

#include <cstdint>
#include <string>

namespace detail {
namespace crypto {

struct AlgorithmEntry {
    uint32_t algid = 0;
    uint32_t bitLength = 0;
    std::string name;
    int classCode = 0;
};

// 1 signature, 3 data encryption, 4 hash, 5 key exchange, 0 any other class.
int algorithm_class_code(uint32_t algid);

// True with the next container name (UTF-8); false at the end, the flag set again.
bool enum_key_containers(int providerType, bool& firstCall, int flagValue, std::string& name);
// Fills the entry, or sets the flag again at the end of the list.
void get_next_algorithm(const std::u16string& providerName, int providerType, bool& firstCall, AlgorithmEntry& entry);

} // namespace crypto
} // namespace detail

#endif
