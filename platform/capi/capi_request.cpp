// DER of the structures that certificate requests are built from: names, strings,
// extensions and their values, times, requests to be signed; and the readers of a signed
// request. Written by hand in DER, with OpenSSL only for OID texts.
#include "capi_request.h"

#include "capi_encode.h"
#include "capi_utf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <utf8cpp/utf8.h>

namespace capi_der {

// DER length octets. Below 0x80 the length is its own single byte; above that, the first byte is
// 0x80 plus the number of big-endian bytes that follow. 5 gives 05, and 300 gives 82 01 2C. Zero
// takes the short form, so the loop below starts with at least one byte to write.
std::string length(size_t n)
{
    if (n < 0x80)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    while (n != 0) {
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
        n >>= 8;
    }
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string tlv(unsigned char tag, const std::string& content)
{
    return std::string(1, static_cast<char>(tag)) + length(content.size()) + content;
}

// Turns a dotted OID into its complete DER element, tag and length included, so callers join the
// result without wrapping it in tlv again. Null, empty text, names such as "CN", and texts such as
// ".1", "1." or "1..2" are refused before OpenSSL sees them.
bool oid(const char* text, std::string& der)
{
    if (text == nullptr || *text == '\0')
        return false;
    // Dotted numbers only: no names, no empty arcs.
    for (const char* p = text; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p == '.' && p != text && p[1] != '.' && p[1] != '\0')))
            return false;
    ASN1_OBJECT* object = OBJ_txt2obj(text, 1);
    if (object == nullptr)
        return false;
    // The first call only measures. The second writes and moves its pointer forward, which is why
    // it gets the copy p and not the string's own address.
    const int n = i2d_ASN1_OBJECT(object, nullptr);
    bool ok = n > 0;
    if (ok) {
        der.assign(static_cast<size_t>(n), '\0');
        unsigned char* p = reinterpret_cast<unsigned char*>(&der[0]);
        ok = i2d_ASN1_OBJECT(object, &p) == n;
    }
    ASN1_OBJECT_free(object);
    return ok;
}

// Lays the value out as eight big-endian bytes, then drops leading bytes that only repeat the
// sign. 128 ends as 02 02 00 80, because without the 00 it would read as negative; -1 ends as 02
// 01 FF and 0 as 02 01 00.
std::string integer(int64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes.insert(bytes.begin(), static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
    // Minimal two's complement.
    while (bytes.size() > 1 && ((bytes[0] == 0 && (bytes[1] & 0x80) == 0) ||
                                (static_cast<unsigned char>(bytes[0]) == 0xFF && (bytes[1] & 0x80) != 0)))
        bytes.erase(0, 1);
    return tlv(0x02, bytes);
}

// The bytes are taken as they are. An empty or null blob becomes an empty string, so an optional
// part simply vanishes when it is joined to its neighbours.
std::string blob(const CRYPT_INTEGER_BLOB& b)
{
    return b.cbData == 0 || b.pbData == nullptr ? std::string()
                                                : std::string(reinterpret_cast<const char*>(b.pbData), b.cbData);
}

// Reads one element at `at` and moves `at` past it, so repeated calls walk through the siblings.
// content is the value without its header; whole, when asked for, is the size with the header.
// After a failure `at` may stand in the middle of a header, so the caller has to give up and not
// read on.
bool read(const std::string& der, size_t& at, unsigned char& tag, std::string& content, size_t* whole)
{
    const size_t start = at;
    if (at + 2 > der.size())
        return false;
    tag = static_cast<unsigned char>(der[at++]);
    // Tag numbers of 31 and above continue in further bytes; only single-byte tags are read here.
    if ((tag & 0x1F) == 0x1F)
        return false;
    size_t n = static_cast<unsigned char>(der[at++]);
    // Long form: the low seven bits count the length bytes. A count of 0 is the indefinite form,
    // which DER forbids, and more than 4 is refused. 82 01 2C gives count 2 and n = 300.
    if (n & 0x80) {
        const size_t count = n & 0x7F;
        if (count == 0 || count > 4 || at + count > der.size())
            return false;
        n = 0;
        for (size_t i = 0; i < count; ++i)
            n = (n << 8) | static_cast<unsigned char>(der[at++]);
    }
    // Compared by subtraction, as `at` never exceeds the size here, whereas at + n could wrap
    // where size_t has 32 bits.
    if (n > der.size() - at)
        return false;
    content = der.substr(at, n);
    at += n;
    if (whole != nullptr)
        *whole = at - start;
    return true;
}

} // namespace capi_der

