/*
 * Performs GOST key generation, digests, signatures and certificate requests through OpenSSL's
 * "gost" engine, and encrypts byte strings with AES-256-GCM, which needs no engine. Keys travel as
 * DER strings: generate makes them, and sign_digest, verify_digest and make_request decode them
 * anew on each call. The engine handle is the state shared between calls; the first GOST operation
 * obtains it. The public functions report failure as false, without a reason. The macro must stay
 * above the OpenSSL headers to silence their deprecation marks on the ENGINE calls.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "gost_crypto.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace gosttoken {

namespace {

// The static is initialised once, even with several threads calling. A failure is kept as well:
// after a null result, later calls return null without trying again. On success the references
// from ENGINE_by_id and ENGINE_init are held and not released here.
ENGINE* gostEngine()
{
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        if (!e)
            return static_cast<ENGINE*>(nullptr);
        if (!ENGINE_init(e)) {
            ENGINE_free(e);
            return static_cast<ENGINE*>(nullptr);
        }
        // Key formats must be known to the decoders of stored keys.
        ENGINE_register_pkey_asn1_meths(e);
        return e;
    }();
    return engine;
}

// Any size other than 512 selects the 256-bit algorithm, here and in digestNid; digest checks the
// size before it gets that far.
int keyNid(int bits) { return bits == 512 ? NID_id_GostR3410_2012_512 : NID_id_GostR3410_2012_256; }
int digestNid(int bits) { return bits == 512 ? NID_id_GostR3411_2012_512 : NID_id_GostR3411_2012_256; }

const EVP_MD* gostDigest(int bits)
{
    ENGINE* e = gostEngine();
    return e ? ENGINE_get_digest(e, digestNid(bits)) : nullptr;
}

// These deleters let the early returns below release keys and contexts without cleanup code.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The engine is fetched first because the decoder recognises GOST keys through the methods
// gostEngine registers. The decoder advances its pointer, so it is given a local copy. Null means
// no engine or undecodable bytes.
Pkey privateKey(const std::string& der)
{
    if (!gostEngine())
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

Pkey publicKey(const std::string& der)
{
    if (!gostEngine())
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// A null buffer makes the encoder allocate one of the right size. It may hold a private key, so it
// is wiped as it is freed. The output is left untouched on failure.
bool toDer(EVP_PKEY* key, bool isPrivate, std::string& out)
{
    unsigned char* buffer = nullptr;
    int n = isPrivate ? i2d_PrivateKey(key, &buffer) : i2d_PUBKEY(key, &buffer);
    if (n <= 0)
        return false;
    out.assign(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    OPENSSL_clear_free(buffer, static_cast<std::size_t>(n));
    return true;
}

// The OCTET STRING inside the key's bit string: the little-endian point of the Cryptoki encoding.
bool publicPoint(EVP_PKEY* key, std::string& out)
{
    // The key is first encoded as a SubjectPublicKeyInfo, whose bit string holds the point. The
    // bits pointer obtained below borrows from that structure, so the structure is freed last.
    X509_PUBKEY* info = nullptr;
    if (!X509_PUBKEY_set(&info, key))
        return false;
    const unsigned char* bits = nullptr;
    int length = 0;
    bool ok = X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, info) == 1;
    if (ok) {
        const unsigned char* p = bits;
        ASN1_OCTET_STRING* point = d2i_ASN1_OCTET_STRING(nullptr, &p, length);
        ok = point != nullptr;
        if (ok)
            out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(point)),
                       static_cast<std::size_t>(ASN1_STRING_length(point)));
        ASN1_OCTET_STRING_free(point);
    }
    X509_PUBKEY_free(info);
    return ok;
}

} // namespace

bool engine_ready() { return gostEngine() != nullptr; }

// Accepts 256 or 512 and yields 32 or 64 raw bytes; another size, or a missing engine, gives
// false.
bool digest(int bits, const unsigned char* data, std::size_t length, std::string& out)
{
    const EVP_MD* md = (bits == 256 || bits == 512) ? gostDigest(bits) : nullptr;
    if (!md)
        return false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, value, &size, md, gostEngine()) != 1)
        return false;
    out.assign(reinterpret_cast<char*>(value), size);
    return true;
}

// Makes a key pair and returns the private key DER, the SubjectPublicKeyInfo DER and the bare
// point. An empty paramsDer takes the default set; otherwise it must be exactly one DER object
// identifier. The three outputs are meaningful only when the result is true.
bool generate(int bits, const std::string& paramsDer, std::string& privateDer, std::string& publicInfo,
              std::string& publicValue)
{
    ENGINE* e = gostEngine();
    if (!e)
        return false;
    // CryptoPro-A (256) and TC26 512 A unless the template names another set.
    std::string paramset = "A";
    if (!paramsDer.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(paramsDer.data());
        ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(paramsDer.size()));
        char text[80];
        // The pointer must have reached the end of the input, so trailing bytes after the
        // identifier are refused. The last argument 1 asks for dotted digits rather than a name,
        // which the table below relies on. OBJ_obj2txt returns the full text length, so a result
        // of 80 or more means the text was cut.
        int n = oid && p == reinterpret_cast<const unsigned char*>(paramsDer.data()) + paramsDer.size()
                    ? OBJ_obj2txt(text, sizeof text, oid, 1)
                    : 0;
        ASN1_OBJECT_free(oid);
        if (n <= 0 || n >= static_cast<int>(sizeof text))
            return false;
        paramset = text;
        // The engine's short names: its lookup by OID misses some sets it makes by name.
        static const struct {
            int bits;
            const char* oid;
            const char* name;
        } names[] = {
            {256, "1.2.643.7.1.2.1.1.1", "TCA"}, {256, "1.2.643.7.1.2.1.1.2", "TCB"},
            {256, "1.2.643.7.1.2.1.1.3", "TCC"}, {256, "1.2.643.7.1.2.1.1.4", "TCD"},
            {512, "1.2.643.7.1.2.1.2.1", "A"},   {512, "1.2.643.7.1.2.1.2.2", "B"},
            {512, "1.2.643.7.1.2.1.2.3", "C"},
        };
        // The size must match as well as the identifier: 1.2.643.7.1.2.1.1.1 with 256 becomes TCA.
        // An identifier without an entry stays in dotted form and is passed to the engine as it
        // is.
        for (const auto& n : names)
            if (n.bits == bits && paramset == n.oid)
                paramset = n.name;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(keyNid(bits), e));
    EVP_PKEY* raw = nullptr;
    // The parameter set can be given only between keygen_init and keygen, so this order matters. A
    // set the engine refuses ends the call here.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset.c_str()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    Pkey key(raw);
    return toDer(key.get(), true, privateDer) && toDer(key.get(), false, publicInfo) &&
           publicPoint(key.get(), publicValue);
}

// Signs a digest that is already computed; nothing is hashed here.
bool sign_digest(const std::string& privateDer, const unsigned char* hash, std::size_t length, std::string& out)
{
    Pkey key = privateKey(privateDer);
    if (!key)
        return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), gostEngine()));
    std::size_t size = 0;
    // With a null output this call only reports the room needed. The second call writes the
    // signature and sets the actual size, to which the string is then cut.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &size, hash, length) != 1)
        return false;
    out.assign(size, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &size, hash, length) != 1)
        return false;
    out.resize(size);
    return true;
}

// False covers an undecodable key and a missing engine as well as a signature that does not match;
// the caller cannot tell them apart.
bool verify_digest(const std::string& publicInfo, const unsigned char* hash, std::size_t length,
                   const unsigned char* signature, std::size_t signatureLength)
{
    Pkey key = publicKey(publicInfo);
    if (!key)
        return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), gostEngine()));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature, signatureLength, hash, length) == 1;
}

// Builds a PKCS#10 request in DER. Subject pairs are a field name and a UTF-8 value; extension
// pairs are a name and a value in OpenSSL's configuration syntax. One rejected entry fails the
// whole request, and der is then left unchanged.
bool make_request(const std::string& privateDer, const std::string& publicInfo,
                  const std::vector<std::pair<std::string, std::string>>& subject,
                  const std::vector<std::pair<std::string, std::string>>& extensions, std::string& der)
{
    Pkey key = privateKey(privateDer);
    Pkey pub = publicKey(publicInfo);
    if (!key || !pub)
        return false;
    // The digest used for signing must have the size that belongs to the key, so it is derived
    // from the key's type.
    const int bits = EVP_PKEY_get_id(key.get()) == NID_id_GostR3410_2012_512 ? 512 : 256;
    X509_REQ* req = X509_REQ_new();
    if (!req)
        return false;
    // Version 0 is the encoding of PKCS#10 version 1.
    bool ok = X509_REQ_set_version(req, 0) == 1 && X509_REQ_set_pubkey(req, pub.get()) == 1;
    X509_NAME* name = X509_REQ_get_subject_name(req);
    // Length -1 measures the value as a C string, position -1 appends, and set 0 starts a new name
    // component, so the subject keeps the order of the input. After a failure the remaining
    // entries are skipped.
    for (const auto& entry : subject)
        ok = ok && X509_NAME_add_entry_by_txt(name, entry.first.c_str(), MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(entry.second.c_str()), -1, -1,
                                              0) == 1;
    if (ok && !extensions.empty()) {
        STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
        X509V3_CTX ctx;
        // The request is handed over so that extensions computed from it, such as a subject key
        // identifier, can read its public key, which was set above.
        X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
        for (const auto& entry : extensions) {
            X509_EXTENSION* ext = ok ? X509V3_EXT_nconf(nullptr, &ctx, entry.first.c_str(), entry.second.c_str())
                                     : nullptr;
            if (!ext || !sk_X509_EXTENSION_push(list, ext)) {
                X509_EXTENSION_free(ext);
                ok = false;
            }
        }
        ok = ok && X509_REQ_add_extensions(req, list) == 1;
        // A pushed extension belongs to the list and is freed with it; one that could not be
        // pushed was freed in the loop. The request holds its own encoded copy.
        sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
    }
    // Signing comes last because the signature covers the subject, public key and extensions.
    ok = ok && X509_REQ_sign(req, key.get(), gostDigest(bits)) > 0;
    unsigned char* buffer = nullptr;
    int n = ok ? i2d_X509_REQ(req, &buffer) : 0;
    if (n > 0)
        der.assign(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    OPENSSL_free(buffer);
    X509_REQ_free(req);
    return n > 0;
}

// Output is the 12-byte nonce, the ciphertext, then the 16-byte tag, so 5 bytes of plaintext give
// 33. The nonce is random, so equal inputs give different results. The aad is authenticated but
// not stored: unseal needs the same value again. The key must be 32 bytes.
bool seal(const std::string& key, const std::string& aad, const std::string& plain, std::string& out)
{
    if (key.size() != 32)
        return false;
    unsigned char iv[12];
    if (RAND_bytes(iv, sizeof iv) != 1)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM does not pad; the 16 spare bytes also keep the buffer non-empty for an empty plaintext
    // and are cut off below.
    std::string body(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    // The cipher is chosen first, then the nonce length, and only then key and nonce are set. A
    // null output marks the aad, which must precede the plaintext. The second update overwrites n
    // with the ciphertext length.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, sizeof iv, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&body[0]), &n,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&body[0]) + n, &tail) == 1;
    unsigned char tag[16];
    // The tag exists only after the final step.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    body.resize(static_cast<std::size_t>(n + tail));
    out = std::string(reinterpret_cast<char*>(iv), sizeof iv) + body + std::string(reinterpret_cast<char*>(tag), 16);
    return true;
}

// Reverses seal. The minimum of 28 bytes is nonce plus tag, that is, an empty plaintext; 33 bytes
// leave a ciphertext of 5.
bool unseal(const std::string& key, const std::string& aad, const std::string& sealed, std::string& plain)
{
    if (key.size() != 32 || sealed.size() < 28)
        return false;
    const unsigned char* iv = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t length = sealed.size() - 28;
    std::string tag = sealed.substr(sealed.size() - 16);
    std::string body(length + 16, '\0');
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The final step compares the tag, so the tag must be set before it. Until it succeeds, the
    // bytes in body are unauthenticated and must not reach the caller.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&body[0]), &n, iv + 12,
                                static_cast<int>(length)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, &tag[0]) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&body[0]) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // A wrong key, other aad or altered data ends here: the rejected plaintext is wiped and
        // plain keeps its former value.
        OPENSSL_cleanse(&body[0], body.size());
        return false;
    }
    body.resize(static_cast<std::size_t>(n + tail));
    plain.swap(body);
    return true;
}

} // namespace gosttoken
