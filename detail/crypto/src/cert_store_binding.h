#ifndef SIGVAULT_CERT_STORE_BINDING_H
#define SIGVAULT_CERT_STORE_BINDING_H

#include "certificate_record.h"

#include <string>

// Puts the certificate into the current user's store, which must exist; raises PError.
bool bind_cert_to_store(const std::string& certificate, const std::u16string& storeName);
// Whether the store holds a certificate of the same issuer and serial number; a missing
// store is made (and holds nothing).
bool cert_contained_in_store(const CertificateRecord& record, const std::u16string& storeName);

#endif
