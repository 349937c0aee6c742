/*
 * Declares the slice of CryptoAPI that callers compile against and that the two libraries
 * implement, so both sides agree on layouts, constants and C linkage. Data travels as length and
 * pointer pairs, objects travel as opaque handles or const contexts, and failures are reported
 * through the last-error codes defined here. Structures that the prototypes need just by pointer
 * are declared first and get their members further down. Field order and widths are part of the
 * binary interface, so a change means rebuilding callers and libraries together. The request
 * structures come last, once the types above exist.
 */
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
// The handles are plain integers wide enough for a pointer. Provider, key and hash handles are one
// and the same type to the compiler, so passing a key where a hash is expected compiles without a
// warning.
typedef uintptr_t HCRYPTPROV;
typedef uintptr_t HCRYPTKEY;
typedef uintptr_t HCRYPTHASH;
typedef uintptr_t HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef uintptr_t HCRYPTPROV_LEGACY;
// Store and engine handles are void pointers, unlike the integer handles above, so converting
// between the two kinds takes a cast.
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;
typedef uint32_t ALG_ID;

// One structure under five names, which makes the blobs interchangeable to the compiler; the name
// merely tells the reader what the bytes are. Nothing in it records who owns pbData, so that
// follows from the call that filled it.
typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, CRYPT_OBJID_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB, CRYPT_HASH_BLOB;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    // Number of low bits in the last byte that are not part of the string. A string of 9 bits has
    // cbData 2 and cUnusedBits 7.
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    // The parameters stay in their encoded form, tag and length included; cbData is 0 when there
    // are none.
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

// Declared without members because CERT_INFO and the prototypes need just a pointer to it; the
// body follows after the calls.
typedef struct _CERT_EXTENSION CERT_EXTENSION;

typedef struct _CERT_INFO {
    // Counts from zero as in the certificate itself, so an X.509 v3 certificate has 2 here.
    DWORD dwVersion;
    // Least significant byte first, the reverse of DER: serial number 0x1234 is held as the bytes
    // 34 12. Code that compares it with DER content or prints it has to turn it round first.
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    // The encoded name and not text; CertNameToStrW turns such a blob into a string.
    CERT_NAME_BLOB Issuer;
    // Counts steps of 100 nanoseconds from 1601. The start of 1970 is 11644473600 seconds later,
    // or 116444736000000000 steps, the offset encodeSigningTime takes off.
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    CERT_EXTENSION* rgExtension;
} CERT_INFO, *PCERT_INFO;

// Pairs the encoded certificate with its decoded view. Both belong to the context, so pointers
// taken from pCertInfo must not be used after the context is released.
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
// Calls hand contexts out as const: callers read them, take a further reference with
// CertDuplicateCertificateContext and give each one back with CertFreeCertificateContext.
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
    // Room for 19 characters and the closing zero. The structure reaches callers as raw bytes
    // through CryptGetProvParam, 32 in all (three 4-byte fields and this array), so resizing it
    // breaks them.
    char szName[20];
} PROV_ENUMALGS;

// Certificate encodings use the low 16 bits and message encodings the high 16, so one argument can
// carry both: 0x00010001.
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
// The two silent flags share a value but go to different calls, this one to CryptAcquireContextW
// and the next to CryptAcquireCertificatePrivateKey.
#define CRYPT_SILENT 0x00000040u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u
// Passed as flags to CryptGetProvParam for the enumerating parameters: the first call restarts the
// list, later ones move on until ERROR_NO_MORE_ITEMS. The position belongs to the provider handle,
// so two loops on one handle disturb each other.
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
// Reading the value finishes the hash; by the CryptoAPI contract no more data can be added to it
// afterwards.
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u

// The top three bits of the 16-bit id give the class. Masked with 0xE000, the hash ids here yield
// 0x8000 and the signature key ids 0x2000.
#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800Cu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_GR3411 0x0000801Eu
#define CALG_GR3411_2012_256 0x00008021u
#define CALG_GR3411_2012_512 0x00008022u
#define CALG_GR3410EL 0x00002E23u
#define CALG_GR3410_12_256 0x00002E49u
#define CALG_GR3410_12_512 0x00002E3Du

