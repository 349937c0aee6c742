#ifndef SIGVAULT_PKCS11_TOKEN_H
#define SIGVAULT_PKCS11_TOKEN_H

// Token operations: initialisation, GOST key pairs, digests and signatures on the token,
// certificates and certificate requests. Each runs its own conversation with the library.

#include <cstdint>
#include <string>
#include <vector>

namespace detail {
namespace pkcs11 {

bool init_token(const std::string& slotReference, const std::string& userPin, const std::string& label,
                const std::string& soPin);
bool create_key_pair(const std::string& slotReference, const std::string& pin, uint32_t mechanism,
                     const std::string& keyPairId);
bool delete_key_pair(const std::string& slotReference, const std::string& pin, const std::string& keyPairId);
// {"public_keys": [{"public_key_label", "key_pair_id", "key_type"}, ...]}, or "null".
std::string enum_public_keys(const std::string& slotReference, const std::string& pin);
std::string get_public_key(const std::string& slotReference, const std::string& pin, const std::string& keyPairId);

// Base64 in and out; data as the bytes given.
std::string hash(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& data);
std::string sign(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& digestBase64);
std::string sign_with_hash(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                           const std::string& data);
bool verify_sign(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& signatureBase64, const std::string& data);

// The certificate as Base64, PEM armour lines allowed.
bool import_certificate(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                        const std::string& certificate);
std::vector<std::string> list_certificates(const std::string& slotReference, const std::string& pin);

// Writes "<trimmed id>.csr" in the temporary folder and answers its path.
std::string create_csr(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                       const std::u16string& subject, const std::u16string& extensions);

// The strings handed to the request extension for a JSON value: each member's name, then
// its value when that is a string; "jacarta" subjects lose the part before the first ":".
std::vector<std::string> request_strings(const std::string& json, bool jacartaSubject, bool& parsed);

} // namespace pkcs11
} // namespace detail

#endif
