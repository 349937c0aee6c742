// The exports of crypt32.so not built yet, in the form of capi_not_built.h.
#include "capi_not_built.h"

// No name listed here has a body in crypt32_exports.cpp. One that gains a body there has to leave
// this list, or crypt32.so would get two definitions of one symbol.
CAPI_NOT_BUILT(CertAlgIdToOID)
CAPI_NOT_BUILT(CryptEncryptMessage)
CAPI_NOT_BUILT(CryptDecryptMessage)
CAPI_NOT_BUILT(CertVerifyCertificateChainPolicy)
CAPI_NOT_BUILT(CertDeleteCertificateFromStore)
CAPI_NOT_BUILT(CertGetIssuerCertificateFromStore)
CAPI_NOT_BUILT(CryptMsgCalculateEncodedLength)
CAPI_NOT_BUILT(CryptMsgControl)
CAPI_NOT_BUILT(CertComparePublicKeyInfo)
CAPI_NOT_BUILT(CertOpenSystemStoreA)
CAPI_NOT_BUILT(CertFindCRLInStore)
CAPI_NOT_BUILT(CertFindRDNAttr)
CAPI_NOT_BUILT(CertRDNValueToStrA)
CAPI_NOT_BUILT(CertRDNValueToStrW)
CAPI_NOT_BUILT(CryptDecodeObjectEx)
