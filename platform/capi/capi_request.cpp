// DER of the structures that certificate requests are built from: names, strings,
// extensions and their values, times, requests to be signed; and the readers of a signed
// request. Written by hand in DER, with OpenSSL only for OID texts.
#define CAPI_WITH_OPENSSL
#include "capi_request.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <utf8cpp/utf8.h>

namespace capi_der {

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

std::string blob(const CRYPT_INTEGER_BLOB& b)
{
    return b.cbData == 0 || b.pbData == nullptr ? std::string()
                                                : std::string(reinterpret_cast<const char*>(b.pbData), b.cbData);
}

bool read(const std::string& der, size_t& at, unsigned char& tag, std::string& content, size_t* whole)
{
    const size_t start = at;
    if (at + 2 > der.size())
        return false;
    tag = static_cast<unsigned char>(der[at++]);
    if ((tag & 0x1F) == 0x1F)
        return false;
    size_t n = static_cast<unsigned char>(der[at++]);
    if (n & 0x80) {
        const size_t count = n & 0x7F;
        if (count == 0 || count > 4 || at + count > der.size())
            return false;
        n = 0;
        for (size_t i = 0; i < count; ++i)
            n = (n << 8) | static_cast<unsigned char>(der[at++]);
    }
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
    if (value.cbData % 2 != 0)
        return false;
    std::u16string wide(value.cbData / 2, u'\0');
    if (value.cbData != 0)
        std::memcpy(&wide[0], value.pbData, value.cbData);
    // A terminator counted in the length is not part of the text.
    while (!wide.empty() && wide.back() == 0)
        wide.pop_back();
    out.clear();
    try {
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        return false;
    }
    return true;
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
    default:
        error = CRYPT_E_BAD_ENCODE;
        return false;
    }
}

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
            qualifiers += tlv(0x30, q + blob(p.rgPolicyQualifier[j].Qualifier));
        }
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
        if (e.dwAltNameChoice != CERT_ALT_NAME_DIRECTORY_NAME) {
            error = CRYPT_E_BAD_ENCODE;
            return false;
        }
        list += tlv(0xA4, blob(e.DirectoryName));
    }
    der = tlv(0x30, list);
    return true;
}

// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
bool fileTime(const FILETIME* time, DWORD& error, std::string& der)
{
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(time, &t)) {
        error = CRYPT_E_BAD_ENCODE;
        return false;
    }
    char text[32];
    if (t.wYear >= 1950 && t.wYear < 2050) {
        std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02uZ", t.wYear % 100u, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
        der = tlv(0x17, text);
    } else {
        std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
        der = tlv(0x18, text);
    }
    return true;
}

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
    der = tlv(0x30, integer(info->dwVersion) + blob(info->Subject) + key + tlv(0xA0, attributes));
    return true;
}

bool is(LPCSTR type, LPCSTR constant) { return type == constant; }

bool isOid(LPCSTR type, const char* text)
{
    return reinterpret_cast<uintptr_t>(type) > 0xFFFF && std::strcmp(type, text) == 0;
}

bool answer(const std::string& bytes, BYTE* out, DWORD* outLen)
{
    if (out == nullptr) {
        *outLen = static_cast<DWORD>(bytes.size());
        return true;
    }
    if (*outLen < bytes.size()) {
        *outLen = static_cast<DWORD>(bytes.size());
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *outLen = static_cast<DWORD>(bytes.size());
    return true;
}

// Flat answers: the structure first, then the bytes its pointers lead to. Offsets inside it become pointers once it sits in the caller's buffer.
struct Fixup {
    size_t field;   // where the pointer lives
    size_t target;  // where it points
};

bool answerFlat(std::string bytes, const std::vector<Fixup>& fixups, BYTE* out, DWORD* outLen)
{
    if (out == nullptr || *outLen < bytes.size())
        return answer(bytes, out, outLen);
    for (const Fixup& f : fixups) {
        BYTE* pointer = out + f.target;
        std::memcpy(&bytes[f.field], &pointer, sizeof pointer);
    }
    return answer(bytes, out, outLen);
}

template <typename T>
size_t offsetIn(const T& base, const void* member)
{
    return static_cast<size_t>(reinterpret_cast<const char*>(member) - reinterpret_cast<const char*>(&base));
}

struct FlatBuilder {
    std::string bytes;
    std::vector<Fixup> fixups;

    size_t append(const std::string& data)
    {
        while (bytes.size() % 8 != 0)
            bytes += '\0';
        const size_t at = bytes.size();
        bytes += data;
        return at;
    }
    void pointTo(size_t field, size_t target) { fixups.push_back({field, target}); }
};

// AlgorithmIdentifier: SEQUENCE { OID, parameters? }.
bool algorithm(const std::string& der, std::string& oidText, std::string& parameters)
{
    size_t at = 0;
    unsigned char tag;
    std::string seq;
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30)
        return false;
    size_t in = 0;
    std::string o;
    if (!read(seq, in, tag, o, nullptr) || tag != 0x06)
        return false;
    const std::string encoded = tlv(0x06, o);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoded.size()));
    if (object == nullptr)
        return false;
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    ASN1_OBJECT_free(object);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return false;
    oidText.assign(text, static_cast<size_t>(n));
    parameters = seq.substr(in);
    return true;
}

