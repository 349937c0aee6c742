// The exports of crypt32.so: the calls served so far go to the shared core, the rest
// are refused cleanly until they are built.
#include "capi_core.h"

extern "C" {

PCCERT_CONTEXT CertCreateCertificateContext(DWORD a, const BYTE* b, DWORD c)
{
    return capi_CertCreateCertificateContext(a, b, c);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT a)
{
    return capi_CertFreeCertificateContext(a);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT a)
{
    return capi_CertDuplicateCertificateContext(a);
}

DWORD CertOIDToAlgId(LPCSTR a)
{
    return capi_CertOIDToAlgId(a);
}

HCERTSTORE CertOpenStore(LPCSTR a, DWORD b, HCRYPTPROV_LEGACY c, DWORD d, const void* e)
{
    return capi_CertOpenStore(a, b, c, d, e);
}

BOOL CertCloseStore(HCERTSTORE a, DWORD b)
{
    return capi_CertCloseStore(a, b);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE a, DWORD b, DWORD c, DWORD d, const void* e, PCCERT_CONTEXT f)
{
    return capi_CertFindCertificateInStore(a, b, c, d, e, f);
}

BOOL CryptImportPublicKeyInfoEx(HCRYPTPROV a, DWORD b, PCERT_PUBLIC_KEY_INFO c, ALG_ID d, DWORD e, void* f, HCRYPTKEY* g)
{
    return capi_CryptImportPublicKeyInfoEx(a, b, c, d, e, f, g);
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT a, DWORD b, void* c, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* d, DWORD* e, BOOL* f)
{
    return capi_CryptAcquireCertificatePrivateKey(a, b, c, d, e, f);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY a, LPCWSTR b)
{
    return capi_CertOpenSystemStoreW(a, b);
}

BOOL CertCompareCertificate(DWORD a, PCERT_INFO b, PCERT_INFO c)
{
    return capi_CertCompareCertificate(a, b, c);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE a, PCCERT_CONTEXT b)
{
    return capi_CertEnumCertificatesInStore(a, b);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV a, DWORD b, PCERT_PUBLIC_KEY_INFO c, HCRYPTKEY* d)
{
    return capi_CryptImportPublicKeyInfoEx(a, b, c, 0, 0, nullptr, d);
}

// No chain is made yet, so none can be freed.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT)
{
    capi_not_implemented("CertFreeCertificateChain");
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE)
{
    capi_not_implemented("CertFreeCertificateChainEngine");
}

// A CRL time check that is not built must not read as "valid" (0).
long CertVerifyCRLTimeValidity(void*, void*)
{
    capi_not_implemented("CertVerifyCRLTimeValidity");
    return -1;
}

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
