// The exports of crypt32.so that the shared core serves.
#include "capi_core.h"

extern "C" {

// Apart from CertVerifyCRLTimeValidity, the exports here pass their arguments unchecked to a capi_
// function of the core and hand back its result. With C linkage the symbol carries no parameter
// types, so a signature that drifts from the declaration callers compile against would still link
// and misread its arguments.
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

// f is the previous match. By the CryptoAPI contract the search takes over that reference, so a
// loop passes the last result back in and frees a context itself just when it leaves early.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE a, DWORD b, DWORD c, DWORD d, const void* e, PCCERT_CONTEXT f)
{
    return capi_CertFindCertificateInStore(a, b, c, d, e, f);
}

BOOL CryptImportPublicKeyInfoEx(HCRYPTPROV a, DWORD b, PCERT_PUBLIC_KEY_INFO c, ALG_ID d, DWORD e, void* f, HCRYPTKEY* g)
{
    return capi_CryptImportPublicKeyInfoEx(a, b, c, d, e, f, g);
}

// d, e and f are outputs: the handle, its key spec and whether the caller has to release the
// handle.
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

// The short form shares the Ex path: algorithm 0, flags 0 and no auxiliary data, so the algorithm
// follows from the key information itself. A change to the Ex call therefore changes this export
// too.
BOOL CryptImportPublicKeyInfo(HCRYPTPROV a, DWORD b, PCERT_PUBLIC_KEY_INFO c, HCRYPTKEY* d)
{
    return capi_CryptImportPublicKeyInfoEx(a, b, c, 0, 0, nullptr, d);
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT a)
{
    capi_CertFreeCertificateChain(a);
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE a)
{
    capi_CertFreeCertificateChainEngine(a);
}

// A CRL time check that is not built must not read as "valid" (0).
long CertVerifyCRLTimeValidity(void*, void*)
{
    // Records the failed call under its export name; the two arguments stay unnamed because
    // nothing reads them.
    capi_not_implemented("CertVerifyCRLTimeValidity");
    // In CryptoAPI -1 means the CRL is not yet in force and 1 that it has expired, so a caller
    // that tests for 0 rejects the CRL.
    return -1;
}

// The result is a character count and not a BOOL, so a caller cannot test it for TRUE.
// CertGetNameStringW below follows the same convention.
DWORD CertNameToStrW(DWORD a, CERT_NAME_BLOB* b, DWORD c, LPWSTR d, DWORD e)
{
    return capi_CertNameToStrW(a, b, c, d, e);
}

BOOL CertStrToNameW(DWORD a, LPCWSTR b, DWORD c, void* d, BYTE* e, DWORD* f, LPCWSTR* g)
{
    return capi_CertStrToNameW(a, b, c, d, e, f, g);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT a, DWORD b, DWORD c, void* d, LPWSTR e, DWORD f)
{
    return capi_CertGetNameStringW(a, b, c, d, e, f);
}

PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD a, void* b, DWORD c)
{
    return capi_CryptFindOIDInfo(a, b, c);
}

BOOL CryptDecodeObject(DWORD a, LPCSTR b, const BYTE* c, DWORD d, DWORD e, void* f, DWORD* g)
{
    return capi_CryptDecodeObject(a, b, c, d, e, f, g);
}

BOOL CryptEncodeObject(DWORD a, LPCSTR b, const void* c, BYTE* d, DWORD* e)
{
    return capi_CryptEncodeObject(a, b, c, d, e);
}

// In CryptoAPI the result points into the array c and is not a copy, so it lives no longer than
// that array and is not freed.
PCERT_EXTENSION CertFindExtension(LPCSTR a, DWORD b, CERT_EXTENSION* c)
{
    return capi_CertFindExtension(a, b, c);
}

BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG a, HCERTCHAINENGINE* b)
{
    return capi_CertCreateCertificateChainEngine(a, b);
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE a, PCCERT_CONTEXT b, FILETIME* c, HCERTSTORE d, PCERT_CHAIN_PARA e,
                             DWORD f, void* g, PCCERT_CHAIN_CONTEXT* h)
{
    return capi_CertGetCertificateChain(a, b, c, d, e, f, g, h);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE a, DWORD b, const BYTE* c, DWORD d, DWORD e, PCCERT_CONTEXT* f)
{
    return capi_CertAddEncodedCertificateToStore(a, b, c, d, e, f);
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE a, DWORD b, const BYTE* c, DWORD d, DWORD e, PCCRL_CONTEXT* f)
{
    return capi_CertAddEncodedCRLToStore(a, b, c, d, e, f);
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT a)
{
    return capi_CertFreeCRLContext(a);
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

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT a, DWORD b, DWORD c, const void* d)
{
    return capi_CertSetCertificateContextProperty(a, b, c, d);
}

} // extern "C"