bool decodeSignedContent(const std::string& der, BYTE* out, DWORD* outLen)
{
    size_t at = 0;
    unsigned char tag;
    std::string seq;
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30 || at != der.size()) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    size_t in = 0, tbsLength = 0, algLength = 0;
    std::string tbs, alg, sig;
    const size_t tbsStart = in;
    if (!read(seq, in, tag, tbs, &tbsLength) || tag != 0x30) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    const size_t algStart = in;
    std::string oidText, parameters;
    if (!read(seq, in, tag, alg, &algLength) || tag != 0x30 ||
        !algorithm(seq.substr(algStart, algLength), oidText, parameters) || !read(seq, in, tag, sig, nullptr) ||
        tag != 0x03 || sig.empty() || in != seq.size()) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    FlatBuilder f;
    CERT_SIGNED_CONTENT_INFO info{};
    f.append(std::string(sizeof info, '\0'));
    const size_t tbsAt = f.append(seq.substr(tbsStart, tbsLength));
    const size_t oidAt = f.append(oidText + std::string(1, '\0'));
    const size_t parAt = f.append(parameters);
    const size_t sigAt = f.append(sig.substr(1));
    info.ToBeSigned.cbData = static_cast<DWORD>(tbsLength);
    info.SignatureAlgorithm.Parameters.cbData = static_cast<DWORD>(parameters.size());
    info.Signature.cbData = static_cast<DWORD>(sig.size() - 1);
    info.Signature.cUnusedBits = static_cast<unsigned char>(sig[0]);
    std::memcpy(&f.bytes[0], &info, sizeof info);
    f.pointTo(offsetIn(info, &info.ToBeSigned.pbData), tbsAt);
    f.pointTo(offsetIn(info, &info.SignatureAlgorithm.pszObjId), oidAt);
    if (!parameters.empty())
        f.pointTo(offsetIn(info, &info.SignatureAlgorithm.Parameters.pbData), parAt);
    f.pointTo(offsetIn(info, &info.Signature.pbData), sigAt);
    return answerFlat(f.bytes, f.fixups, out, outLen);
}

