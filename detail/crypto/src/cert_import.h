#ifndef SIGVAULT_CERT_IMPORT_H
#define SIGVAULT_CERT_IMPORT_H

// Certificate and CRL files into system stores; a located certificate's public key to a file.

#include "crypto_context.h"

#include <cstdint>
#include <memory>
#include <string>

namespace detail {
namespace crypto {

// Whether certificates may be imported into the store of this name: "MY", "ADDRESSBOOK",
// "CA" or "ROOT" exactly.
bool is_import_store(const std::u16string& storeName);

// "MY", "ADDRESSBOOK", "CA" or "ROOT" exactly. False for an empty file; the added
// certificate goes into the cell (a certificate it held is freed).
bool import_certificate_to_store(const std::u16string& path, const std::u16string& providerName, int providerType,
                                 const std::u16string& storeName, PCCERT_CONTEXT& certificate);
// The file's length; its bytes in `buffer`.
std::size_t read_whole_file(const std::u16string& path, std::unique_ptr<unsigned char[]>& buffer);
// PEM, Base64 or DER in; the DER certificate in `buffer`, its length answered.
uint32_t certificate_to_der(const unsigned char* bytes, uint32_t length, std::unique_ptr<unsigned char[]>& buffer);
bool export_public_key_blob(const std::u16string& providerName, int providerType, const std::u16string& serial,
                            const std::u16string& issuer, const std::u16string& path);
// A DER CRL file into the user's store of that name, replacing one already there.
bool import_crl_to_store(const std::u16string& path, const std::u16string& storeName);

} // namespace crypto
} // namespace detail

#endif
