#ifndef CAPI_CORE_H
#define CAPI_CORE_H

// The one core behind crypt32.so and advapi32.so: both export thin entries that land
// here, so handles made by one module are good in the other.

#include "wincrypt.h"

#define CAPI_CORE_API extern "C" __attribute__((visibility("default")))

CAPI_CORE_API BOOL capi_CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                                             DWORD flags);
CAPI_CORE_API BOOL capi_CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
CAPI_CORE_API BOOL capi_CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
CAPI_CORE_API BOOL capi_CryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags);
CAPI_CORE_API BOOL capi_CryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
CAPI_CORE_API BOOL capi_CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags);
CAPI_CORE_API BOOL capi_CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
CAPI_CORE_API BOOL capi_CryptDestroyHash(HCRYPTHASH hash);
CAPI_CORE_API BOOL capi_CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags,
                                       BYTE* signature, DWORD* signatureLen);
CAPI_CORE_API BOOL capi_CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen,
                                              HCRYPTKEY pubKey, LPCWSTR description, DWORD flags);
CAPI_CORE_API BOOL capi_CryptDestroyKey(HCRYPTKEY key);
CAPI_CORE_API BOOL capi_CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                                            DWORD* nameLen);
CAPI_CORE_API BOOL capi_CryptEnumProviderTypesW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType,
                                                LPWSTR name, DWORD* nameLen);
CAPI_CORE_API PCCERT_CONTEXT capi_CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD encodedLen);
CAPI_CORE_API BOOL capi_CertFreeCertificateContext(PCCERT_CONTEXT cert);
CAPI_CORE_API PCCERT_CONTEXT capi_CertDuplicateCertificateContext(PCCERT_CONTEXT cert);
CAPI_CORE_API DWORD capi_CertOIDToAlgId(LPCSTR oid);
CAPI_CORE_API HCERTSTORE capi_CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem);
CAPI_CORE_API HCERTSTORE capi_CertOpenStore(LPCSTR storeProvider, DWORD encoding, HCRYPTPROV_LEGACY prov,
                                            DWORD flags, const void* para);
CAPI_CORE_API BOOL capi_CertCloseStore(HCERTSTORE store, DWORD flags);
CAPI_CORE_API PCCERT_CONTEXT capi_CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                             DWORD findType, const void* findPara,
                                                             PCCERT_CONTEXT previous);
CAPI_CORE_API PCCERT_CONTEXT capi_CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
CAPI_CORE_API BOOL capi_CertCompareCertificate(DWORD encoding, PCERT_INFO first, PCERT_INFO second);
CAPI_CORE_API BOOL capi_CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* parameters,
                                                          HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* keySpec,
                                                          BOOL* callerFree);
CAPI_CORE_API BOOL capi_CryptImportPublicKeyInfoEx(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info,
                                                   ALG_ID algid, DWORD flags, void* auxInfo, HCRYPTKEY* key);

CAPI_CORE_API BOOL capi_CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                                         DWORD encodedLen, DWORD disposition, PCCERT_CONTEXT* added);
CAPI_CORE_API BOOL capi_CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                                 DWORD encodedLen, DWORD disposition, PCCRL_CONTEXT* added);
CAPI_CORE_API BOOL capi_CertFreeCRLContext(PCCRL_CONTEXT crl);
CAPI_CORE_API BOOL capi_CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                                       DWORD* dataLen);

CAPI_CORE_API DWORD capi_CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR text,
                                        DWORD textLen);
CAPI_CORE_API BOOL capi_CertStrToNameW(DWORD encoding, LPCWSTR x500, DWORD strType, void* reserved, BYTE* encoded,
                                       DWORD* encodedLen, LPCWSTR* error);
CAPI_CORE_API DWORD capi_CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara,
                                            LPWSTR name, DWORD nameLen);
CAPI_CORE_API PCCRYPT_OID_INFO capi_CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId);
CAPI_CORE_API BOOL capi_CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedLen,
                                          DWORD flags, void* info, DWORD* infoLen);
CAPI_CORE_API BOOL capi_CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded,
                                          DWORD* encodedLen);
CAPI_CORE_API PCERT_EXTENSION capi_CertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions);
CAPI_CORE_API BOOL capi_CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine);
CAPI_CORE_API void capi_CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);
CAPI_CORE_API BOOL capi_CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, FILETIME* time,
                                                HCERTSTORE additional, PCERT_CHAIN_PARA para, DWORD flags,
                                                void* reserved, PCCERT_CHAIN_CONTEXT* chain);
CAPI_CORE_API void capi_CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

// "function flags" to the journal, for the calls served outside the core file.
CAPI_CORE_API void capi_journal(const char* function, DWORD flags);

// A call the modules export but do not serve yet: journalled, refused with
// ERROR_CALL_NOT_IMPLEMENTED.
CAPI_CORE_API void capi_not_implemented(const char* function);

// Served to the message, property and store modules of crypt32.so.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_st EVP_MD;
// The private key of a context on a container, of the kind AT_KEYEXCHANGE or AT_SIGNATURE (any
// other: the container's first key); the caller frees it; null with the last error.
CAPI_CORE_API EVP_PKEY* capi_provider_private_key(HCRYPTPROV prov, DWORD keySpec);
// The private key linked to a store certificate, opened with the PIN of a live context on it.
CAPI_CORE_API EVP_PKEY* capi_certificate_private_key(PCCERT_CONTEXT cert);
// A store certificate's key link: container name, provider type, key kind (AT_KEYEXCHANGE or AT_SIGNATURE).
CAPI_CORE_API BOOL capi_certificate_key_link(PCCERT_CONTEXT cert, char* container, DWORD containerSize,
                                             DWORD* provType, DWORD* keySpec);
CAPI_CORE_API const EVP_MD* capi_digest_of_oid(const char* oid);
// The name of the first registered provider of a type, null when none; valid until the next call.
CAPI_CORE_API const char* capi_provider_name_of_type(DWORD type);
// The context whose certificate information this is, null when it is none of ours.
CAPI_CORE_API PCCERT_CONTEXT capi_certificate_of_info(const CERT_INFO* info);
// A store held in memory with the certificates given (those that parse).
CAPI_CORE_API HCERTSTORE capi_memory_store(DWORD count, const BYTE* const* encoded, const DWORD* lengths);
// The gost engine, for the GOST keys of certificates parsed outside the core.
CAPI_CORE_API void capi_load_gost_engine();
CAPI_CORE_API BOOL capi_CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition,
                                                         PCCERT_CONTEXT* added);

// Key sets, keys and request signing (capi_keys.cpp).
CAPI_CORE_API BOOL capi_CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                                             DWORD flags);
CAPI_CORE_API BOOL capi_CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPSTR name,
                                            DWORD* nameLen);
CAPI_CORE_API BOOL capi_CryptGenKey(HCRYPTPROV prov, ALG_ID algid, DWORD flags, HCRYPTKEY* key);
CAPI_CORE_API BOOL capi_CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
CAPI_CORE_API BOOL capi_CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
CAPI_CORE_API BOOL capi_CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
CAPI_CORE_API BOOL capi_CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding,
                                                 PCERT_PUBLIC_KEY_INFO info, DWORD* infoLen);
CAPI_CORE_API BOOL capi_CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec,
                                                      DWORD encoding, LPCSTR structType, const void* info,
                                                      PCRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm,
                                                      const void* hashAuxInfo, BYTE* encoded, DWORD* encodedLen);
CAPI_CORE_API HCERTSTORE capi_open_file_store(DWORD flags, const void* para);
CAPI_CORE_API BOOL capi_CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags,
                                                          const void* data);

#endif