namespace {

using namespace capi_der;

bool printable(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?", c) != nullptr;
}

bool wideToUtf8(const CRYPT_INTEGER_BLOB& value, std::string& out)
{
    // cbData counts bytes, so UTF-16 text needs an even number. "AB" is 4 bytes, or 6 when its
    // terminator is counted in; both come out as the same two letters.
    if (value.cbData % 2 != 0)
        return false;
    std::u16string wide(value.cbData / 2, u'\0');
    // Copied and not cast, because pbData need not be aligned for char16_t.
    if (value.cbData != 0)
        std::memcpy(&wide[0], value.pbData, value.cbData);
    // A terminator counted in the length is not part of the text.
    while (!wide.empty() && wide.back() == 0)
        wide.pop_back();
    return capi_utf::utf8Of(wide, out);
}

// A string value; `wide` values carry UTF-16 (the CERT_RDN_UTF8_STRING and Unicode forms).
bool stringValue(DWORD type, const CRYPT_INTEGER_BLOB& value, bool wideUtf8, DWORD& error, std::string& der)
{
    const std::string bytes = blob(value);
    switch (type) {
    case CERT_RDN_PRINTABLE_STRING:
        for (unsigned char c : bytes)
            if (!printable(c)) {
                error = CRYPT_E_INVALID_PRINTABLE_STRING;
                return false;
            }
        der = tlv(0x13, bytes);
        return true;
    case CERT_RDN_NUMERIC_STRING:
        for (unsigned char c : bytes)
            if (!((c >= '0' && c <= '9') || c == ' ')) {
                error = CRYPT_E_INVALID_NUMERIC_STRING;
                return false;
            }
        der = tlv(0x12, bytes);
        return true;
    case CERT_RDN_IA5_STRING:
        for (unsigned char c : bytes)
            if (c >= 0x80) {
                error = CRYPT_E_INVALID_IA5_STRING;
                return false;
            }
        der = tlv(0x16, bytes);
        return true;
    // The only type for which wideUtf8 matters: the text is either converted from UTF-16 or
    // checked as UTF-8 already. The other types use the blob's bytes directly.
    case CERT_RDN_UTF8_STRING: {
        std::string text;
        if (wideUtf8) {
            if (!wideToUtf8(value, text)) {
                error = CRYPT_E_BAD_ENCODE;
                return false;
            }
        } else {
            text = bytes;
            if (!utf8::is_valid(text.begin(), text.end())) {
                error = CRYPT_E_BAD_ENCODE;
                return false;
            }
        }
        der = tlv(0x0C, text);
        return true;
    }
    // String types outside the four above are refused, not passed through unchecked.
    default:
        error = CRYPT_E_BAD_ENCODE;
        return false;
    }
}

// Builds the nesting from the inside out: OID and value form a SEQUENCE, the attributes of one RDN
// a SET, and the RDNs the outer SEQUENCE. DER lengths come before contents, so each level has to
// be complete before it is wrapped. A name without RDNs is 30 00. der is assigned only at the end,
// so a failure leaves it untouched.
bool name(const CERT_NAME_INFO* info, DWORD& error, std::string& der)
{
    std::string rdns;
    for (DWORD i = 0; i < info->cRDN; ++i) {
        const CERT_RDN& rdn = info->rgRDN[i];
        std::string set;
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
            std::string o, v;
            if (!oid(attr.pszObjId, o)) {
                error = CRYPT_E_BAD_ENCODE;
                return false;
            }
            if (!stringValue(attr.dwValueType, attr.Value, true, error, v))
                return false;
            set += tlv(0x30, o + v);
        }
        rdns += tlv(0x31, set);
    }
    der = tlv(0x30, rdns);
    return true;
}

