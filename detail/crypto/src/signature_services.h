#ifndef SIGVAULT_SIGNATURE_SERVICES_H
#define SIGVAULT_SIGNATURE_SERVICES_H

#include <map>
#include <string>

// The add-in's OIDMap: public-key OID to hash OID, consulted before the built-in table.
using OidMap = std::map<std::u16string, std::u16string>;

std::u16string hash_data(const std::u16string& data, const std::u16string& hashOid, int providerType);
std::u16string sign_data(const std::u16string& data, const std::u16string& certificate, const std::u16string& pin,
                         bool silent, const OidMap& oidMap);
bool verify_signature(const std::u16string& data, const std::u16string& signature, const std::u16string& certificate,
                      int providerType, bool silent, const OidMap& oidMap);
bool get_sign_oid_from_cert(const std::u16string& certificate, std::u16string& oid);
bool get_public_key_algorithm_oid_from_cert(const std::u16string& certificate, std::u16string& oid);
bool verify_certificate(const std::u16string& certificate, const std::u16string& second, const OidMap& oidMap,
                        bool silent);

#endif