bool decodeRequestToBeSigned(const std::string& der, BYTE* out, DWORD* outLen)
{
    size_t at = 0;
    unsigned char tag;
    std::string seq;
    auto bad = [] {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    };
    if (!read(der, at, tag, seq, nullptr) || tag != 0x30 || at != der.size())
        return bad();
    size_t in = 0, len = 0;
    std::string version, subject, spki, attributes;
    if (!read(seq, in, tag, version, nullptr) || tag != 0x02 || version.size() != 1)
        return bad();
    const size_t subjectStart = in;
    if (!read(seq, in, tag, subject, &len) || tag != 0x30)
        return bad();
    const std::string subjectDer = seq.substr(subjectStart, len);
    if (!read(seq, in, tag, spki, nullptr) || tag != 0x30)
        return bad();
    size_t k = 0, algLength = 0;
    std::string alg, bits, keyOid, keyParameters;
    if (!read(spki, k, tag, alg, &algLength) || tag != 0x30 || !algorithm(spki.substr(0, algLength), keyOid, keyParameters) ||
        !read(spki, k, tag, bits, nullptr) || tag != 0x03 || bits.empty() || k != spki.size())
        return bad();
    struct Attribute {
        std::string oid;
        std::vector<std::string> values;
    };
    std::vector<Attribute> list;
    if (in < seq.size()) {
        if (!read(seq, in, tag, attributes, nullptr) || tag != 0xA0 || in != seq.size())
            return bad();
        size_t a = 0;
        while (a < attributes.size()) {
            std::string one;
            if (!read(attributes, a, tag, one, nullptr) || tag != 0x30)
                return bad();
            size_t b = 0;
            std::string o, set;
            if (!read(one, b, tag, o, nullptr) || tag != 0x06 || !read(one, b, tag, set, nullptr) || tag != 0x31)
                return bad();
            std::string text, none;
            if (!algorithm(tlv(0x30, tlv(0x06, o)), text, none))
                return bad();
            Attribute attr{text, {}};
            size_t c = 0;
            while (c < set.size()) {
                const size_t start = c;
                std::string v;
                size_t whole = 0;
                if (!read(set, c, tag, v, &whole))
                    return bad();
                attr.values.push_back(set.substr(start, whole));
            }
            list.push_back(attr);
        }
    } else if (in != seq.size()) {
        return bad();
    }

    FlatBuilder f;
    CERT_REQUEST_INFO info{};
    f.append(std::string(sizeof info, '\0'));
    info.dwVersion = static_cast<unsigned char>(version[0]);
    info.Subject.cbData = static_cast<DWORD>(subjectDer.size());
    f.pointTo(offsetIn(info, &info.Subject.pbData), f.append(subjectDer));
    f.pointTo(offsetIn(info, &info.SubjectPublicKeyInfo.Algorithm.pszObjId), f.append(keyOid + std::string(1, '\0')));
    info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData = static_cast<DWORD>(keyParameters.size());
    if (!keyParameters.empty())
        f.pointTo(offsetIn(info, &info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData), f.append(keyParameters));
    info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(bits.size() - 1);
    info.SubjectPublicKeyInfo.PublicKey.cUnusedBits = static_cast<unsigned char>(bits[0]);
    f.pointTo(offsetIn(info, &info.SubjectPublicKeyInfo.PublicKey.pbData), f.append(bits.substr(1)));
    info.cAttribute = static_cast<DWORD>(list.size());
    if (!list.empty()) {
        const size_t table = f.append(std::string(sizeof(CRYPT_ATTRIBUTE) * list.size(), '\0'));
        f.pointTo(offsetIn(info, &info.rgAttribute), table);
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t row = table + i * sizeof(CRYPT_ATTRIBUTE);
            CRYPT_ATTRIBUTE a{};
            a.cValue = static_cast<DWORD>(list[i].values.size());
            std::memcpy(&f.bytes[row], &a, sizeof a);
            f.pointTo(row + offsetIn(a, &a.pszObjId), f.append(list[i].oid + std::string(1, '\0')));
            if (list[i].values.empty())
                continue;
            const size_t blobs = f.append(std::string(sizeof(CRYPT_ATTR_BLOB) * list[i].values.size(), '\0'));
            f.pointTo(row + offsetIn(a, &a.rgValue), blobs);
            for (size_t j = 0; j < list[i].values.size(); ++j) {
                const size_t cell = blobs + j * sizeof(CRYPT_ATTR_BLOB);
                const DWORD size = static_cast<DWORD>(list[i].values[j].size());
                std::memcpy(&f.bytes[cell], &size, sizeof size);
                f.pointTo(cell + offsetof(CRYPT_ATTR_BLOB, pbData), f.append(list[i].values[j]));
            }
        }
    }
    std::memcpy(&f.bytes[0], &info, sizeof info);
    return answerFlat(f.bytes, f.fixups, out, outLen);
}

} // namespace

bool capi_public_key_info_der(const CERT_PUBLIC_KEY_INFO& info, std::string& der)
{
    std::string o;
    if (!oid(info.Algorithm.pszObjId, o))
        return false;
    der = tlv(0x30, tlv(0x30, o + blob(info.Algorithm.Parameters)) + bitString(info.PublicKey, false));
    return true;
}

