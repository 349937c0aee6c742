// CryptoAPI messages on OpenSSL's CMS, as crypt32.so exports them: decoding, signed encoding
// with the signer's own attributes, and the simplified signing and verification calls.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "capi_core.h"
#include "capi_integer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace {

// One authenticated attribute, copied out of the caller's structures so that an encode message can
// still use it when the signature is made at the last update.
struct Attribute {
    std::string oid;
    std::vector<std::string> values;  // each a whole DER encoding
};

// What an encode handle remembers about a signer until the final update. The certificate, hash OID
// and attributes are copies, but prov is only the caller's handle value, so the provider must
// still be open when finishEncoding asks it for the key.
struct Signer {
    std::string certificate;  // DER
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    std::string hashOid;
    std::vector<Attribute> attributes;
};

// State behind an HCRYPTMSG in either direction. Input gathers in data; the final update then
// turns it into cms when decoding, or into encoded when encoding.
struct MessageObject {
    bool encoding = false;
    DWORD flags = 0;
    // Zero accepts whatever type the decoded message has; another value must equal messageType of
    // the parsed message.
    DWORD expectedType = 0;
    std::vector<Signer> signers;
    std::vector<std::string> certificates;
    // Holds the raw encoded message when decoding, and the content to be signed when encoding.
    std::string data;
    // Set by the final update before it parses or signs, so a failed final update cannot be
    // repeated on the same handle.
    bool finished = false;
    CMS_ContentInfo* cms = nullptr;  // the decoded message
    std::string encoded;             // the encoded message
    // cms is still null for encode handles and for messages that did not parse;
    // CMS_ContentInfo_free accepts null.
    ~MessageObject() { CMS_ContentInfo_free(cms); }
};

// Guards the set and the objects in it. The Update, GetParam and Close calls hold it for their
// whole run, so one thread cannot close a message while another is reading it. It is not
// recursive: finishEncoding and decodedParam run with it held and must not lock it again.
std::mutex messageMutex;
std::set<MessageObject*> messages;

// Call with messageMutex held. The handle is only compared with the registered pointers and is not
// dereferenced, so an unknown or already closed handle yields null instead of a read through a bad
// pointer.
MessageObject* lookupMessage(HCRYPTMSG handle)
{
    MessageObject* object = static_cast<MessageObject*>(handle);
    return messages.count(object) != 0 ? object : nullptr;
}