bool extensions(const CERT_EXTENSIONS* info, DWORD& error, std::string& der)
{
    std::string list;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& e = info->rgExtension[i];
        std::string o;
        if (!oid(e.pszObjId, o)) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        // The critical flag is written only when true, as DER leaves out a value equal to its
        // default, here FALSE. e.Value must already be the encoded extension; it is only wrapped
        // in an OCTET STRING.
        list += tlv(0x30, o + (e.fCritical ? std::string("\x01\x01\xFF", 3) : std::string()) +
                              tlv(0x04, blob(e.Value)));
    }
    der = tlv(0x30, list);
    return true;
}

std::string bitString(const CRYPT_BIT_BLOB& bits, bool trim)
{
    std::string bytes = bits.cbData == 0 ? std::string()
                                         : std::string(reinterpret_cast<const char*>(bits.pbData), bits.cbData);
    // The count goes in front of the bits as the first content byte and has to lie between 0 and
    // 7. The bytes 04 01 with no unused bits become 03 03 00 04 01.
    unsigned unused = bits.cUnusedBits & 7;
    if (trim) {
        // A named bit list ends at its last set bit.
        while (!bytes.empty() && bytes.back() == 0)
            bytes.pop_back();
        unused = 0;
        if (!bytes.empty()) {
            const unsigned char last = static_cast<unsigned char>(bytes.back());
            while (((last >> unused) & 1) == 0)
                ++unused;
        }
    }
    return tlv(0x03, std::string(1, static_cast<char>(unused)) + bytes);
}

// Each item from oid is already a full element, so joining them is enough for the content of the
// SEQUENCE.
bool oidList(DWORD count, LPSTR* oids, DWORD& error, std::string& der)
{
    std::string list;
    for (DWORD i = 0; i < count; ++i) {
        std::string o;
        if (!oid(oids[i], o)) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        list += o;
    }
    der = tlv(0x30, list);
    return true;
}

bool policies(const CERT_POLICIES_INFO* info, DWORD& error, std::string& der)
{
    std::string list;
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) {
        const CERT_POLICY_INFO& p = info->rgPolicyInfo[i];
        std::string o;
        if (!oid(p.pszPolicyIdentifier, o)) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        std::string qualifiers;
        for (DWORD j = 0; j < p.cPolicyQualifier; ++j) {
            std::string q;
            if (!oid(p.rgPolicyQualifier[j].pszPolicyQualifierId, q)) {
                error = CRYPT_E_BAD_ENCODE;
                return false;
            }
            // The qualifier has to come encoded from the caller, as it is placed behind its OID
            // without a header of its own.
            qualifiers += tlv(0x30, q + blob(p.rgPolicyQualifier[j].Qualifier));
        }
        // With no qualifiers the inner SEQUENCE is left out altogether, since this optional field
        // may not be present and empty.
        list += tlv(0x30, o + (p.cPolicyQualifier != 0 ? tlv(0x30, qualifiers) : std::string()));
    }
    der = tlv(0x30, list);
    return true;
}

bool altNames(const CERT_ALT_NAME_INFO* info, DWORD& error, std::string& der)
{
    std::string list;
    for (DWORD i = 0; i < info->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
        // Only directory names are encoded; one entry of another kind fails the whole list.
        if (e.dwAltNameChoice != CERT_ALT_NAME_DIRECTORY_NAME) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        // Tag A4 goes around the complete encoded name and does not replace its 30 tag, because
        // Name is a CHOICE and so can only be tagged explicitly. DirectoryName must therefore hold
        // the finished DER of a name, such as encodeName gives.
        list += tlv(0xA4, blob(e.DirectoryName));
    }
    der = tlv(0x30, list);
    return true;
}

