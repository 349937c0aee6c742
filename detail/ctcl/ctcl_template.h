#ifndef CTCL_TEMPLATE_H
#define CTCL_TEMPLATE_H

// The certificate-request template: one "Key:{value}" section per line.

#include "ctcl.h"

#include <cstdint>
#include <vector>

struct CtclPair {
    BSTR oid = nullptr;
    BSTR value = nullptr;
};

struct CtclAltName {
    uint32_t kind = 0;
    BSTR oid = nullptr;
    BSTR value = nullptr;
};

struct CtclTemplate {
    std::vector<CtclPair> subject;          // CertAttrs
    std::vector<BSTR> enhancedKeyUsage;     // CertEnhKeyUsage
    std::vector<CtclPair> policies;         // CertPolicies: policy OID, CPS address
    uint32_t keyUsage = 0;                  // dwKeyUsage
    BSTR notBefore = nullptr;               // NotBefore, DD.MM.YYYY HH:MM:SS local time
    BSTR notAfter = nullptr;                // NotAfter
    std::vector<BSTR> applicationPolicies;  // AppCertPolicies
    BSTR signTool = nullptr;                // SignTool
    std::vector<CtclAltName> altNames;      // CertAltNames
    BSTR templateOid = nullptr;             // CertTemplate
    uint32_t identKind = 0;                 // IdentKind
};

// 0, or 1, 2, 3, 28; after a failure the record holds nothing.
int32_t ctclParseTemplate(CtclTemplate& record, const WCHAR* text);
int32_t ctclFreeTemplate(CtclTemplate& record);

#endif
