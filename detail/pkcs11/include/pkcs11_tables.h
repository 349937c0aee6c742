#ifndef SIGVAULT_PKCS11_TABLES_H
#define SIGVAULT_PKCS11_TABLES_H

#include <cstdint>
#include <map>
#include <string>

namespace detail {
namespace pkcs11 {

// Standard mechanism names, padded with blanks to 29 characters as stored.
const std::map<uint32_t, std::string>& mechanism_names();
// GOST vendor mechanisms and key types.
const std::map<uint32_t, std::string>& vendor_mechanism_names();
// Display names of the CK_MECHANISM_INFO flag bits.
const std::map<uint32_t, std::string>& mechanism_flag_names();

// Standard table, then vendor table, then "Unknown type".
std::string mechanism_name(uint32_t type);
// Names of the set bits joined by ",", in ascending bit order.
std::string mechanism_flags_text(uint32_t flags);

const std::map<int, std::string>& pkcs11_error_messages();
const std::map<uint8_t, std::u16string>& token_error_messages();
const std::map<uint32_t, std::u16string>& pkcs11_return_code_names();

// Built-in settings of a back end: the four members in the order
// type, pkcs11_library_path, openssl_engine_library_path, openssl_path.
struct BackendDefaults {
    const char* type;
    const char* pkcs11_library_path;
    const char* openssl_engine_library_path;
    const char* openssl_path;
};
const BackendDefaults* backend_default_settings(const std::string& name);

} // namespace pkcs11
} // namespace detail

#endif