// Builds the part of a certificate request that gets signed. The subject and the attribute values
// must already be DER, as they are copied in unchanged; the version, the key and the OIDs are
// encoded here.
bool requestToBeSigned(const CERT_REQUEST_INFO* info, DWORD& error, std::string& der)
{
    std::string key;
    if (!capi_public_key_info_der(info->SubjectPublicKeyInfo, key)) {
        error = CRYPT_E_BAD_ENCODE;
        return false;
    }
    std::string attributes;
    for (DWORD i = 0; i < info->cAttribute; ++i) {
        const CRYPT_ATTRIBUTE& a = info->rgAttribute[i];
        std::string o, values;
        if (!oid(a.pszObjId, o)) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        for (DWORD j = 0; j < a.cValue; ++j)
            values += blob(a.rgValue[j]);
        attributes += tlv(0x30, o + tlv(0x31, values));
    }
    // The [0] field is not optional in a request, so it is written even without attributes, as A0
    // 00.
    der = tlv(0x30, integer(info->dwVersion) + blob(info->Subject) + key + tlv(0xA0, attributes));
    return true;
}

} // namespace

// Sets no error code, only answers false for a bad algorithm OID; the caller picks the error.
// Empty Parameters leave just the OID in the algorithm SEQUENCE. The key bits are passed on
// untrimmed, since zero bytes at the end belong to the key.
bool capi_public_key_info_der(const CERT_PUBLIC_KEY_INFO& info, std::string& der)
{
    std::string o;
    if (!oid(info.Algorithm.pszObjId, o))
        return false;
    der = tlv(0x30, tlv(0x30, o + blob(info.Algorithm.Parameters)) + bitString(info.PublicKey, false));
    return true;
}


// ---- the coders of the dispatch table (capi_encode.cpp) ----

namespace capi_encode {

namespace {

// Answers false so that it can stand after ||: the last error is touched only when the encoder
// before it has failed.
bool failed(DWORD error)
{
    SetLastError(error);
    return false;
}

// Splits an AlgorithmIdentifier into dotted OID text and raw parameters. der must start with the
// SEQUENCE header, not with its content.
bool algorithmOf(const std::string& der, std::string& oidText, std::string& parameters)
{
    size_t at = 0;
    unsigned char tag;
    std::string seq, o;
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30)
        return false;
    size_t in = 0;
    if (!read(seq, in, tag, o, nullptr) || tag != 0x06)
        return false;
    // read has stripped the header, but d2i_ASN1_OBJECT needs the complete element, so tag and
    // length are put back.
    const std::string encoded = tlv(0x06, o);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoded.size()));
    if (object == nullptr)
        return false;
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    ASN1_OBJECT_free(object);
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A result of
    // 128 or more thus means a truncated OID and is refused.
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return false;
    oidText.assign(text, static_cast<size_t>(n));
    // Everything behind the OID, header included, or empty when nothing follows. That is the form
    // in which capi_public_key_info_der takes Parameters.
    parameters = seq.substr(in);
    return true;
}

} // namespace

// Like the other encoders below, it casts info without a check, so the caller must pass the
// structure that belongs to this encoder. On failure the specific code from the inner function
// becomes the last error.
bool encodeName(const void* info, std::string& der)
{
    DWORD error = CRYPT_E_BAD_ENCODE;
    return name(static_cast<const CERT_NAME_INFO*>(info), error, der) || failed(error);
}

// Takes the same structure as encodeUnicodeNameValue; the two differ in how a CERT_RDN_UTF8_STRING
// value is read, as UTF-8 bytes here and as UTF-16 there.
bool encodeNameValue(const void* info, std::string& der)
{
    const CERT_NAME_VALUE* v = static_cast<const CERT_NAME_VALUE*>(info);
    DWORD error = CRYPT_E_BAD_ENCODE;
    return stringValue(v->dwValueType, v->Value, false, error, der) || failed(error);
}

