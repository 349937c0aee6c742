// The exports of crypt32.so not built yet: each is journalled and fails with
// ERROR_CALL_NOT_IMPLEMENTED, answering 0 (FALSE or null). Kept apart from the
// declarations so that one form serves every signature.
#include <cstdint>

extern "C" {

void capi_not_implemented(const char* function);

#define CAPI_NOT_BUILT(name)                 \
    uintptr_t name(...)                       \
    {                                         \
        capi_not_implemented(#name);          \
        return 0;                             \
    }

CAPI_NOT_BUILT(CertFindExtension)
CAPI_NOT_BUILT(CertGetCertificateContextProperty)
CAPI_NOT_BUILT(CertAlgIdToOID)
CAPI_NOT_BUILT(CryptVerifyDetachedMessageSignature)
CAPI_NOT_BUILT(CryptEncryptMessage)
CAPI_NOT_BUILT(CryptDecryptMessage)
CAPI_NOT_BUILT(CertCreateCertificateChainEngine)
CAPI_NOT_BUILT(CertGetCertificateChain)
CAPI_NOT_BUILT(CertVerifyCertificateChainPolicy)
CAPI_NOT_BUILT(CertAddCertificateContextToStore)
CAPI_NOT_BUILT(CertDeleteCertificateFromStore)
CAPI_NOT_BUILT(CertGetIssuerCertificateFromStore)
CAPI_NOT_BUILT(CryptDecodeObject)
CAPI_NOT_BUILT(CryptSignMessage)
CAPI_NOT_BUILT(CryptEncodeObject)
CAPI_NOT_BUILT(CryptMsgCalculateEncodedLength)
CAPI_NOT_BUILT(CryptMsgOpenToEncode)
CAPI_NOT_BUILT(CryptMsgOpenToDecode)
CAPI_NOT_BUILT(CryptMsgClose)
CAPI_NOT_BUILT(CryptMsgUpdate)
CAPI_NOT_BUILT(CryptMsgGetParam)
CAPI_NOT_BUILT(CryptMsgControl)
CAPI_NOT_BUILT(CertAddEncodedCRLToStore)
CAPI_NOT_BUILT(CertComparePublicKeyInfo)
CAPI_NOT_BUILT(CryptExportPublicKeyInfo)
CAPI_NOT_BUILT(CertSetCertificateContextProperty)
CAPI_NOT_BUILT(CryptVerifyMessageSignature)
CAPI_NOT_BUILT(CertAddEncodedCertificateToStore)
CAPI_NOT_BUILT(CertNameToStrW)
CAPI_NOT_BUILT(CertStrToNameW)
CAPI_NOT_BUILT(CertOpenSystemStoreA)
CAPI_NOT_BUILT(CertGetNameStringW)
CAPI_NOT_BUILT(CryptFindOIDInfo)
CAPI_NOT_BUILT(CertFreeCRLContext)
CAPI_NOT_BUILT(CertFindCRLInStore)
CAPI_NOT_BUILT(CryptSignAndEncodeCertificate)
CAPI_NOT_BUILT(CertFindRDNAttr)
CAPI_NOT_BUILT(CertRDNValueToStrA)
CAPI_NOT_BUILT(CertRDNValueToStrW)
CAPI_NOT_BUILT(CryptDecodeObjectEx)

} // extern "C"
