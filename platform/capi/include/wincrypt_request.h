/*
 * Lays out the C structures, numeric constants and calls that code needs to build a certificate
 * request, create its key and manage key containers. The structures nest: a list is a count
 * followed by a pointer to its elements, and raw bytes travel in blobs. A caller fills a structure
 * and passes it with the matching structure-type constant, because the encoding call takes it as
 * an untyped pointer. The blob, algorithm and public key types used here must be declared before
 * inclusion, and the unguarded extern "C" block makes the header C++ only.
 */
#ifndef CAPI_STANDIN_WINCRYPT_REQUEST_H
#define CAPI_STANDIN_WINCRYPT_REQUEST_H

// Structures and calls of certificate requests, key generation and key containers.
// Included by wincrypt.h.

typedef CRYPT_ALGORITHM_IDENTIFIER* PCRYPT_ALGORITHM_IDENTIFIER;

typedef CRYPT_INTEGER_BLOB CERT_RDN_VALUE_BLOB;
typedef CRYPT_DER_BLOB* PCRYPT_DER_BLOB;

typedef struct _CERT_EXTENSIONS {
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_EXTENSIONS, *PCERT_EXTENSIONS;

// One attribute of a name. dwValueType takes a CERT_RDN_ constant and decides how the bytes in
// Value are to be read.
typedef struct _CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

typedef struct _CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

// A name has three levels: a list of RDNs, each a list of attributes. The order of rgRDN is part
// of the name, so reordering it yields a different one.
typedef struct _CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
} CERT_NAME_INFO, *PCERT_NAME_INFO;

typedef struct _CERT_NAME_VALUE {
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
} CERT_NAME_VALUE, *PCERT_NAME_VALUE;

// The part of a request that gets signed; it pairs with X509_CERT_REQUEST_TO_BE_SIGNED.
typedef struct _CERT_REQUEST_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
} CERT_REQUEST_INFO, *PCERT_REQUEST_INFO;

// ToBeSigned keeps the content in its encoded form because the signature covers those exact bytes;
// decoding and encoding them again could break verification.
typedef struct _CERT_SIGNED_CONTENT_INFO {
    CRYPT_DER_BLOB ToBeSigned;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CRYPT_BIT_BLOB Signature;
} CERT_SIGNED_CONTENT_INFO, *PCERT_SIGNED_CONTENT_INFO;

typedef struct _CERT_POLICY_QUALIFIER_INFO {
    LPSTR pszPolicyQualifierId;
    CRYPT_OBJID_BLOB Qualifier;
} CERT_POLICY_QUALIFIER_INFO, *PCERT_POLICY_QUALIFIER_INFO;

typedef struct _CERT_POLICY_INFO {
    LPSTR pszPolicyIdentifier;
    DWORD cPolicyQualifier;
    CERT_POLICY_QUALIFIER_INFO* rgPolicyQualifier;
} CERT_POLICY_INFO, *PCERT_POLICY_INFO;

typedef struct _CERT_POLICIES_INFO {
    DWORD cPolicyInfo;
    CERT_POLICY_INFO* rgPolicyInfo;
} CERT_POLICIES_INFO, *PCERT_POLICIES_INFO;