bool encodeUnicodeNameValue(const void* info, std::string& der)
{
    const CERT_NAME_VALUE* v = static_cast<const CERT_NAME_VALUE*>(info);
    DWORD error = CRYPT_E_BAD_ENCODE;
    return stringValue(v->dwValueType, v->Value, true, error, der) || failed(error);
}

bool encodeExtensions(const void* info, std::string& der)
{
    DWORD error = CRYPT_E_BAD_ENCODE;
    return extensions(static_cast<const CERT_EXTENSIONS*>(info), error, der) || failed(error);
}

bool encodeCertificateTemplate(const void* info, std::string& der)
{
    const CERT_TEMPLATE_EXT* t = static_cast<const CERT_TEMPLATE_EXT*>(info);
    std::string o;
    if (!oid(t->pszObjId, o))
        return failed(CRYPT_E_BAD_ENCODE);
    // The minor version is written only when its flag is set. Both numbers are unsigned and
    // widened to 64 bits first, so 0x80000000 stays positive and takes five content bytes, 00 80
    // 00 00 00.
    der = tlv(0x30, o + integer(t->dwMajorVersion) + (t->fMinorVersion ? integer(t->dwMinorVersion) : ""));
    return true;
}

bool encodeEnhancedKeyUsage(const void* info, std::string& der)
{
    const CERT_ENHKEY_USAGE* u = static_cast<const CERT_ENHKEY_USAGE*>(info);
    DWORD error = CRYPT_E_BAD_ENCODE;
    return oidList(u->cUsageIdentifier, u->rgpszUsageIdentifier, error, der) || failed(error);
}

bool encodeSmimeCapabilities(const void* info, std::string& der)
{
    const CRYPT_SMIME_CAPABILITIES* c = static_cast<const CRYPT_SMIME_CAPABILITIES*>(info);
    std::string list;
    for (DWORD i = 0; i < c->cCapability; ++i) {
        std::string o;
        if (!oid(c->rgCapability[i].pszObjId, o))
            return failed(CRYPT_E_BAD_ENCODE);
        // Parameters must be encoded already; when empty, the capability is its OID alone.
        list += tlv(0x30, o + blob(c->rgCapability[i].Parameters));
    }
    der = tlv(0x30, list);
    return true;
}

bool encodeCertPolicies(const void* info, std::string& der)
{
    DWORD error = CRYPT_E_BAD_ENCODE;
    return policies(static_cast<const CERT_POLICIES_INFO*>(info), error, der) || failed(error);
}

bool encodeAltName(const void* info, std::string& der)
{
    DWORD error = CRYPT_E_BAD_ENCODE;
    return altNames(static_cast<const CERT_ALT_NAME_INFO*>(info), error, der) || failed(error);
}

bool encodeInteger(const void* info, std::string& der)
{
    // Read as signed 32 bits, so FF FF FF FF is -1 and becomes 02 01 FF.
    der = integer(*static_cast<const int32_t*>(info));
    return true;
}

// Only adds the outer header: each value has to be a complete element, and none is checked. No
// values give 30 00.
bool encodeSequenceOfAny(const void* info, std::string& der)
{
    const CRYPT_SEQUENCE_OF_ANY* s = static_cast<const CRYPT_SEQUENCE_OF_ANY*>(info);
    std::string list;
    for (DWORD i = 0; i < s->cValue; ++i)
        list += blob(s->rgValue[i]);
    der = tlv(0x30, list);
    return true;
}

bool encodeRequestToBeSigned(const void* info, std::string& der)
{
    DWORD error = CRYPT_E_BAD_ENCODE;
    return requestToBeSigned(static_cast<const CERT_REQUEST_INFO*>(info), error, der) || failed(error);
}

