#ifndef SIGVAULT_PKCS11_INFO_H
#define SIGVAULT_PKCS11_INFO_H

#include <string>

namespace detail {
namespace pkcs11 {

// JSON texts (four-blank indentation, members in the order below) describing one slot.
// {"name", "manufacturer_id", "model", "serial_number", "max_pin_len", "min_pin_len",
//  "total_public_memory", "free_public_memory", "total_private_memory", "free_private_memory"}
std::string get_token_info(const std::string& slotReference);
// {"description", "manufacturer_id"}
std::string get_slot_info(const std::string& slotReference);
// {"support_mechanisms": [{"type", "name", "flags"}, ...]}
std::string get_support_mechanisms(const std::string& slotReference);

} // namespace pkcs11
} // namespace detail

#endif