BOOL failWith(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Copies a flat result out under the usual two-call size protocol. With 12 bytes to return, a null
// buffer gets TRUE and length 12; a buffer of 10 gets ERROR_MORE_DATA and length 12; a buffer of
// 20 gets the bytes and length 12.
BOOL answer(const void* value, size_t length, void* data, DWORD* dataLen)
{
    if (dataLen == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    if (data == nullptr) {
        *dataLen = static_cast<DWORD>(length);
        return TRUE;
    }
    if (*dataLen < length) {
        *dataLen = static_cast<DWORD>(length);
        return failWith(ERROR_MORE_DATA);
    }
    // An absent value is passed as null with length zero, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (length != 0)
        std::memcpy(data, value, length);
    *dataLen = static_cast<DWORD>(length);
    return TRUE;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
// Releases the certificates as well as the stack, so a stack may be given to CertStack only if it
// owns a reference to each element, or is emptied first as verifyMessage does.
struct CertStackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Null when the bytes do not parse, which includes the empty string that contextDer gives for a
// null context. Callers test for null and do not check the DER beforehand.
X509Ptr x509Of(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Null data or zero length both give an empty string, so callers can pass blob fields straight
// through.
std::string bytesOf(const BYTE* data, DWORD length)
{
    return data != nullptr && length != 0 ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

std::string contextDer(PCCERT_CONTEXT cert)
{
    return cert != nullptr ? bytesOf(cert->pbCertEncoded, cert->cbCertEncoded) : std::string();
}

// Encodes an OpenSSL object through its i2d function. Because out starts as null, the function
// allocates the buffer itself, and it has to be released with OPENSSL_free after the copy. A
// failure gives an empty string.
template <typename T, int (*Encode)(const T*, unsigned char**)>
std::string der(const T* value)
{
    unsigned char* out = nullptr;
    const int n = Encode(value, &out);
    if (n <= 0)
        return std::string();
    std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

std::string cmsDer(CMS_ContentInfo* cms)
{
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &out);
    if (n <= 0)
        return std::string();
    std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

// Deep copy, so nothing points into the caller's arrays afterwards. A null OID becomes an empty
// one, and a null value array leaves an attribute with no values, which addAttributes later
// refuses.
std::vector<Attribute> copyAttributes(DWORD count, const CRYPT_ATTRIBUTE* attributes)
{
    std::vector<Attribute> out;
    for (DWORD i = 0; i < count && attributes != nullptr; ++i) {
        Attribute a;
        a.oid = attributes[i].pszObjId != nullptr ? attributes[i].pszObjId : "";
        for (DWORD v = 0; v < attributes[i].cValue && attributes[i].rgValue != nullptr; ++v)
            a.values.push_back(bytesOf(attributes[i].rgValue[v].pbData, attributes[i].rgValue[v].cbData));
        out.push_back(a);
    }
    return out;
}

// Each value is a whole DER encoding; a constructed one is carried as it stands.
bool addAttributes(CMS_SignerInfo* si, const std::vector<Attribute>& attributes)
{
    for (const Attribute& a : attributes) {
        // The 1 makes OpenSSL accept dotted numbers only and not look the text up as a name.
        ASN1_OBJECT* object = OBJ_txt2obj(a.oid.c_str(), 1);
        if (object == nullptr)
            return false;
        // An attribute without values is an error and is not silently dropped.
        bool ok = !a.values.empty();
        for (const std::string& value : a.values) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
            ASN1_TYPE* type = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(value.size()));
            // The value must be exactly one DER element. For example, 05 00 followed by a stray
            // byte parses, but leaves p one byte short of the end and is refused.
            if (type == nullptr || p != reinterpret_cast<const unsigned char*>(value.data()) + value.size()) {
                ASN1_TYPE_free(type);
                ok = false;
                break;
            }
            int added = 0;
            // For a SEQUENCE or SET, OpenSSL expects the bytes to be the complete encoding, tag
            // and length included, so the original value is passed. The string types below pass
            // only their contents, and OpenSSL adds the header from the type.
            if (type->type == V_ASN1_SEQUENCE || type->type == V_ASN1_SET) {
                added = CMS_signed_add1_attr_by_OBJ(si, object, type->type, value.data(), static_cast<int>(value.size()));
            } else if (type->type != V_ASN1_OBJECT && type->type != V_ASN1_BOOLEAN && type->type != V_ASN1_NULL) {
                const ASN1_STRING* s = type->value.asn1_string;
                added = CMS_signed_add1_attr_by_OBJ(si, object, type->type, ASN1_STRING_get0_data(s),
                                                    ASN1_STRING_length(s));
            }
            ASN1_TYPE_free(type);
            // The break leaves only the value loop, so that object is still freed below before the
            // function returns false.
            if (added != 1) {
                ok = false;
                break;
            }
        }
        ASN1_OBJECT_free(object);
        if (!ok)
            return false;
    }
    return true;
}

// A signer ready for OpenSSL. The certificate and key are owned, which makes the type move-only;
// attributes is borrowed and must outlive the call to signedMessage.
struct SignerKey {
    X509Ptr certificate;
    PkeyPtr key;
    const EVP_MD* md = nullptr;
    const std::vector<Attribute>* attributes = nullptr;
};

// A SignedData over `content`; the last error tells why when it answers an empty text.
std::string signedMessage(const std::string& content, bool detached, const std::vector<SignerKey>& signers,
                          const std::vector<std::string>& certificates)
{
    // CMS_PARTIAL puts off the signing until CMS_final, which leaves room to add certificates,
    // signers and attributes first. CMS_NOCERTS keeps the signer's own certificate out unless the
    // caller lists it in certificates. CMS_BINARY signs the bytes without line-ending translation,
    // and CMS_NOSMIMECAP leaves out the S/MIME capabilities attribute.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOCERTS | CMS_NOSMIMECAP | (detached ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) {
        SetLastError(CRYPT_E_MSG_ERROR);
        return std::string();
    }
    for (const std::string& c : certificates) {
        X509Ptr x = x509Of(c);
        // CMS_add1_cert takes a reference of its own, so x can still drop its reference at the end
        // of the pass.
        if (!x || CMS_add1_cert(cms.get(), x.get()) != 1) {
            SetLastError(CRYPT_E_BAD_ENCODE);
            return std::string();
        }
    }
    for (const SignerKey& s : signers) {
        // The result belongs to cms and is not freed here. Nothing is signed yet because of
        // CMS_PARTIAL.
        CMS_SignerInfo* si = CMS_add1_signer(cms.get(), s.certificate.get(), s.key.get(), s.md, flags);
        if (si == nullptr) {
            SetLastError(NTE_BAD_KEY);
            return std::string();
        }
        // This has to come before CMS_final, since the signature covers the signed attributes.
        if (s.attributes != nullptr && !addAttributes(si, *s.attributes)) {
            SetLastError(CRYPT_E_BAD_ENCODE);
            return std::string();
        }
    }
    // The BIO is a read-only view of content, not a copy, so content must stay unchanged until
    // CMS_final has read it.
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // Digests the content and produces the signatures; in detached mode the content is hashed but
    // not embedded.
    if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1) {
        SetLastError(NTE_BAD_SIGNATURE);
        return std::string();
    }
    std::string out = cmsDer(cms.get());
    if (out.empty())
        SetLastError(CRYPT_E_BAD_ENCODE);
    return out;
}

// Used both for the serials reported to callers and for the one searched for in signerCertificate,
// so the two have the same form.
std::string serialLittleEndian(const ASN1_INTEGER* serial)
{
    return serial != nullptr ? capi_integer_blob(serial) : std::string();
}

// Lays a structure and the bytes it points to out in one block: a first pass with no block
// counts, a second writes.
class Packer {
public:
    // head reserves room for the fixed structure at the front of the block; variable data starts
    // after it.
    Packer(unsigned char* base, size_t head) : base_(base), used_(head) {}
    // Appends bytes at the next multiple of 8 from the block's start and returns their address.
    // With used_ at 29, (29 + 7) & ~7 gives 32, so 5 bytes occupy 32 to 36 and used_ becomes 37.
    // Empty input returns null but still rounds used_ up, in the counting and the writing pass
    // alike, so both reach the same size.
    BYTE* put(const std::string& bytes)
    {
        used_ = (used_ + 7) & ~size_t(7);
        BYTE* at = base_ != nullptr ? base_ + used_ : nullptr;
        if (at != nullptr && !bytes.empty())
            std::memcpy(at, bytes.data(), bytes.size());
        used_ += bytes.size();
        return bytes.empty() ? nullptr : at;
    }
    // The terminating NUL is stored too, so even an empty text takes one byte and gets a valid
    // pointer in the writing pass.
    LPSTR text(const std::string& s) { return reinterpret_cast<LPSTR>(put(std::string(s.c_str(), s.size() + 1))); }
    void blob(CRYPT_INTEGER_BLOB& b, const std::string& bytes)
    {
        b.cbData = static_cast<DWORD>(bytes.size());
        b.pbData = put(bytes);
    }
    size_t size() const { return used_; }

private:
    unsigned char* base_;
    size_t used_;
};

// Dotted form of an OID. OBJ_obj2txt returns the full length even when it had to cut the text, so
// a result of 128 or more means truncation and gives an empty string, not a shortened and
// therefore different OID; 127 characters still fit.
std::string objectText(const ASN1_OBJECT* object)
{
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Size protocol of answer() for structures with pointers inside. fill runs once with a null base
// to measure and once to write, so it must make the same Packer calls in the same order both
// times, and may touch the base only when it is not null. The pointers it stores lead into the
// caller's buffer, so the result cannot be moved by a plain copy.
template <typename Fill>
BOOL answerPacked(size_t head, Fill fill, void* data, DWORD* dataLen)
{
    if (dataLen == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    Packer count(nullptr, head);
    fill(count, nullptr);
    const size_t size = count.size();
    if (data == nullptr) {
        *dataLen = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*dataLen < size) {
        *dataLen = static_cast<DWORD>(size);
        return failWith(ERROR_MORE_DATA);
    }
    // Clears the alignment gaps as well, so no stale bytes are left between the packed items.
    std::memset(data, 0, size);
    Packer write(static_cast<unsigned char*>(data), head);
    fill(write, data);
    *dataLen = static_cast<DWORD>(size);
    return TRUE;
}

// Maps the content type to the number callers see. An unlisted type gives 0, so it can never match
// a non-zero expectedType.
DWORD messageType(CMS_ContentInfo* cms)
{
    switch (OBJ_obj2nid(CMS_get0_type(cms))) {
    case NID_pkcs7_data: return CMSG_DATA;
    case NID_pkcs7_signed: return CMSG_SIGNED;
    case NID_pkcs7_enveloped: return CMSG_ENVELOPED;
    case NID_pkcs7_signedAndEnveloped: return 4;
    case NID_pkcs7_digest: return 5;
    case NID_pkcs7_encrypted: return 6;
    default: return 0;
    }
}

// A null result means the message type carries no certificates; an empty stack means it could
// carry them but has none. Callers rely on this to tell CRYPT_E_INVALID_MSG_TYPE from a count of
// zero.
CertStack certificatesOf(CMS_ContentInfo* cms)
{
    const int nid = OBJ_obj2nid(CMS_get0_type(cms));
    if (nid != NID_pkcs7_signed && nid != NID_pkcs7_enveloped)
        return CertStack();
    // CMS_get1_certs returns null when there are no certificates, and otherwise a new stack with
    // its own references, which CertStack releases.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    return CertStack(certs != nullptr ? certs : sk_X509_new_null());
}

// Answers queries on a decode handle, with messageMutex held by CryptMsgGetParam. A message that
// is not finished, or whose parsing failed, has no cms and is reported as not ready.
BOOL decodedParam(MessageObject& m, DWORD param, DWORD index, void* data, DWORD* dataLen)
{
    if (!m.finished || m.cms == nullptr)
        return failWith(CRYPT_E_STREAM_MSG_NOT_READY);
    CMS_ContentInfo* cms = m.cms;
    const int nid = OBJ_obj2nid(CMS_get0_type(cms));
    switch (param) {
    case CMSG_TYPE_PARAM: {
        const DWORD type = messageType(cms);
        return answer(&type, sizeof type, data, dataLen);
    }
    case CMSG_CONTENT_PARAM: {
        if (nid != NID_pkcs7_data && nid != NID_pkcs7_signed)
            return failWith(CRYPT_E_INVALID_MSG_TYPE);
        ASN1_OCTET_STRING** content = CMS_get0_content(cms);
        // A detached signature has no embedded content. This is answered as a success of zero
        // length, not as an error.
        if (content == nullptr || *content == nullptr)
            return answer(nullptr, 0, data, dataLen);
        return answer(ASN1_STRING_get0_data(*content), static_cast<size_t>(ASN1_STRING_length(*content)), data,
                      dataLen);
    }
    case CMSG_CERT_COUNT_PARAM: {
        CertStack certs = certificatesOf(cms);
        if (!certs)
            return failWith(CRYPT_E_INVALID_MSG_TYPE);
        const DWORD count = static_cast<DWORD>(sk_X509_num(certs.get()));
        return answer(&count, sizeof count, data, dataLen);
    }
    case CMSG_CERT_PARAM: {
        CertStack certs = certificatesOf(cms);
        if (!certs)
            return failWith(CRYPT_E_INVALID_MSG_TYPE);
        if (index >= static_cast<DWORD>(sk_X509_num(certs.get())))
            return failWith(CRYPT_E_INVALID_INDEX);
        const std::string bytes = der<X509, i2d_X509>(sk_X509_value(certs.get(), static_cast<int>(index)));
        return answer(bytes.data(), bytes.size(), data, dataLen);
    }
    case CMSG_SIGNER_INFO_PARAM: {
        if (nid != NID_pkcs7_signed)
            return failWith(CRYPT_E_INVALID_MSG_TYPE);
        STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
        if (infos == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(infos)))
            return failWith(CRYPT_E_INVALID_INDEX);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, static_cast<int>(index));
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // OpenSSL fills either keyId, or issuer and serial, depending on how the message
        // identifies the signer. The unused pointers stay null, and the lines below turn them into
        // empty fields.
        if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1)
            return failWith(CRYPT_E_INVALID_INDEX);
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
        const ASN1_OBJECT* digestObject = nullptr;
        const ASN1_OBJECT* signatureObject = nullptr;
        if (digest != nullptr)
            X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
        if (signature != nullptr)
            X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        const std::string issuerDer = issuer != nullptr ? der<X509_NAME, i2d_X509_NAME>(issuer) : std::string();
        const std::string serialBytes = serial != nullptr ? serialLittleEndian(serial) : std::string();
        const std::string digestOid = digestObject != nullptr ? objectText(digestObject) : std::string();
        const std::string signatureOid = signatureObject != nullptr ? objectText(signatureObject) : std::string();
        const std::string hash = value != nullptr ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                                                static_cast<size_t>(ASN1_STRING_length(value)))
                                                  : std::string();
        // Attributes are not listed.
        return answerPacked(
            sizeof(CMSG_SIGNER_INFO),
            [&](Packer& p, void* base) {
                CMSG_SIGNER_INFO info {};
                // A signer named by key identifier is version 3, one named by issuer and serial is
                // version 1. For version 3 the issuer and serial blobs stay empty.
                info.dwVersion = keyId != nullptr ? 3 : 1;
                p.blob(info.Issuer, issuerDer);
                p.blob(info.SerialNumber, serialBytes);
                info.HashAlgorithm.pszObjId = p.text(digestOid);
                info.HashEncryptionAlgorithm.pszObjId = p.text(signatureOid);
                p.blob(info.EncryptedHash, hash);
                // info is built on the stack in both passes and copied to the front of the block
                // only when there is one; by then its pointers already refer to the final
                // addresses.
                if (base != nullptr)
                    std::memcpy(base, &info, sizeof info);
            },
            data, dataLen);
    }
    case CMSG_RECIPIENT_COUNT_PARAM:
    case CMSG_RECIPIENT_INFO_PARAM: {
        if (nid != NID_pkcs7_enveloped)
            return failWith(CRYPT_E_INVALID_MSG_TYPE);
        STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
        const DWORD count = infos != nullptr ? static_cast<DWORD>(sk_CMS_RecipientInfo_num(infos)) : 0;
        if (param == CMSG_RECIPIENT_COUNT_PARAM)
            return answer(&count, sizeof count, data, dataLen);
        if (index >= count)
            return failWith(CRYPT_E_INVALID_INDEX);
        CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(infos, static_cast<int>(index));
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // Only key-transport recipients named by issuer and serial can be described in a
        // CERT_INFO. Others are still included in the count, but asking for them gives
        // CRYPT_E_INVALID_INDEX.
        if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS ||
            CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyId, &issuer, &serial) != 1 || issuer == nullptr ||
            serial == nullptr)
            return failWith(CRYPT_E_INVALID_INDEX);
        const std::string issuerDer = der<X509_NAME, i2d_X509_NAME>(issuer);
        const std::string serialBytes = serialLittleEndian(serial);
        return answerPacked(
            sizeof(CERT_INFO),
            [&](Packer& p, void* base) {
                CERT_INFO info {};
                p.blob(info.Issuer, issuerDer);
                p.blob(info.SerialNumber, serialBytes);
                if (base != nullptr)
                    std::memcpy(base, &info, sizeof info);
            },
            data, dataLen);
    }
    default:
        return failWith(CRYPT_E_INVALID_MSG_TYPE);
    }
}