// SEQUENCE { toBeSigned, AlgorithmIdentifier, BIT STRING }.
bool decodeSignedContent(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out)
{
    const std::string der(reinterpret_cast<const char*>(encoded), encodedLen);
    size_t at = 0, in = 0, tbsLength = 0, algLength = 0;
    unsigned char tag;
    std::string seq, tbs, alg, sig, oidText, parameters;
    // The tag is tested after each read, as the same variable serves every element. Comparing `at`
    // with the size refuses bytes after the outer SEQUENCE.
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30 || at != der.size() ||
        !read(seq, in, tag, tbs, &tbsLength) || tag != 0x30)
        return failed(CRYPT_E_ASN1_BADTAG);
    // Kept because algorithmOf wants the element with its header, while read returns only the
    // content.
    const size_t algStart = in;
    if (!read(seq, in, tag, alg, &algLength) || tag != 0x30 ||
        !algorithmOf(seq.substr(algStart, algLength), oidText, parameters) || !read(seq, in, tag, sig, nullptr) ||
        tag != 0x03 || sig.empty() || in != seq.size())
        return failed(CRYPT_E_ASN1_BADTAG);
    const size_t base = out.reserve(sizeof(CERT_SIGNED_CONTENT_INFO));
    // The signed part is the first element, so it starts at offset 0 of seq. It is handed out with
    // its header because the signature covers those bytes too.
    out.putBlob(base + offsetof(CERT_SIGNED_CONTENT_INFO, ToBeSigned), seq.data(), tbsLength);
    const size_t algorithm = base + offsetof(CERT_SIGNED_CONTENT_INFO, SignatureAlgorithm);
    out.setPointer(algorithm + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), out.addText(oidText));
    out.putBlob(algorithm + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), parameters.data(), parameters.size());
    const size_t signature = base + offsetof(CERT_SIGNED_CONTENT_INFO, Signature);
    // The first content byte of a BIT STRING is the number of unused bits and not data. The check
    // for an empty sig above makes sure it is there. CRYPT_BIT_BLOB starts with the same length
    // and pointer as a plain blob, so putBlob fits and the count is added separately.
    out.putBlob(signature, sig.data() + 1, sig.size() - 1);
    out.put(signature + offsetof(CRYPT_BIT_BLOB, cUnusedBits), static_cast<DWORD>(static_cast<unsigned char>(sig[0])));
    return true;
}

