// CryptDecodeObject and CryptEncodeObject: one table of structure types, one coder each.
#include "capi_encode.h"

#include "capi_core.h"
#include "capi_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace capi_encode {

namespace {

// One row per structure type.
const StructCoder structCoders[] = {
    {X509_KEY_USAGE, szOID_KEY_USAGE, decodeKeyUsage, encodeKeyUsage},
    {X509_CRL_DIST_POINTS, szOID_CRL_DIST_POINTS, decodeCrlDistPoints, nullptr},
    {PKCS_UTC_TIME, szOID_RSA_signingTime, nullptr, encodeSigningTime},
    {X509_CERT, nullptr, decodeSignedContent, nullptr},
    {X509_CERT_REQUEST_TO_BE_SIGNED, nullptr, decodeRequestToBeSigned, encodeRequestToBeSigned},
    {CAPI_X509_NAME, nullptr, nullptr, encodeName},
    {X509_ANY_STRING, nullptr, nullptr, encodeNameValue},
    {X509_UNICODE_ANY_STRING, nullptr, nullptr, encodeUnicodeNameValue},
    {CAPI_X509_EXTENSIONS, szOID_CERT_EXTENSIONS, nullptr, encodeExtensions},
    {X509_CERTIFICATE_TEMPLATE, nullptr, nullptr, encodeCertificateTemplate},
    {X509_ENHANCED_KEY_USAGE, nullptr, nullptr, encodeEnhancedKeyUsage},
    {PKCS_SMIME_CAPABILITIES, nullptr, nullptr, encodeSmimeCapabilities},
    {X509_CERT_POLICIES, nullptr, nullptr, encodeCertPolicies},
    {X509_ALTERNATE_NAME, nullptr, nullptr, encodeAltName},
    {X509_INTEGER, nullptr, nullptr, encodeInteger},
    {X509_SEQUENCE_OF_ANY, nullptr, nullptr, encodeSequenceOfAny},
};

// A structure type is either a small number cast to a pointer or the address of an OID string.
// Values below 0x10000 count as numbers and must not be read through, so this test comes before
// the strcmp in coderOf.
bool isNumber(LPCSTR structType)
{
    return reinterpret_cast<uintptr_t>(structType) < 0x10000u;
}

// Finds the row by a linear search and answers null for a null or unknown type. A row can still
// lack a decoder or an encoder, so the callers test that member as well.
const StructCoder* coderOf(LPCSTR structType)
{
    if (structType == nullptr)
        return nullptr;
    for (const StructCoder& c : structCoders) {
        if (isNumber(structType) ? structType == c.number
                                 : c.oid != nullptr && std::strcmp(structType, c.oid) == 0)
            return &c;
    }
    return nullptr;
}

std::u16string wideOf(const ASN1_STRING* s)
{
    // IA5 texts: one unit a byte.
    const unsigned char* p = ASN1_STRING_get0_data(s);
    return std::u16string(p, p + ASN1_STRING_length(s));
}

// Given a null output pointer, the i2d function allocates the buffer itself, so it is released
// here with OPENSSL_free after the copy. A failed encoding comes back as an empty string, which
// putAltName treats as an error.
template <typename T>
std::string der(const T* value, int (*encode)(const T*, unsigned char**))
{
    unsigned char* out = nullptr;
    const int n = encode(value, &out);
    std::string bytes;
    if (n > 0)
        bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

// One CERT_ALT_NAME_ENTRY at `entry`.
bool putAltName(const GENERAL_NAME* name, size_t entry, DecodedLayout& out)
{
    // The value members of the entry share one union, so the offset of pwszURL serves for text
    // pointers, blobs and the other-name pointer alike.
    const size_t value = entry + offsetof(CERT_ALT_NAME_ENTRY, pwszURL);
    DWORD choice = 0;
    switch (name->type) {
    case GEN_EMAIL:
        choice = CERT_ALT_NAME_RFC822_NAME;
        out.setPointer(value, out.addWide(wideOf(name->d.rfc822Name)));
        break;
    case GEN_DNS:
        choice = CERT_ALT_NAME_DNS_NAME;
        out.setPointer(value, out.addWide(wideOf(name->d.dNSName)));
        break;
    case GEN_URI:
        choice = CERT_ALT_NAME_URL;
        out.setPointer(value, out.addWide(wideOf(name->d.uniformResourceIdentifier)));
        break;
    case GEN_DIRNAME: {
        choice = CERT_ALT_NAME_DIRECTORY_NAME;
        const std::string bytes = der<X509_NAME>(name->d.directoryName, i2d_X509_NAME);
        if (bytes.empty())
            return false;
        out.putBlob(value, bytes.data(), bytes.size());
        break;
    }
    case GEN_IPADD:
        choice = CERT_ALT_NAME_IP_ADDRESS;
        out.putBlob(value, ASN1_STRING_get0_data(name->d.iPAddress),
                    static_cast<size_t>(ASN1_STRING_length(name->d.iPAddress)));
        break;
    case GEN_RID: {
        choice = CERT_ALT_NAME_REGISTERED_ID;
        char oid[128];
        // OBJ_obj2txt with a last argument of 1 writes dotted numbers and answers the full length
        // even when it had to cut the text. An answer of 128 or more therefore means a truncated
        // OID, which is refused; 127 characters still fit with the NUL.
        const int n = OBJ_obj2txt(oid, sizeof oid, name->d.registeredID, 1);
        if (n <= 0 || n >= static_cast<int>(sizeof oid))
            return false;
        out.setPointer(value, out.addText(oid));
        break;
    }
    case GEN_OTHERNAME: {
        choice = CERT_ALT_NAME_OTHER_NAME;
        char oid[128];
        const int n = OBJ_obj2txt(oid, sizeof oid, name->d.otherName->type_id, 1);
        const std::string bytes = der<ASN1_TYPE>(name->d.otherName->value, i2d_ASN1_TYPE);
        if (n <= 0 || n >= static_cast<int>(sizeof oid) || bytes.empty())
            return false;
        const size_t other = out.reserve(sizeof(CERT_OTHER_NAME));
        out.setPointer(value, other);
        out.setPointer(other + offsetof(CERT_OTHER_NAME, pszObjId), out.addText(oid));
        out.putBlob(other + offsetof(CERT_OTHER_NAME, Value), bytes.data(), bytes.size());
        break;
    }
    default:
        // X.400 addresses and EDI party names have no member to go into.
        return false;
    }
    out.put(entry + offsetof(CERT_ALT_NAME_ENTRY, dwAltNameChoice), choice);
    return true;
}

bool putAltNames(const GENERAL_NAMES* names, size_t info, DecodedLayout& out)
{
    // An absent or empty list leaves rgAltEntry null, since the layout is filled with zeros.
    const int count = names != nullptr ? sk_GENERAL_NAME_num(names) : 0;
    out.put(info + offsetof(CERT_ALT_NAME_INFO, cAltEntry), static_cast<DWORD>(count));
    if (count == 0)
        return true;
    // The array is reserved in one piece before the entries are filled, because their texts and
    // blobs are appended behind it and would otherwise break it up.
    const size_t entries = out.reserve(sizeof(CERT_ALT_NAME_ENTRY) * static_cast<size_t>(count));
    out.setPointer(info + offsetof(CERT_ALT_NAME_INFO, rgAltEntry), entries);
    for (int i = 0; i < count; ++i)
        if (!putAltName(sk_GENERAL_NAME_value(names, i), entries + sizeof(CERT_ALT_NAME_ENTRY) * i, out))
            return false;
    return true;
}

// putBlob can fill the first two members because CRYPT_BIT_BLOB starts with the same count and
// pointer as CRYPT_DATA_BLOB; the unused-bit count is written separately.
void putBitBlob(const ASN1_BIT_STRING* bits, size_t field, DecodedLayout& out)
{
    const size_t length = static_cast<size_t>(ASN1_STRING_length(bits));
    out.putBlob(field, ASN1_STRING_get0_data(bits), length);
    // OpenSSL keeps the count of unused bits in the low three flag bits, valid when
    // ASN1_STRING_FLAG_BITS_LEFT is set. For the DER bytes 03 02 05 A0 the data is A0 and
    // cUnusedBits becomes 5.
    const DWORD unused = length != 0 && (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 ? bits->flags & 7 : 0;
    out.put(field + offsetof(CRYPT_BIT_BLOB, cUnusedBits), unused);
}

} // namespace

// Rounds the end of the buffer up to pointer alignment: with 13 bytes used and 8-byte pointers the
// new block starts at 16. The resize can move the storage, which is why callers hold offsets and
// not addresses. The zero fill makes untouched pointers null and untouched counts 0.
size_t DecodedLayout::reserve(size_t size)
{
    const size_t align = alignof(void*);
    const size_t offset = (bytes_.size() + align - 1) / align * align;
    bytes_.resize(offset + size, 0);
    return offset;
}

size_t DecodedLayout::addBytes(const void* data, size_t size)
{
    const size_t offset = reserve(size);
    // With size 0 the offset may equal the end of bytes_, where indexing is not allowed.
    if (size != 0)
        std::memcpy(&bytes_[offset], data, size);
    return offset;
}

size_t DecodedLayout::addWide(const std::u16string& text)
{
    return addBytes(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

size_t DecodedLayout::addText(const std::string& text)
{
    return addBytes(text.c_str(), text.size() + 1);
}

void DecodedLayout::putBlob(size_t field, const void* data, size_t size)
{
    put(field + offsetof(CRYPT_DATA_BLOB, cbData), static_cast<DWORD>(size));
    // An empty blob keeps a null pbData from the zero fill.
    if (size != 0)
        setPointer(field + offsetof(CRYPT_DATA_BLOB, pbData), addBytes(data, size));
}

bool DecodedLayout::answer(void* info, DWORD* infoLen) const
{
    if (infoLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const DWORD size = static_cast<DWORD>(bytes_.size());
    if (info == nullptr) {
        *infoLen = size;
        return true;
    }
    if (*infoLen < size) {
        *infoLen = size;
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    unsigned char* base = static_cast<unsigned char*>(info);
    std::memcpy(base, bytes_.data(), bytes_.size());
    // The target addresses depend on the caller's buffer, so they are worked out here. The
    // patching has to follow the copy, which would otherwise overwrite the pointers with zeros;
    // memcpy spares these writes any alignment demand on the buffer.
    for (const Pointer& p : pointers_) {
        void* target = base + p.target;
        std::memcpy(base + p.field, &target, sizeof target);
    }
    *infoLen = size;
    return true;
}

bool decodeKeyUsage(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out)
{
    const unsigned char* p = encoded;
    ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(encodedLen));
    // d2i moves p past what it parsed, so a p short of the end means bytes left over, which are
    // refused like a bad tag.
    if (bits == nullptr || p != encoded + encodedLen) {
        ASN1_BIT_STRING_free(bits);
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    putBitBlob(bits, out.reserve(sizeof(CRYPT_BIT_BLOB)), out);
    ASN1_BIT_STRING_free(bits);
    return true;
}

// Writes the BIT STRING by hand: clears the bits declared unused, drops trailing zero bytes, then
// counts the unused bits afresh. One byte A0 with cUnusedBits 0 gives 03 02 05 A0; a list with no
// bit set gives 03 01 00.
bool encodeKeyUsage(const void* info, std::string& der)
{
    const CRYPT_BIT_BLOB* blob = static_cast<const CRYPT_BIT_BLOB*>(info);
    if (blob->cUnusedBits > 7 || (blob->cbData != 0 && blob->pbData == nullptr) ||
        (blob->cbData == 0 && blob->cUnusedBits != 0)) {
        SetLastError(CRYPT_E_ASN1_BADARGS);
        return false;
    }
    // DER of a named bit list: no trailing zero bits.
    std::string bits(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    if (!bits.empty())
        bits.back() = static_cast<char>(bits.back() & (0xFF << blob->cUnusedBits));
    while (!bits.empty() && bits.back() == '\0')
        bits.pop_back();
    unsigned unused = 0;
    if (!bits.empty())
        while (((static_cast<unsigned char>(bits.back()) >> unused) & 1u) == 0)
            ++unused;
    // The length is written as one byte, which in DER holds up to 127; the unused-bit count takes
    // one of these, leaving 126 for the bits.
    if (bits.size() + 1 > 127) {
        SetLastError(CRYPT_E_ASN1_BADARGS);
        return false;
    }
    der = std::string("\x03", 1) + static_cast<char>(bits.size() + 1) + static_cast<char>(unused) + bits;
    return true;
}

bool decodeCrlDistPoints(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out)
{
    const unsigned char* p = encoded;
    CRL_DIST_POINTS* points = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(encodedLen));
    if (points == nullptr || p != encoded + encodedLen) {
        CRL_DIST_POINTS_free(points);
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    const size_t info = out.reserve(sizeof(CRL_DIST_POINTS_INFO));
    const int count = sk_DIST_POINT_num(points);
    out.put(info + offsetof(CRL_DIST_POINTS_INFO, cDistPoint), static_cast<DWORD>(count));
    bool ok = true;
    if (count > 0) {
        const size_t array = out.reserve(sizeof(CRL_DIST_POINT) * static_cast<size_t>(count));
        out.setPointer(info + offsetof(CRL_DIST_POINTS_INFO, rgDistPoint), array);
        for (int i = 0; ok && i < count; ++i) {
            const DIST_POINT* point = sk_DIST_POINT_value(points, i);
            const size_t at = array + sizeof(CRL_DIST_POINT) * static_cast<size_t>(i);
            const size_t name = at + offsetof(CRL_DIST_POINT, DistPointName);
            DWORD choice = CRL_DIST_POINT_NO_NAME;
            // Type 0 is the full name, a list of general names; the other type is a name relative
            // to the CRL issuer.
            if (point->distpoint != nullptr && point->distpoint->type == 0) {
                choice = CRL_DIST_POINT_FULL_NAME;
                ok = putAltNames(point->distpoint->name.fullname, name + offsetof(CRL_DIST_POINT_NAME, FullName), out);
            } else if (point->distpoint != nullptr) {
                choice = CRL_DIST_POINT_ISSUER_RDN_NAME;
            }
            out.put(name + offsetof(CRL_DIST_POINT_NAME, dwDistPointNameChoice), choice);
            if (point->reasons != nullptr)
                putBitBlob(point->reasons, at + offsetof(CRL_DIST_POINT, ReasonFlags), out);
            // Guarded by ok, so that a good issuer list cannot hide a full name that failed.
            if (ok && point->CRLissuer != nullptr)
                ok = putAltNames(point->CRLissuer, at + offsetof(CRL_DIST_POINT, CRLIssuer), out);
        }
    }
    CRL_DIST_POINTS_free(points);
    // putAltNames fails without setting an error, so it is set here, after the parsed points are
    // freed.
    if (!ok)
        SetLastError(CRYPT_E_BAD_ENCODE);
    return ok;
}

} // namespace capi_encode

using namespace capi_encode;

// The structure is decoded in full even for a size query, so malformed input is reported there too
// and both calls of the usual pair do the same decoding.
CAPI_CORE_API BOOL capi_CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedLen,
                                          DWORD flags, void* info, DWORD* infoLen)
{
    capi_journal("CryptDecodeObject", flags);
    const StructCoder* coder = coderOf(structType);
    if ((encoding & X509_ASN_ENCODING) == 0 || infoLen == nullptr || (flags & ~CRYPT_DECODE_NOCOPY_FLAG) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (coder == nullptr || coder->decode == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (encoded == nullptr || encodedLen == 0) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // The copy never points into the caller's bytes, so it serves the no-copy request too.
    DecodedLayout layout;
    if (!coder->decode(encoded, encodedLen, layout))
        return FALSE;
    return layout.answer(info, infoLen) ? TRUE : FALSE;
}

CAPI_CORE_API BOOL capi_CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded,
                                          DWORD* encodedLen)
{
    capi_journal("CryptEncodeObject", 0);
    const StructCoder* coder = coderOf(structType);
    if ((encoding & X509_ASN_ENCODING) == 0 || info == nullptr || encodedLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (coder == nullptr || coder->encode == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string der;
    if (!coder->encode(info, der))
        return FALSE;
    BOOL ok = TRUE;
    // A null buffer is a size query and succeeds. A short one fails with ERROR_MORE_DATA, but the
    // needed size is written in both cases: for 20 bytes of DER and a buffer of 10, *encodedLen
    // becomes 20.
    if (encoded != nullptr) {
        if (*encodedLen < der.size()) {
            SetLastError(ERROR_MORE_DATA);
            ok = FALSE;
        } else {
            std::memcpy(encoded, der.data(), der.size());
        }
    }
    *encodedLen = static_cast<DWORD>(der.size());
    return ok;
}

// Answers a pointer into the caller's own array, so there is nothing to free. The first match
// wins, entries without an OID are skipped, and null arguments end as CRYPT_E_NOT_FOUND.
CAPI_CORE_API PCERT_EXTENSION capi_CertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions)
{
    capi_journal("CertFindExtension", 0);
    for (DWORD i = 0; oid != nullptr && extensions != nullptr && i < count; ++i)
        if (extensions[i].pszObjId != nullptr && std::strcmp(extensions[i].pszObjId, oid) == 0)
            return &extensions[i];
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}