// Resolves each stored signer into certificate, key and digest, then signs all the gathered data
// in one go. One unusable signer fails the whole message.
BOOL finishEncoding(MessageObject& m)
{
    std::vector<SignerKey> keys;
    for (const Signer& s : m.signers) {
        SignerKey k;
        k.certificate = x509Of(s.certificate);
        if (!k.certificate)
            return failWith(CRYPT_E_BAD_ENCODE);
        // The key is owned from here on and freed with keys. When it is missing, FALSE is returned
        // without setting an error code here.
        k.key.reset(capi_provider_private_key(s.prov, s.keySpec));
        if (!k.key)
            return FALSE;
        k.md = capi_digest_of_oid(s.hashOid.c_str());
        if (k.md == nullptr)
            return failWith(CRYPT_E_UNKNOWN_ALGO);
        // Points into m.signers, which is not changed while keys is alive.
        k.attributes = &s.attributes;
        keys.push_back(std::move(k));
    }
    m.encoded = signedMessage(m.data, (m.flags & CMSG_DETACHED_FLAG) != 0, keys, m.certificates);
    return m.encoded.empty() ? FALSE : TRUE;
}

// The signer's certificate as the caller's callback, or the message's own store, names it.
PCCERT_CONTEXT signerCertificate(PCRYPT_VERIFY_MESSAGE_PARA para, CMS_ContentInfo* cms, CMS_SignerInfo* si)
{
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1 || issuer == nullptr || serial == nullptr) {
        SetLastError(CRYPT_E_SIGNER_NOT_FOUND);
        return nullptr;
    }
    std::string issuerDer = der<X509_NAME, i2d_X509_NAME>(issuer);
    std::string serialBytes = serialLittleEndian(serial);
    // Only the two identifying fields are filled. They point into issuerDer and serialBytes, which
    // must therefore live until the lookup is over.
    CERT_INFO id {};
    id.Issuer.cbData = static_cast<DWORD>(issuerDer.size());
    id.Issuer.pbData = reinterpret_cast<BYTE*>(&issuerDer[0]);
    id.SerialNumber.cbData = static_cast<DWORD>(serialBytes.size());
    id.SerialNumber.pbData = reinterpret_cast<BYTE*>(&serialBytes[0]);

    std::vector<std::string> ders;
    CertStack certs = certificatesOf(cms);
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i)
        ders.push_back(der<X509, i2d_X509>(sk_X509_value(certs.get(), i)));
    std::vector<const BYTE*> pointers;
    std::vector<DWORD> lengths;
    // Addresses are taken only once ders is complete: adding to the vector could move the strings
    // and leave earlier pointers dangling.
    for (const std::string& d : ders) {
        pointers.push_back(reinterpret_cast<const BYTE*>(d.data()));
        lengths.push_back(static_cast<DWORD>(d.size()));
    }
    HCERTSTORE store = capi_memory_store(static_cast<DWORD>(ders.size()), pointers.data(), lengths.data());
    PCCERT_CONTEXT found = nullptr;
    // A callback replaces the built-in search entirely. It gets the message's certificates as a
    // store, but may return one from elsewhere, which is how messages without an embedded signer
    // certificate can be verified.
    if (para->pfnGetSignerCertificate != nullptr) {
        found = para->pfnGetSignerCertificate(para->pvGetArg, para->dwMsgAndCertEncodingType, &id, store);
    } else {
        CERT_ID certId {};
        certId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        certId.IssuerSerialNumber.Issuer = id.Issuer;
        certId.IssuerSerialNumber.SerialNumber = id.SerialNumber;
        found = capi_CertFindCertificateInStore(store, para->dwMsgAndCertEncodingType, 0, CERT_FIND_CERT_ID, &certId,
                                                nullptr);
    }
    capi_CertCloseStore(store, 0);
    if (found == nullptr)
        SetLastError(CRYPT_E_SIGNER_NOT_FOUND);
    return found;
}

