#ifndef SIGVAULT_KEY_CONTAINERS_H
#define SIGVAULT_KEY_CONTAINERS_H

// Key containers of a provider: their public key and certificate, the search for the
// containers of a certificate's key, and installing a certificate on a container.

#include "certificate_record.h"
#include "crypto_proxy.h"
#include "provider_info.h"

#include <string>
#include <vector>

struct KeyContainerRecord {
    std::u16string container_name;
    std::string public_key = "Keyset does not exist.";
    ProviderInfo provider;
    CertificateRecord certificate;
};

KeyContainerRecord open_key_container(const ProviderInfo& provider, const std::u16string& name);
// A context on the container, 0 when it does not open.
HCRYPTPROV acquire_container(const KeyContainerRecord& record, DWORD flags);
bool container_key_matches(const KeyContainerRecord& record, PCCERT_CONTEXT cert);
std::u16string find_containers(const ProviderInfo& provider, const std::string& certificateText);
bool set_container_certificate(const KeyContainerRecord& record, const std::string& certificateText);
// With a certificate text, the certificate on the key must be that one (issuer and serial).
bool link_container_certificate(const KeyContainerRecord& record, const std::string& expectedCertificate = "");
// The install road: set (a refusal, code 39, is passed over), then link the given certificate.
bool install_certificate_to_container(const ProviderInfo& provider, const std::u16string& name,
                                      const std::string& certificateText);
std::u16string friendly_container_name(const std::u16string& name);
std::u16string containers_json(const std::vector<KeyContainerRecord>& records);

#endif
