#ifndef CAPI_STANDIN_WINCRYPT_H
#define CAPI_STANDIN_WINCRYPT_H

// Types, structures and constants of the CryptoAPI calls the add-in makes, as our
// crypt32.so and advapi32.so serve them. Integers and signatures cross these calls least
// significant byte first; hash values come back in the digest's own order.

#include "windows.h"

#include <cstdint>

typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef const BYTE* PCBYTE;
typedef uintptr_t HCRYPTPROV;
typedef uintptr_t HCRYPTKEY;
typedef uintptr_t HCRYPTHASH;
typedef uintptr_t HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef uintptr_t HCRYPTPROV_LEGACY;
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;
typedef uint32_t ALG_ID;

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, CRYPT_OBJID_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB, CRYPT_HASH_BLOB;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _CERT_EXTENSION CERT_EXTENSION;

typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    CERT_EXTENSION* rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

// Structures of calls that are exported but not served yet; their members come with them.
typedef struct _CRYPT_VERIFY_MESSAGE_PARA CRYPT_VERIFY_MESSAGE_PARA, *PCRYPT_VERIFY_MESSAGE_PARA;
typedef struct _CRYPT_SIGN_MESSAGE_PARA CRYPT_SIGN_MESSAGE_PARA, *PCRYPT_SIGN_MESSAGE_PARA;
typedef struct _CERT_CHAIN_ENGINE_CONFIG CERT_CHAIN_ENGINE_CONFIG, *PCERT_CHAIN_ENGINE_CONFIG;
typedef struct _CERT_CHAIN_PARA CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;
typedef struct _CMSG_STREAM_INFO CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;
typedef struct _CRL_CONTEXT CRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;
typedef struct _CRYPT_OID_INFO CRYPT_OID_INFO;
typedef const CRYPT_OID_INFO* PCCRYPT_OID_INFO;
typedef CERT_EXTENSION* PCERT_EXTENSION;
typedef void* HCRYPTMSG;

typedef struct _PROV_ENUMALGS {
    ALG_ID aiAlgid;
    DWORD dwBitLen;
    DWORD dwNameLen;
    char szName[20];
} PROV_ENUMALGS;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_SILENT 0x00000040u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u

#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

#define PP_ENUMALGS 1u
#define PP_NAME 4u
#define PP_VERSION 5u
#define PP_PROVTYPE 16u
#define PP_KEYEXCHANGE_PIN 32u
#define PP_SIGNATURE_PIN 33u
#define PP_LICENSE 158u

#define HP_ALGID 1u
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u

#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800Cu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_GR3411 0x0000801Eu
#define CALG_GR3411_2012_256 0x00008021u
#define CALG_GR3411_2012_512 0x00008022u
#define CALG_GR3410EL 0x00002E23u
#define CALG_GR3410_12_256 0x00002E49u
#define CALG_GR3410_12_512 0x00002E3Du

#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_FIND_ANY 0u

#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_MORE_DATA 234u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_UID 0x80090001u
#define NTE_NO_KEY 0x8009000Du
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define SCARD_W_WRONG_CHV 0x8010006Bu

extern "C" {
// advapi32
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
BOOL CryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags, BYTE* signature,
                    DWORD* signatureLen);
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen, HCRYPTKEY pubKey,
                           LPCWSTR description, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name, DWORD* nameLen);
BOOL CryptEnumProviderTypesW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                             DWORD* nameLen);
// crypt32
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD encodedLen);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert);
DWORD CertOIDToAlgId(LPCSTR oid);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem);
HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
BOOL CertCompareCertificate(DWORD encoding, PCERT_INFO first, PCERT_INFO second);
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* parameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* keySpec, BOOL* callerFree);
BOOL CryptImportPublicKeyInfoEx(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, ALG_ID algid,
                                DWORD flags, void* auxInfo, HCRYPTKEY* key);
// Exported, not served yet: they fail with ERROR_CALL_NOT_IMPLEMENTED.
PCERT_EXTENSION CertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions);
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data, DWORD* dataLen);
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, DWORD count, const BYTE** parts, DWORD* partLens, PCCERT_CONTEXT* signer);
BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine);
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, FILETIME* time, HCERTSTORE additional, PCERT_CHAIN_PARA para, DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain);
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition, PCCERT_CONTEXT* added);
BOOL CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedLen, DWORD flags, void* info, DWORD* infoLen);
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE** parts, DWORD* partLens, BYTE* blob, DWORD* blobLen);
BOOL CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded, DWORD* encodedLen);
HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD msgType, const void* encodeInfo, LPSTR innerContentOid, PCMSG_STREAM_INFO stream);
HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov, PCERT_INFO recipient, PCMSG_STREAM_INFO stream);
BOOL CryptMsgClose(HCRYPTMSG msg);
BOOL CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD dataLen, BOOL final);
BOOL CryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* dataLen);
BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCRL_CONTEXT* added);
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataLen);
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, DWORD* infoLen);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags, const void* data);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, BYTE* decoded, DWORD* decodedLen, PCCERT_CONTEXT* signer);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCERT_CONTEXT* added);
DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR text, DWORD textLen);
BOOL CertStrToNameW(DWORD encoding, LPCWSTR x500, DWORD strType, void* reserved, BYTE* encoded, DWORD* encodedLen, LPCWSTR* error);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameLen);
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, HCRYPTKEY* key);
}

#endif