typedef struct _CRYPT_SMIME_CAPABILITY {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_SMIME_CAPABILITY, *PCRYPT_SMIME_CAPABILITY;

typedef struct _CRYPT_SMIME_CAPABILITIES {
    DWORD cCapability;
    PCRYPT_SMIME_CAPABILITY rgCapability;
} CRYPT_SMIME_CAPABILITIES, *PCRYPT_SMIME_CAPABILITIES;

// dwMinorVersion counts only when fMinorVersion is nonzero, which keeps an absent minor version
// apart from version 0.
typedef struct _CERT_TEMPLATE_EXT {
    LPSTR pszObjId;
    DWORD dwMajorVersion;
    BOOL fMinorVersion;
    DWORD dwMinorVersion;
} CERT_TEMPLATE_EXT, *PCERT_TEMPLATE_EXT;

typedef struct _CRYPT_SEQUENCE_OF_ANY {
    DWORD cValue;
    PCRYPT_DER_BLOB rgValue;
} CRYPT_SEQUENCE_OF_ANY, *PCRYPT_SEQUENCE_OF_ANY;

// Structure types.
#define X509_CERT ((LPCSTR)1)
// These are small integers cast to a string pointer, so they must be compared as pointers and not
// read as text. OIDs share the same parameter type but are real strings.
#define X509_CERT_REQUEST_TO_BE_SIGNED ((LPCSTR)4)
// X509_NAME and X509_EXTENSIONS are OpenSSL's type names too: the system's names are left
// to code that includes no OpenSSL, which defines them from these.
#define CAPI_X509_EXTENSIONS ((LPCSTR)5)
#define CAPI_X509_NAME ((LPCSTR)7)
#define X509_NAME_VALUE ((LPCSTR)6)
// The same number as X509_NAME_VALUE, so a dispatch on the type cannot tell the two apart.
#define X509_ANY_STRING X509_NAME_VALUE
#define X509_ALTERNATE_NAME ((LPCSTR)12)
#define X509_KEY_USAGE ((LPCSTR)14)
#define X509_CERT_POLICIES ((LPCSTR)16)
#define PKCS_UTC_TIME ((LPCSTR)17)
#define X509_UNICODE_ANY_STRING ((LPCSTR)24)
#define X509_INTEGER ((LPCSTR)27)
#define X509_SEQUENCE_OF_ANY ((LPCSTR)34)
#define X509_ENHANCED_KEY_USAGE ((LPCSTR)36)
#define PKCS_SMIME_CAPABILITIES ((LPCSTR)42)
#define X509_CERTIFICATE_TEMPLATE ((LPCSTR)64)
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_CERT_EXTENSIONS "1.3.6.1.4.1.311.2.1.14"

// Name value types.
#define CERT_RDN_ANY_TYPE 0u
#define CERT_RDN_NUMERIC_STRING 3u
// The API's own numbering, not ASN.1 tags: PrintableString is 4 here, while its DER tag is 19.
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_IA5_STRING 7u
#define CERT_RDN_UNICODE_STRING 12u
#define CERT_RDN_UTF8_STRING 13u
#define CERT_ALT_NAME_DIRECTORY_NAME 5u

#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define PP_CONTAINER 6u
#define PP_UNIQUE_CONTAINER 36u
#define PP_USE_HARDWARE_RNG 38u
#define PP_KEYSET_TYPE_EXTRA 137u  // the provider's key-generation mode
#define KP_ALGID 7u
#define KP_CERTIFICATE 26u
#define KP_KEY_DIGEST 107u         // a digest of the public key
#define PP_CONTAINER_KEY_DIGEST 211u
#define PP_CONTAINER_KEY_DIGEST_OLD 212u
#define CALG_DH_EL_SF 0x0000AA24u
#define CALG_DH_GR3410_12_256_SF 0x0000AA46u
#define CALG_DH_GR3410_12_512_SF 0x0000AA42u

#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_STORE_PROV_FILENAME_W ((LPCSTR)8)
#define CERT_STORE_READONLY_FLAG 0x00008000u
// This flag and the read-only one are separate bits and combine to 0xC000;
// CERT_STORE_ADD_REPLACE_EXISTING is a plain choice and must not be ORed in.
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_CLOSE_STORE_FORCE_FLAG 1u

#define NTE_EXISTS 0x8009000Fu
#define NTE_BAD_DATA 0x80090005u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_INVALID_PRINTABLE_STRING 0x80092035u
#define CRYPT_E_INVALID_NUMERIC_STRING 0x80092034u
#define CRYPT_E_INVALID_IA5_STRING 0x80092036u

extern "C" {
BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags);
BOOL CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPSTR name, DWORD* nameLen);
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algid, DWORD flags, HCRYPTKEY* key);
// The compiler cannot check info against structType, so the caller must keep them in step.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding,
                                   LPCSTR structType, const void* info, PCRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm,
                                   const void* hashAuxInfo, BYTE* encoded, DWORD* encodedLen);
}

#endif