// A small number dressed as a pointer. It has to be compared as a pointer value before anything
// treats the argument as a string, since reading from address 10 would crash.
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_FIND_ANY 0u

#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
// Tells the caller that its buffer is too small; the length argument then holds the size needed
// for a second call.
#define ERROR_MORE_DATA 234u
// These codes have the top bit set, so the unsigned suffix matters: they fit a DWORD, but stored
// in a signed int they turn negative.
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
// The index starts at 0 and rises by one per call until the call fails with ERROR_NO_MORE_ITEMS.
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

// ---- names, OID information, decoded structures, chains, store additions, key blobs ----

struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    // The encoded extension value, without the OCTET STRING that wraps it in the certificate.
    CRYPT_OBJID_BLOB Value;
};

typedef struct _CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

typedef struct _CERT_ID {
    // Selects the union member: 1 for IssuerSerialNumber, 2 for KeyId, 3 for HashId. The last two
    // have the same type, so the compiler does not notice when the wrong one is read.
    DWORD dwIdChoice;
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
} CERT_ID, *PCERT_ID;

#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER 2u
#define CERT_ID_SHA1_HASH 3u
#define CERT_FIND_CERT_ID 0x00100000u

// The three formats are plain numbers and the flags below sit in the high bits, so they combine by
// OR: an X.500 string in reverse order is 0x02000003. Mask the flags off before comparing the
// format.
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u
#define CRYPT_E_INVALID_X500_STRING 0x80092023u

#define CERT_NAME_EMAIL_TYPE 1u
#define CERT_NAME_RDN_TYPE 2u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_DNS_TYPE 6u
#define CERT_NAME_URL_TYPE 7u
#define CERT_NAME_UPN_TYPE 8u
#define CERT_NAME_ISSUER_FLAG 0x1u

struct _CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    // Three names for the same 32 bits; dwGroupId tells which meaning applies, such as Algid for
    // hash algorithms.
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    CRYPT_DATA_BLOB ExtraInfo;
};

// The key type decides what the void pointer given to CryptFindOIDInfo refers to: OID text, a wide
// name, one ALG_ID, or for the sign key a pair of them, hash first.
#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_OID_INFO_NAME_KEY 2u
#define CRYPT_OID_INFO_ALGID_KEY 3u
#define CRYPT_OID_INFO_SIGN_KEY 4u
#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4u
#define CRYPT_RDN_ATTR_OID_GROUP_ID 5u
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID 6u
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID 7u

// Structure types of CryptDecodeObject / CryptEncodeObject: a small number or an OID text.
#define X509_KEY_USAGE ((LPCSTR)14)
#define X509_CRL_DIST_POINTS ((LPCSTR)35)
// The OID text names the same structure as the number 14 above. Code that takes either form must
// rule out the small numbers before it compares strings.
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_CRL_DIST_POINTS "2.5.29.31"
// Lets the decoded structure point into the encoded input instead of copying, so that input has to
// outlive the result.
#define CRYPT_DECODE_NOCOPY_FLAG 0x1u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_ASN1_BADARGS 0x80093109u
#define CRYPT_E_OID_FORMAT 0x80092003u

typedef struct _CERT_OTHER_NAME {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Value;
} CERT_OTHER_NAME, *PCERT_OTHER_NAME;

typedef struct _CERT_ALT_NAME_ENTRY {
    // Says which union member is valid. Choices 4 and 6 have no member here, so an entry of those
    // kinds cannot carry its value.
    DWORD dwAltNameChoice;
    union {
        CERT_OTHER_NAME* pOtherName;
        LPWSTR pwszRfc822Name;
        LPWSTR pwszDNSName;
        CERT_NAME_BLOB DirectoryName;
        LPWSTR pwszURL;
        CRYPT_DATA_BLOB IPAddress;
        LPSTR pszRegisteredID;
    };
} CERT_ALT_NAME_ENTRY, *PCERT_ALT_NAME_ENTRY;

typedef struct _CERT_ALT_NAME_INFO {
    DWORD cAltEntry;
    PCERT_ALT_NAME_ENTRY rgAltEntry;
} CERT_ALT_NAME_INFO, *PCERT_ALT_NAME_INFO;

