// The exports of crypt32.so that the shared core serves.
#include "capi_core.h"
#include "capi_request.h"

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

BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE a, DWORD b, DWORD c, PCERT_PUBLIC_KEY_INFO d, DWORD* e)
{
    return capi_CryptExportPublicKeyInfo(a, b, c, d, e);
}

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE a, DWORD b, DWORD c, LPCSTR d, const void* e,
                                   PCRYPT_ALGORITHM_IDENTIFIER f, const void* g, BYTE* h, DWORD* i)
{
    return capi_CryptSignAndEncodeCertificate(a, b, c, d, e, f, g, h, i);
}

BOOL CryptEncodeObject(DWORD, LPCSTR b, const void* c, BYTE* d, DWORD* e)
{
    const int answer = capi_encode_request_structure(b, c, d, e);
    if (answer < 0)
        SetLastError(ERROR_FILE_NOT_FOUND);  // no encoder of that type, as the system answers
    return answer > 0;
}

BOOL CryptDecodeObject(DWORD, LPCSTR b, const BYTE* c, DWORD d, DWORD, void* f, DWORD* g)
{
    const int answer = capi_decode_request_structure(b, c, d, static_cast<BYTE*>(f), g);
    if (answer < 0)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return answer > 0;
}

} // extern "C"
