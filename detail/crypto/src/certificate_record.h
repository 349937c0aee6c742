#ifndef SIGVAULT_CERTIFICATE_RECORD_H
#define SIGVAULT_CERTIFICATE_RECORD_H

// A certificate as the add-in reports it: its Base64 text, what is read from it and, when
// the personal store links it to a key container, that container and its provider.

#include "crypto_proxy.h"
#include "provider_info.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct CertificateRecord {
    std::string value;
    std::string serial_number;
    std::string public_key;
    std::u16string container_name;
    std::vector<std::u16string> crls;
    std::u16string signature_algorithm;
    std::u16string public_key_algorithm;
    std::u16string issuer_name;
    std::u16string subject_name;
    ProviderInfo provider;
};

CertificateRecord certificate_from_value(const std::string& value);
bool fill_certificate_record(CertificateRecord& record, const std::string& text);
CertificateRecord certificate_from_cert_info(const CERT_INFO& info);

nlohmann::ordered_json certificate_to_json(const CertificateRecord& record);
std::u16string certificate_json_text(const CertificateRecord& record);
// {"Certificates": [...]}; "null" for no records.
std::u16string certificates_json_text(const std::vector<CertificateRecord>& records);
std::u16string certificate_chain_json(const CertificateRecord& record);

// Steps of the filling, each on its own.
std::string serial_number_text(const CRYPT_INTEGER_BLOB& serial);
std::string public_key_text(const CERT_INFO& info);
std::u16string issuer_name_text(const CERT_INFO& info);
std::u16string subject_name_text(const CERT_INFO& info);
std::vector<std::u16string> crl_distribution_names(const CERT_INFO& info);
std::u16string alt_name_text(const CERT_ALT_NAME_ENTRY& entry);
std::string encoded_certificate_base64(PCCERT_CONTEXT cert);
void find_personal_store_link(CertificateRecord& record, const std::u16string& storeName);

#endif