// Verifies signer `index` of `blob` over its own content, or over `detached` when given.
BOOL verifyMessage(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD blobLen,
                   const std::string* detached, std::string* content, PCCERT_CONTEXT* signerOut)
{
    // Cleared before the first check, so a caller that passes signerOut sees null after any
    // failure.
    if (signerOut != nullptr)
        *signerOut = nullptr;
    capi_load_gost_engine();
    if (para == nullptr || (blob == nullptr && blobLen != 0) || (para->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) == 0)
        return failWith(ERROR_INVALID_PARAMETER);
    const unsigned char* p = blob;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(blobLen)));
    // The blob must be one message and nothing more; trailing bytes are refused even if the front
    // part parses.
    if (!cms || p != blob + blobLen)
        return failWith(CRYPT_E_ASN1_BADTAG);
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return failWith(CRYPT_E_UNEXPECTED_MSG_TYPE);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (infos == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(infos)))
        return failWith(CRYPT_E_NO_SIGNER);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, static_cast<int>(index));
    // From here on signer is a reference to release: both the failure path and the path without
    // signerOut free it.
    PCCERT_CONTEXT signer = signerCertificate(para, cms.get(), si);
    if (signer == nullptr)
        return FALSE;
    X509Ptr x = x509Of(contextDer(signer));
    CertStack certs(sk_X509_new_null());
    BioPtr in(detached != nullptr ? BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size())) : nullptr);
    BioPtr out(BIO_new(BIO_s_mem()));
    // Only the signature is checked here: trust in the signer is the caller's to decide.
    const bool ok = x && certs && out && (detached == nullptr || in) && sk_X509_push(certs.get(), x.get()) > 0 &&
                    CMS_verify(cms.get(), certs.get(), nullptr, in.get(), out.get(),
                               CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    // sk_X509_push took no reference of its own, so x and the stack both hold the same one.
    // Emptying the stack stops CertStackFree from releasing the certificate a second time.
    if (certs)
        sk_X509_zero(certs.get());
    // OpenSSL's error queue belongs to the thread, and leftovers could be mistaken for errors of a
    // later call. The result is reported through SetLastError instead.
    ERR_clear_error();
    if (!ok) {
        capi_CertFreeCertificateContext(signer);
        return failWith(NTE_BAD_SIGNATURE);
    }
    if (content != nullptr) {
        char* bytes = nullptr;
        // bytes points into the BIO's own memory, so the content is copied out before out is
        // destroyed.
        const long n = BIO_get_mem_data(out.get(), &bytes);
        content->assign(bytes != nullptr && n > 0 ? bytes : "", n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (signerOut != nullptr)
        *signerOut = signer;
    else
        capi_CertFreeCertificateContext(signer);
    return TRUE;
}

// Concatenates the parts in order, so splitting the same bytes differently gives the same
// signature input. A null part adds nothing, whatever its length.
std::string joinParts(DWORD count, const BYTE** parts, DWORD* lengths)
{
    std::string all;
    for (DWORD i = 0; i < count && parts != nullptr && lengths != nullptr; ++i)
        all += bytesOf(parts[i], lengths[i]);
    return all;
}

} // namespace

extern "C" {

HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov, PCERT_INFO recipient,
                               PCMSG_STREAM_INFO stream)
{
    (void)prov;
    // The detached flag is the only one accepted, and no recipient may be given. These checks come
    // before the one for streaming, so a call wrong in both ways reports ERROR_INVALID_PARAMETER.
    if ((encoding & PKCS_7_ASN_ENCODING) == 0 || (flags & ~CMSG_DETACHED_FLAG) != 0 || recipient != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (stream != nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    capi_load_gost_engine();
    std::lock_guard<std::mutex> lock(messageMutex);
    MessageObject* m = new MessageObject;
    m->flags = flags;
    m->expectedType = msgType;
    // Registration is what makes the pointer usable as a handle; lookupMessage refuses pointers
    // that are not in the set.
    messages.insert(m);
    return m;
}

HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD msgType, const void* encodeInfo, LPSTR innerContentOid,
                               PCMSG_STREAM_INFO stream)
{
    if ((encoding & PKCS_7_ASN_ENCODING) == 0 || (flags & ~CMSG_DETACHED_FLAG) != 0 || encodeInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (msgType != CMSG_SIGNED || innerContentOid != nullptr || stream != nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    capi_load_gost_engine();
    const CMSG_SIGNED_ENCODE_INFO* info = static_cast<const CMSG_SIGNED_ENCODE_INFO*>(encodeInfo);
    if (info->cCrlEncoded != 0 || (info->cSigners != 0 && info->rgSigners == nullptr) ||
        (info->cCertEncoded != 0 && info->rgCertEncoded == nullptr)) {
        // CRLs are unsupported, which is reported ahead of a missing array when both apply.
        SetLastError(info->cCrlEncoded != 0 ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Owned by the unique_ptr while it is being filled, so the early returns below release it. No
    // lock is needed yet, as no other thread can know the object.
    std::unique_ptr<MessageObject> m(new MessageObject);
    m->encoding = true;
    m->flags = flags;
    for (DWORD i = 0; i < info->cSigners; ++i) {
        const CMSG_SIGNER_ENCODE_INFO& s = info->rgSigners[i];
        PCCERT_CONTEXT cert = capi_certificate_of_info(s.pCertInfo);
        // Unauthenticated attributes are refused here, not ignored, because the encoder would have
        // no place to put them.
        if (cert == nullptr || s.HashAlgorithm.pszObjId == nullptr || s.cUnauthAttr != 0) {
            SetLastError(cert == nullptr ? CRYPT_E_NOT_FOUND : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Signer signer;
        signer.certificate = contextDer(cert);
        signer.prov = s.hCryptProv;
        signer.keySpec = s.dwKeySpec;
        signer.hashOid = s.HashAlgorithm.pszObjId;
        signer.attributes = copyAttributes(s.cAuthAttr, s.rgAuthAttr);
        m->signers.push_back(signer);
    }
    for (DWORD i = 0; i < info->cCertEncoded; ++i)
        m->certificates.push_back(bytesOf(info->rgCertEncoded[i].pbData, info->rgCertEncoded[i].cbData));
    std::lock_guard<std::mutex> lock(messageMutex);
    MessageObject* raw = m.release();
    // Published only when fully built, so another call cannot look up a half-filled message.
    messages.insert(raw);
    return raw;
}

// Appends input, and on the final call parses or signs everything gathered so far. Nothing is
// examined earlier, so malformed input shows up only with final set. The lock is held through the
// signing too, so other message calls wait for it.
BOOL CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD dataLen, BOOL final)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    MessageObject* m = lookupMessage(msg);
    if (m == nullptr || (data == nullptr && dataLen != 0))
        return failWith(ERROR_INVALID_PARAMETER);
    if (m->finished)
        return failWith(CRYPT_E_MSG_ERROR);
    m->data += bytesOf(data, dataLen);
    if (!final)
        return TRUE;
    m->finished = true;
    if (m->encoding)
        return finishEncoding(*m);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m->data.data());
    m->cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(m->data.size()));
    ERR_clear_error();
    // Requires the whole input to be used up, as verifyMessage does. On failure cms goes back to
    // null, which makes later queries answer not ready and keeps the destructor from freeing it
    // twice.
    if (m->cms == nullptr || p != reinterpret_cast<const unsigned char*>(m->data.data()) + m->data.size()) {
        CMS_ContentInfo_free(m->cms);
        m->cms = nullptr;
        return failWith(CRYPT_E_ASN1_BADTAG);
    }
    if (m->expectedType != 0 && messageType(m->cms) != m->expectedType)
        return failWith(CRYPT_E_UNEXPECTED_MSG_TYPE);
    return TRUE;
}

BOOL CryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* dataLen)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    MessageObject* m = lookupMessage(msg);
    if (m == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    if (!m->encoding)
        return decodedParam(*m, paramType, index, data, dataLen);
    // An encode handle offers only its finished message. Before the final update, or after a
    // failed one, encoded is empty and the answer is CRYPT_E_STREAM_MSG_NOT_READY.
    if (paramType != CMSG_CONTENT_PARAM)
        return failWith(CRYPT_E_INVALID_MSG_TYPE);
    if (m->encoded.empty())
        return failWith(CRYPT_E_STREAM_MSG_NOT_READY);
    return answer(m->encoded.data(), m->encoded.size(), data, dataLen);
}

BOOL CryptMsgClose(HCRYPTMSG msg)
{
    // Closing null succeeds, while closing an unknown or already closed handle is an error.
    if (msg == nullptr)
        return TRUE;
    std::lock_guard<std::mutex> lock(messageMutex);
    MessageObject* m = lookupMessage(msg);
    if (m == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    // Taken out of the set before deletion, so the set never holds a dangling pointer; both happen
    // under the same lock.
    messages.erase(m);
    delete m;
    return TRUE;
}

// One-call signing with a single signer, sharing signedMessage with the handle-based path. The
// message is built before the buffer is looked at, so a size query with a null blob performs the
// full signing as well.
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE** parts, DWORD* partLens,
                      BYTE* blob, DWORD* blobLen)
{
    if (para == nullptr || para->pSigningCert == nullptr || blobLen == nullptr ||
        (para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || (count != 0 && (parts == nullptr || partLens == nullptr)))
        return failWith(ERROR_INVALID_PARAMETER);
    if (para->cMsgCrl != 0 || para->cUnauthAttr != 0 || para->dwInnerContentType != 0)
        return failWith(ERROR_CALL_NOT_IMPLEMENTED);
    capi_load_gost_engine();
    SignerKey key;
    key.certificate = x509Of(contextDer(para->pSigningCert));
    if (!key.certificate)
        return failWith(CRYPT_E_BAD_ENCODE);
    key.key.reset(capi_certificate_private_key(para->pSigningCert));
    if (!key.key)
        return FALSE;
    key.md = capi_digest_of_oid(para->HashAlgorithm.pszObjId);
    if (key.md == nullptr)
        return failWith(CRYPT_E_UNKNOWN_ALGO);
    const std::vector<Attribute> attributes = copyAttributes(para->cAuthAttr, para->rgAuthAttr);
    // The borrowed pointer moves along with key into signers; the local attributes vector outlives
    // the signing below.
    key.attributes = &attributes;
    std::vector<std::string> certificates;
    // A null context in the array becomes empty DER, which signedMessage refuses with
    // CRYPT_E_BAD_ENCODE.
    for (DWORD i = 0; i < para->cMsgCert && para->rgpMsgCert != nullptr; ++i)
        certificates.push_back(contextDer(para->rgpMsgCert[i]));
    std::vector<SignerKey> signers;
    signers.push_back(std::move(key));
    const std::string message = signedMessage(joinParts(count, parts, partLens), detached != FALSE, signers, certificates);
    if (message.empty())
        return FALSE;
    return answer(message.data(), message.size(), blob, blobLen);
}

// Verifies first and only then deals with the output buffer, so no content is handed out from a
// message that fails. A null decodedLen means the caller does not want the content.
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen,
                                 BYTE* decoded, DWORD* decodedLen, PCCERT_CONTEXT* signer)
{
    std::string content;
    PCCERT_CONTEXT found = nullptr;
    if (!verifyMessage(para, signerIndex, blob, blobLen, nullptr, &content, &found))
        return FALSE;
    // If the buffer is too small the call fails despite a good signature, so the signer context is
    // released here and not handed out.
    if (decodedLen != nullptr && !answer(content.data(), content.size(), decoded, decodedLen)) {
        capi_CertFreeCertificateContext(found);
        return FALSE;
    }
    if (signer != nullptr)
        *signer = found;
    else
        capi_CertFreeCertificateContext(found);
    return TRUE;
}

// The content comes from the caller's parts, joined in order, and is not returned. Ownership of
// the signer context follows verifyMessage: it goes to the caller when signer is given and is
// released otherwise.
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob,
                                         DWORD blobLen, DWORD count, const BYTE** parts, DWORD* partLens,
                                         PCCERT_CONTEXT* signer)
{
    if (count != 0 && (parts == nullptr || partLens == nullptr))
        return failWith(ERROR_INVALID_PARAMETER);
    const std::string content = joinParts(count, parts, partLens);
    return verifyMessage(para, signerIndex, blob, blobLen, &content, nullptr, signer);
}

} // extern "C"