CAPI_CORE_API int capi_encode_request_structure(LPCSTR type, const void* info, BYTE* out, DWORD* outLen)
{
    if (info == nullptr || outLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD error = CRYPT_E_BAD_ENCODE;
    std::string der;
    bool ok;
    if (is(type, CAPI_X509_NAME)) {
        ok = name(static_cast<const CERT_NAME_INFO*>(info), error, der);
    } else if (is(type, X509_ANY_STRING) || is(type, X509_UNICODE_ANY_STRING)) {
        const CERT_NAME_VALUE* v = static_cast<const CERT_NAME_VALUE*>(info);
        ok = stringValue(v->dwValueType, v->Value, is(type, X509_UNICODE_ANY_STRING), error, der);
    } else if (is(type, CAPI_X509_EXTENSIONS) || isOid(type, szOID_CERT_EXTENSIONS)) {
        ok = extensions(static_cast<const CERT_EXTENSIONS*>(info), error, der);
    } else if (is(type, X509_KEY_USAGE)) {
        der = bitString(*static_cast<const CRYPT_BIT_BLOB*>(info), true);
        ok = true;
    } else if (is(type, X509_CERTIFICATE_TEMPLATE)) {
        const CERT_TEMPLATE_EXT* t = static_cast<const CERT_TEMPLATE_EXT*>(info);
        std::string o;
        ok = oid(t->pszObjId, o);
        if (ok)
            der = tlv(0x30, o + integer(t->dwMajorVersion) + (t->fMinorVersion ? integer(t->dwMinorVersion) : ""));
    } else if (is(type, X509_ENHANCED_KEY_USAGE)) {
        const CERT_ENHKEY_USAGE* u = static_cast<const CERT_ENHKEY_USAGE*>(info);
        ok = oidList(u->cUsageIdentifier, u->rgpszUsageIdentifier, error, der);
    } else if (is(type, PKCS_SMIME_CAPABILITIES)) {
        const CRYPT_SMIME_CAPABILITIES* c = static_cast<const CRYPT_SMIME_CAPABILITIES*>(info);
        std::string list;
        ok = true;
        for (DWORD i = 0; ok && i < c->cCapability; ++i) {
            std::string o;
            ok = oid(c->rgCapability[i].pszObjId, o);
            list += tlv(0x30, o + blob(c->rgCapability[i].Parameters));
        }
        der = tlv(0x30, list);
    } else if (is(type, X509_CERT_POLICIES)) {
        ok = policies(static_cast<const CERT_POLICIES_INFO*>(info), error, der);
    } else if (is(type, X509_ALTERNATE_NAME)) {
        ok = altNames(static_cast<const CERT_ALT_NAME_INFO*>(info), error, der);
    } else if (is(type, X509_INTEGER)) {
        der = integer(*static_cast<const int32_t*>(info));
        ok = true;
    } else if (is(type, X509_SEQUENCE_OF_ANY)) {
        const CRYPT_SEQUENCE_OF_ANY* s = static_cast<const CRYPT_SEQUENCE_OF_ANY*>(info);
        std::string list;
        for (DWORD i = 0; i < s->cValue; ++i)
            list += blob(s->rgValue[i]);
        der = tlv(0x30, list);
        ok = true;
    } else if (is(type, PKCS_UTC_TIME) || isOid(type, szOID_RSA_signingTime)) {
        ok = fileTime(static_cast<const FILETIME*>(info), error, der);
    } else if (is(type, X509_CERT_REQUEST_TO_BE_SIGNED)) {
        ok = requestToBeSigned(static_cast<const CERT_REQUEST_INFO*>(info), error, der);
    } else {
        return -1;
    }
    if (!ok) {
        SetLastError(error);
        return 0;
    }
    return answer(der, out, outLen) ? 1 : 0;
}

CAPI_CORE_API int capi_decode_request_structure(LPCSTR type, const BYTE* encoded, DWORD encodedLen, BYTE* out,
                                                DWORD* outLen)
{
    if (!is(type, X509_CERT) && !is(type, X509_CERT_REQUEST_TO_BE_SIGNED))
        return -1;
    if (encoded == nullptr || encodedLen == 0 || outLen == nullptr) {
        SetLastError(encoded == nullptr || encodedLen == 0 ? CRYPT_E_ASN1_BADTAG : ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string der(reinterpret_cast<const char*>(encoded), encodedLen);
    const bool ok = is(type, X509_CERT) ? decodeSignedContent(der, out, outLen) : decodeRequestToBeSigned(der, out, outLen);
    return ok ? 1 : 0;
}
