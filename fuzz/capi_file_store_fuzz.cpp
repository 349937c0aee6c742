// A certificate file opened as a store (CERT_STORE_PROV_FILENAME_W), as CTCL opens the file
// it binds: DER or PEM bytes from the caller's disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "capi_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/capi-file-store-" +
               std::to_string(::getpid()) + ".cer";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::u16string wide(path.begin(), path.end());
    HCERTSTORE store = capi_CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                          CERT_STORE_READONLY_FLAG, wide.c_str());
    if (store == nullptr)
        __builtin_trap();  // an existing file always opens, certificates or not
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = capi_CertEnumCertificatesInStore(store, cert)) != nullptr)
        if (cert->cbCertEncoded == 0 || cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId == nullptr)
            __builtin_trap();
    capi_CertCloseStore(store, 0);
    return 0;
}