#define CERT_ALT_NAME_OTHER_NAME 1u
#define CERT_ALT_NAME_RFC822_NAME 2u
#define CERT_ALT_NAME_DNS_NAME 3u
#define CERT_ALT_NAME_X400_ADDRESS 4u
#define CERT_ALT_NAME_DIRECTORY_NAME 5u
#define CERT_ALT_NAME_EDI_PARTY_NAME 6u
#define CERT_ALT_NAME_URL 7u
#define CERT_ALT_NAME_IP_ADDRESS 8u
#define CERT_ALT_NAME_REGISTERED_ID 9u

typedef struct _CRL_DIST_POINT_NAME {
    // The union is meaningful just for CRL_DIST_POINT_FULL_NAME; the issuer-relative form has a
    // constant below but no member.
    DWORD dwDistPointNameChoice;
    union {
        CERT_ALT_NAME_INFO FullName;
    };
} CRL_DIST_POINT_NAME, *PCRL_DIST_POINT_NAME;

#define CRL_DIST_POINT_NO_NAME 0u
#define CRL_DIST_POINT_FULL_NAME 1u
#define CRL_DIST_POINT_ISSUER_RDN_NAME 2u

typedef struct _CRL_DIST_POINT {
    CRL_DIST_POINT_NAME DistPointName;
    CRYPT_BIT_BLOB ReasonFlags;
    CERT_ALT_NAME_INFO CRLIssuer;
} CRL_DIST_POINT, *PCRL_DIST_POINT;

typedef struct _CRL_DIST_POINTS_INFO {
    DWORD cDistPoint;
    PCRL_DIST_POINT rgDistPoint;
} CRL_DIST_POINTS_INFO, *PCRL_DIST_POINTS_INFO;

// Both fields are bit sets whose values overlap: 0x8 means a bad signature in dwErrorStatus but
// self-signed in dwInfoStatus. Test a CERT_TRUST_ constant against the field it belongs to.
typedef struct _CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    void* pRevocationInfo;
    void* pIssuanceUsage;
    void* pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    // An array of pointers, cElement long. It starts with the end certificate and climbs through
    // the issuers.
    PCERT_CHAIN_ELEMENT* rgpElement;
    void* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    // Tells whether the next field, a number of seconds, has been filled in; without it a 0 there
    // says nothing.
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};

typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, CERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

struct _CERT_CHAIN_PARA {
    // The caller sets this to the size of the structure. With the rest zeroed, the usage match is
    // USAGE_MATCH_TYPE_AND over an empty list, which asks for no particular usage.
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};

struct _CERT_CHAIN_ENGINE_CONFIG {
    DWORD cbSize;
    HCERTSTORE hRestrictedRoot;
    HCERTSTORE hRestrictedTrust;
    HCERTSTORE hRestrictedOther;
    DWORD cAdditionalStore;
    HCERTSTORE* rghAdditionalStore;
    DWORD dwFlags;
    DWORD dwUrlRetrievalTimeout;
    DWORD MaximumCachedCertificates;
    DWORD CycleDetectionModulus;
    HCERTSTORE hExclusiveRoot;
    HCERTSTORE hExclusiveTrustedPeople;
    DWORD dwExclusiveFlags;
};

#define USAGE_MATCH_TYPE_AND 0u
#define USAGE_MATCH_TYPE_OR 1u
// Engine handles 0 and 1 are fixed values and not pointers, so code that takes an engine has to
// test for them before it dereferences the handle.
#define HCCE_CURRENT_USER ((HCERTCHAINENGINE)0)
#define HCCE_LOCAL_MACHINE ((HCERTCHAINENGINE)1)
#define CERT_CHAIN_CACHE_END_CERT 0x00000001u
#define CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS 0x00000080u

#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u

struct _CRL_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    struct _CRL_INFO* pCrlInfo;
    HCERTSTORE hCertStore;
};

// The disposition settles what happens when the store already holds the item: this one fails with
// CRYPT_E_EXISTS, the next keeps the stored item, the third replaces it and the last adds a
// duplicate.
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CRYPT_E_EXISTS 0x80092005u

