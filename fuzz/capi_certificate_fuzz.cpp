// Certificates as the CryptoAPI stand-in parses them, and their public keys imported into
// a verify-only context: bytes from callers and from store files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "capi_core.h"

namespace {

// The lambda runs once, on the first call, so all inputs of a process share one root directory and
// one provider handle, kept until the process ends.
HCRYPTPROV verifyContext()
{
    static HCRYPTPROV prov = [] {
        char templ[] = "/tmp/capi-fuzz-XXXXXX";
        const std::string root = ::mkdtemp(templ);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the context is acquired.
        std::ofstream(root + "/providers.json") << R"({"providers": [{"name": "Fuzz", "type": 80, "version": 1280}]})";
        ::setenv("TESSARY_CAPI_ROOT", root.c_str(), 1);
        HCRYPTPROV handle = 0;
        // The result is not tested here: a zero handle makes the caller skip the key import.
        capi_CryptAcquireContextW(&handle, nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
        return handle;
    }();
    return prov;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HCRYPTPROV prov = verifyContext();
    PCCERT_CONTEXT cert = capi_CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data,
                                                            static_cast<DWORD>(size));
    if (cert == nullptr)
        return 0;
    const CERT_INFO* info = cert->pCertInfo;
    // A parsed certificate may be shorter than the input, but never longer, and its serial number
    // has at least one byte.
    if (cert->cbCertEncoded > size || info->SerialNumber.cbData == 0)
        __builtin_trap();
    capi_CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, cert->pCertInfo);
    capi_CertOIDToAlgId(info->SignatureAlgorithm.pszObjId);
    HCRYPTKEY key = 0;
    // A refused import is an accepted outcome; the key is destroyed only when one was made.
    if (prov != 0 && capi_CryptImportPublicKeyInfoEx(prov, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo,
                                                     0, 0, nullptr, &key))
        capi_CryptDestroyKey(key);
    capi_CertFreeCertificateContext(cert);
    return 0;
}