// CertificationRequestInfo: version, subject, key, [0] attributes.
bool decodeRequestToBeSigned(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out)
{
    const std::string der(reinterpret_cast<const char*>(encoded), encodedLen);
    size_t at = 0, in = 0, len = 0;
    unsigned char tag;
    std::string seq, version, subject, spki, attributes;
    // The version must be a single byte, which lets version[0] be taken below without further
    // decoding.
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30 || at != der.size() || !read(seq, in, tag, version, nullptr) ||
        tag != 0x02 || version.size() != 1)
        return failed(CRYPT_E_ASN1_BADTAG);
    const size_t subjectStart = in;
    if (!read(seq, in, tag, subject, &len) || tag != 0x30)
        return failed(CRYPT_E_ASN1_BADTAG);
    // The subject keeps its header, matching requestToBeSigned, which writes Subject back as it
    // stands.
    const std::string subjectDer = seq.substr(subjectStart, len);
    size_t k = 0, algLength = 0;
    std::string alg, bits, keyOid, keyParameters;
    // k walks inside the key info while `in` stays in the outer sequence. The algorithm is the
    // first element there, so its bytes start at 0.
    if (!read(seq, in, tag, spki, nullptr) || tag != 0x30 || !read(spki, k, tag, alg, &algLength) || tag != 0x30 ||
        !algorithmOf(spki.substr(0, algLength), keyOid, keyParameters) || !read(spki, k, tag, bits, nullptr) ||
        tag != 0x03 || bits.empty() || k != spki.size())
        return failed(CRYPT_E_ASN1_BADTAG);
    // The attributes are gathered here first, because the output needs their number before its
    // table can be reserved. All parsing is thus finished, and malformed input rejected, before
    // anything is put into out.
    struct Attribute {
        std::string oid;
        std::vector<std::string> values;
    };
    std::vector<Attribute> list;
    // A request that ends after the key is accepted and counts as having no attributes.
    if (in < seq.size()) {
        if (!read(seq, in, tag, attributes, nullptr) || tag != 0xA0 || in != seq.size())
            return failed(CRYPT_E_ASN1_BADTAG);
        // No step in the loop head: read moves a, and by at least two bytes each time, so the loop
        // ends.
        for (size_t a = 0; a < attributes.size();) {
            std::string one, o, set, text, none;
            size_t b = 0;
            // The attribute's OID is wrapped as an algorithm without parameters, so algorithmOf
            // can turn it into text; none only receives the empty rest.
            if (!read(attributes, a, tag, one, nullptr) || tag != 0x30 || !read(one, b, tag, o, nullptr) ||
                tag != 0x06 || !read(one, b, tag, set, nullptr) || tag != 0x31 ||
                !algorithmOf(tlv(0x30, tlv(0x06, o)), text, none))
                return failed(CRYPT_E_ASN1_BADTAG);
            Attribute attr{text, {}};
            for (size_t c = 0; c < set.size();) {
                const size_t start = c;
                size_t whole = 0;
                std::string v;
                if (!read(set, c, tag, v, &whole))
                    return failed(CRYPT_E_ASN1_BADTAG);
                // Each value is stored with its header, as the caller needs the tag to tell what
                // it is.
                attr.values.push_back(set.substr(start, whole));
            }
            list.push_back(attr);
        }
    }
    const size_t base = out.reserve(sizeof(CERT_REQUEST_INFO));
    out.put(base + offsetof(CERT_REQUEST_INFO, dwVersion), static_cast<DWORD>(static_cast<unsigned char>(version[0])));
    out.putBlob(base + offsetof(CERT_REQUEST_INFO, Subject), subjectDer.data(), subjectDer.size());
    const size_t key = base + offsetof(CERT_REQUEST_INFO, SubjectPublicKeyInfo);
    const size_t keyAlgorithm = key + offsetof(CERT_PUBLIC_KEY_INFO, Algorithm);
    out.setPointer(keyAlgorithm + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), out.addText(keyOid));
    out.putBlob(keyAlgorithm + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), keyParameters.data(),
                keyParameters.size());
    const size_t publicKey = key + offsetof(CERT_PUBLIC_KEY_INFO, PublicKey);
    out.putBlob(publicKey, bits.data() + 1, bits.size() - 1);
    out.put(publicKey + offsetof(CRYPT_BIT_BLOB, cUnusedBits), static_cast<DWORD>(static_cast<unsigned char>(bits[0])));
    out.put(base + offsetof(CERT_REQUEST_INFO, cAttribute), static_cast<DWORD>(list.size()));
    // Without attributes only the count of 0 is written, and no table is reserved.
    if (!list.empty()) {
        // The rows lie side by side, since rgAttribute is indexed as an array; the OID texts and
        // values are added outside it and reached through pointers.
        const size_t table = out.reserve(sizeof(CRYPT_ATTRIBUTE) * list.size());
        out.setPointer(base + offsetof(CERT_REQUEST_INFO, rgAttribute), table);
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t row = table + i * sizeof(CRYPT_ATTRIBUTE);
            out.setPointer(row + offsetof(CRYPT_ATTRIBUTE, pszObjId), out.addText(list[i].oid));
            out.put(row + offsetof(CRYPT_ATTRIBUTE, cValue), static_cast<DWORD>(list[i].values.size()));
            // An empty SET leaves the row with its OID and a count of 0, and there is no value
            // array to point to.
            if (list[i].values.empty())
                continue;
            // A second array for each attribute: rgValue points at these blobs, and every blob in
            // turn at its own bytes.
            const size_t blobs = out.reserve(sizeof(CRYPT_ATTR_BLOB) * list[i].values.size());
            out.setPointer(row + offsetof(CRYPT_ATTRIBUTE, rgValue), blobs);
            for (size_t j = 0; j < list[i].values.size(); ++j)
                out.putBlob(blobs + j * sizeof(CRYPT_ATTR_BLOB), list[i].values[j].data(), list[i].values[j].size());
        }
    }
    return true;
}

} // namespace capi_encode
