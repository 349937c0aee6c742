// CryptFindOIDInfo over a fixed table of the algorithms, name attributes and extensions
// the stand-in knows.
#include "capi_core.h"

#include <cstring>
#include <string>

namespace {

// Fills the members in the order CRYPT_OID_INFO declares them. The first is the structure's own
// size, the braced value sets the union that is later read back as Algid, and the last pair is an
// empty ExtraInfo blob.
#define OID_ROW(oid, name, group, value) {sizeof(CRYPT_OID_INFO), oid, name, group, {value}, {0, nullptr}}

// The lookup hands out pointers into this table, so the rows stay constant and live as long as the
// library; a caller must not free or change them. A signature row carries the identifier of its
// hash: sha1RSA holds CALG_SHA1, just as the sha1 row does.
const CRYPT_OID_INFO oidInfo[] = {
    OID_ROW("1.2.643.2.2.9", u"GOST R 34.11-94", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411),
    OID_ROW("1.2.643.7.1.1.2.2", u"GOST R 34.11-2012 256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_256),
    OID_ROW("1.2.643.7.1.1.2.3", u"GOST R 34.11-2012 512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_512),
    OID_ROW("1.3.14.3.2.26", u"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("2.16.840.1.101.3.4.2.1", u"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256),
    OID_ROW("1.2.643.2.2.19", u"GOST R 34.10-2001", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410EL),
    OID_ROW("1.2.643.7.1.1.1.1", u"GOST R 34.10-2012 256", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_256),
    OID_ROW("1.2.643.7.1.1.1.2", u"GOST R 34.10-2012 512", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_512),
    OID_ROW("1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_SIGN),
    OID_ROW("1.2.643.2.2.3", u"GOST R 34.11-94 with GOST R 34.10-2001", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411),
    OID_ROW("1.2.643.7.1.1.3.2", u"GOST R 34.11-2012 with GOST R 34.10-2012 256", CRYPT_SIGN_ALG_OID_GROUP_ID,
            CALG_GR3411_2012_256),
    OID_ROW("1.2.643.7.1.1.3.3", u"GOST R 34.11-2012 with GOST R 34.10-2012 512", CRYPT_SIGN_ALG_OID_GROUP_ID,
            CALG_GR3411_2012_512),
    OID_ROW("1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256),
    OID_ROW("2.5.4.3", u"CN", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.4.6", u"C", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.4.7", u"L", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.4.8", u"S", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.4.10", u"O", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.4.11", u"OU", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("1.2.840.113549.1.9.1", u"E", CRYPT_RDN_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.15", u"Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.17", u"Subject Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.19", u"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.31", u"CRL Distribution Points", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.37", u"Enhanced Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("1.3.6.1.5.5.7.3.2", u"Client Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0),
    OID_ROW("1.3.6.1.5.5.7.3.4", u"Secure Email", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0),
};

#undef OID_ROW

} // namespace

// Scans the table from the top and answers with the first row that fits, so row order decides
// between rows that share a key. A groupId of 0 searches all the groups.
CAPI_CORE_API PCCRYPT_OID_INFO capi_CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId)
{
    // Journalled before the key is checked, so a call with a null key leaves its trace too.
    capi_journal("CryptFindOIDInfo", keyType);
    if (key == nullptr)
        return nullptr;
    for (const CRYPT_OID_INFO& row : oidInfo) {
        if (groupId != 0 && row.dwGroupId != groupId)
            continue;
        // keyType also tells what key points to: a narrow string, a UTF-16 string or an ALG_ID.
        switch (keyType) {
        case CRYPT_OID_INFO_OID_KEY:
            if (std::strcmp(static_cast<const char*>(key), row.pszOID) == 0)
                return &row;
            break;
        case CRYPT_OID_INFO_NAME_KEY:
            // The std::u16string makes this a comparison of contents, not of pointers. Case
            // counts: "SHA1" does not find the row "sha1".
            if (std::u16string(static_cast<const char16_t*>(key)) == row.pwszName)
                return &row;
            break;
        case CRYPT_OID_INFO_ALGID_KEY:
            // Name, extension and key usage rows hold 0 here, so an ALG_ID of 0 would otherwise
            // find CN. Signature rows are passed over because their value names only the hash.
            if (row.dwGroupId != CRYPT_RDN_ATTR_OID_GROUP_ID && row.dwGroupId != CRYPT_EXT_OR_ATTR_OID_GROUP_ID &&
                row.dwGroupId != CRYPT_ENHKEY_USAGE_OID_GROUP_ID && row.dwGroupId != CRYPT_SIGN_ALG_OID_GROUP_ID &&
                *static_cast<const ALG_ID*>(key) == row.Algid)
                return &row;
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
}
