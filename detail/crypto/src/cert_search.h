#ifndef SIGVAULT_CERT_SEARCH_H
#define SIGVAULT_CERT_SEARCH_H

// Certificates named by serial number (spaced hexadecimal, most significant byte first)
// and issuer (X.500 text) in the user's and the machine's system stores.

#include "crypto_context.h"

#include <string>

namespace detail {
namespace crypto {

// The cells keep what they hold between calls: a provider handle released and a
// certificate freed before a new one goes in. The certificate found is the caller's.
bool find_certificate_in_stores(HCRYPTPROV& provider, PCCERT_CONTEXT& certificate, const std::u16string& serial,
                                const std::u16string& issuer, const std::u16string& providerName, int providerType,
                                std::u16string& storeName);
// The same, the provider and the certificate held by the caller's cells; CryptoException 17
// when it is not found.
void find_owned_certificate(ScopedProvider& provider, ScopedCertificate& certificate, const std::u16string& serial,
                            const std::u16string& issuer, const std::u16string& providerName, int providerType,
                            std::u16string& storeName);
bool check_certificate_readable(HCRYPTPROV provider, PCCERT_CONTEXT certificate);
bool enum_cert(const std::u16string& storeName, const std::u16string& providerName, int providerType);
bool find_certificate(const std::u16string& serial, const std::u16string& issuer, const std::u16string& providerName,
                      int providerType, std::u16string& storeName);
// The issuer certificate replaces the cell's only on success.
bool get_parental_certificate(const std::u16string& serial, const std::u16string& issuer,
                              const std::u16string& providerName, int providerType, std::u16string& storeName,
                              PCCERT_CONTEXT& issuerCertificate);
void certificate_issuer_name(CryptoContext& context, std::u16string& out, const std::u16string& certificate);
void certificate_serial_hex(CryptoContext& context, std::string& out, const std::u16string& certificate);

// A verify-only context of the provider, or CryptoException `failure`.
HCRYPTPROV open_verify_context(CryptoProxy& proxy, const std::u16string& providerName, int providerType,
                               uint8_t failure);

} // namespace crypto
} // namespace detail

#endif