// Our PUBLICKEYBLOB: this header, then the DER SubjectPublicKeyInfo of the key.
typedef struct _PUBLICKEYSTRUC {
    // The fields take 1, 1, 2 and 4 bytes and leave no padding, so the DER starts at offset 8 of
    // the blob.
    BYTE bType;
    BYTE bVersion;
    uint16_t reserved;
    ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

#define PUBLICKEYBLOB 0x6u
#define CUR_BLOB_VERSION 2u
#define NTE_BAD_KEY_STATE 0x8009000Bu

#define PP_ENUMCONTAINERS 2u
// Container flags share the argument with CRYPT_FIRST and CRYPT_NEXT, so the bits must not
// collide: the first container by its full name is 0x11.
#define CRYPT_UNIQUE 0x08u
#define CRYPT_FQCN 0x10u

// Stands outside the block of prototypes above and so needs its own C linkage; without it callers
// would look for a mangled name.
extern "C" BOOL CertFreeCRLContext(PCCRL_CONTEXT crl);

// ---- certificate properties, CMS messages ----
typedef CRYPT_INTEGER_BLOB CRYPT_ATTR_BLOB, CERT_BLOB, CRL_BLOB, CRYPT_DER_BLOB;
typedef CRYPT_ATTR_BLOB* PCRYPT_ATTR_BLOB;
typedef CERT_BLOB* PCERT_BLOB;
typedef CRL_BLOB* PCRL_BLOB;

typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    // An array of cValue blobs, each holding one encoded value. The DER that encodeSigningTime
    // builds is one such value.
    PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

typedef struct _CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    HCRYPTPROV hCryptProv;
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    // With dwIdChoice left at 0 the signer is identified by issuer and serial number from
    // pCertInfo; another choice overrides that.
    CERT_ID SignerId;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    void* pvHashEncryptionAuxInfo;
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

typedef struct _CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

// CryptMsgGetParam delivers this in a caller's buffer, with the blobs pointing further into the
// same buffer. Copying the structure alone leaves those pointers tied to the old memory.
typedef struct _CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

struct _CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    // The certificates to embed in the message. The signing certificate is not added by itself; it
    // has to be listed here too.
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
};

// signerId carries just the issuer and serial number, so the callback must not rely on its other
// fields. The context it returns is released by the verifying call.
typedef PCCERT_CONTEXT (*PFN_CRYPT_GET_SIGNER_CERTIFICATE)(void* getArg, DWORD certEncodingType, PCERT_INFO signerId,
                                                            HCERTSTORE msgCertStore);

struct _CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
};

typedef struct _CRYPT_KEY_PROV_PARAM {
    // Here the pointer comes before the length, the reverse of a blob, so this part cannot be cast
    // to one.
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

typedef struct _CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_KEY_PROV_INFO_PROP_ID 2u

#define CMSG_DATA 1u
#define CMSG_SIGNED 2u
#define CMSG_ENVELOPED 3u
#define CMSG_DETACHED_FLAG 0x00000004u
#define CMSG_TYPE_PARAM 1u
#define CMSG_CONTENT_PARAM 2u
// For signers and certificates the index argument picks the item, counted from 0;
// CMSG_CERT_COUNT_PARAM gives the limit for certificates.
#define CMSG_SIGNER_INFO_PARAM 6u
#define CMSG_CERT_COUNT_PARAM 11u
#define CMSG_CERT_PARAM 12u
#define CMSG_RECIPIENT_COUNT_PARAM 17u
#define CMSG_RECIPIENT_INFO_PARAM 19u
#define CRYPT_MESSAGE_SILENT_KEYSET_FLAG 0x00000040u

#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
// The number form beside the signing-time OID; under either one the structure to encode is a
// FILETIME.
#define PKCS_UTC_TIME ((LPCSTR)17)

#define CRYPT_E_MSG_ERROR 0x80091001u
#define CRYPT_E_UNKNOWN_ALGO 0x80091002u
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_UNEXPECTED_ENCODING 0x80091005u
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_NOT_DECRYPTED 0x8009100Au
#define CRYPT_E_SIGNER_NOT_FOUND 0x8009100Eu
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_NO_SIGNER 0x8009200Eu
#define CRYPT_E_UNEXPECTED_MSG_TYPE 0x8009200Au

#include "wincrypt_request.h"

#endif
