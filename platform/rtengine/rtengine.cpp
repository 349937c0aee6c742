// The token engine. rt_eng_load_engine (or OpenSSL's dynamic loader, through bind_engine)
// binds the gost engine, registers its key formats and makes "rtengine",
// which offers the gost engine's digests, ciphers and key formats; its GOST R 34.10-2012
// key methods are the gost engine's with signing replaced: a key made by
// rt_eng_p11_key_pair_wrap holds only the public half and signs with C_SignInit/C_Sign
// through the wrapped function list and session.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "cryptoki_types.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Routes signing with chosen GOST keys to a Cryptoki token and leaves other work to the gost
// engine. Both ways of loading pass through prepareGost, which must come first because the
// delegating callbacks read gGost. A caller then wraps a session, and with it a key pair; the
// resulting EVP_PKEY carries a KeyWrap as extra data. When OpenSSL signs, tokenSign looks for that
// data and uses the token if it is there, or the gost engine's own signing if not. The state is
// global to the process.
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace cryptoki;

namespace {

constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x11, CKA_GOSTR3410_PARAMS = 0x250, CKA_GOSTR3411_PARAMS = 0x251;

// The function list is borrowed, so it has to outlive the wrappers and the keys made from them.
struct SessionWrap {
    CK_FUNCTION_LIST* list;
    CK_SESSION_HANDLE session;
};

// Holds its own copy of the session pair, so a key does not depend on the entry in gSessions. bits
// is 256 or 512, as set by publicKeyFromToken.
struct KeyWrap {
    SessionWrap session;
    CK_OBJECT_HANDLE privateKey;
    int bits;
};

// Taken by the exported functions that load or look up. It is not recursive, so prepareGost,
// describe and bind must not lock it themselves.
std::mutex gLock;
ENGINE* gGost = nullptr;
// Kept apart from gGost: once the engine is held, a failed later step is remembered here and not
// tried again, while a missing engine leaves gGost null and is looked for at the next call.
bool gGostReady = false;
ENGINE* gEngine = nullptr;
EVP_PKEY_METHOD* gMethod256 = nullptr;
EVP_PKEY_METHOD* gMethod512 = nullptr;
int gKeyIndex = -1;
// The entries are allocated separately, so pointers given to callers stay valid when the vector
// grows.
std::vector<std::unique_ptr<SessionWrap>> gSessions;

int (*gOriginalSign256)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t) = nullptr;
int (*gOriginalSign512)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t) = nullptr;

// OpenSSL calls this when a key is freed. For a key without a wrapper ptr is null, which delete
// accepts.
void freeKeyWrap(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<KeyWrap*>(ptr); }

// The token signs the digest; the answer keeps the token's byte order, which is OpenSSL's.
int tokenSign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen)
{
    EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(ctx);
    KeyWrap* wrap = key ? static_cast<KeyWrap*>(EVP_PKEY_get_ex_data(key, gKeyIndex)) : nullptr;
    // A key without a wrapper is an ordinary one of the gost engine, so the saved function for its
    // size signs it.
    if (!wrap) {
        auto original = key && EVP_PKEY_get_id(key) == NID_id_GostR3410_2012_512 ? gOriginalSign512 : gOriginalSign256;
        return original ? original(ctx, sig, siglen, tbs, tbslen) : 0;
    }
    // A signature is two numbers of the key's size: 256 / 4 = 64 bytes, 512 / 4 = 128 bytes.
    const std::size_t size = static_cast<std::size_t>(wrap->bits / 4);
    if (!siglen)
        return 0;
    // A null buffer is OpenSSL's way of asking for the length, so the token is not involved yet.
    if (!sig) {
        *siglen = size;
        return 1;
    }
    if (*siglen < size)
        return 0;
    CK_MECHANISM mechanism{wrap->bits == 512 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
    CK_FUNCTION_LIST* list = wrap->session.list;
    // The session holds the started operation, so C_Sign must follow on the same session.
    if (list->C_SignInit(wrap->session.session, &mechanism, wrap->privateKey) != CKR_OK)
        return 0;
    // Goes in as the room in the buffer and comes back as the bytes written.
    CK_ULONG length = size;
    if (list->C_Sign(wrap->session.session, const_cast<unsigned char*>(tbs), tbslen, sig, &length) != CKR_OK)
        return 0;
    *siglen = length;
    return 1;
}

// With method null OpenSSL asks for the list of supported key types, and the gost engine's list is
// passed on. Otherwise the two replaced methods are matched first and other types are delegated.
int tokenPkeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid)
{
    ENGINE_PKEY_METHS_PTR gost = ENGINE_get_pkey_meths(gGost);
    if (!method)
        return gost ? gost(gGost, nullptr, nids, 0) : 0;
    if (nid == NID_id_GostR3410_2012_256 && gMethod256) {
        *method = gMethod256;
        return 1;
    }
    if (nid == NID_id_GostR3410_2012_512 && gMethod512) {
        *method = gMethod512;
        return 1;
    }
    return gost ? gost(gGost, method, nids, nid) : 0;
}

// Key formats, and likewise digests and ciphers below, go straight through, with gGost in place of
// the engine OpenSSL passes in.
int tokenAsn1Methods(ENGINE*, EVP_PKEY_ASN1_METHOD** method, const int** nids, int nid)
{
    ENGINE_PKEY_ASN1_METHS_PTR gost = ENGINE_get_pkey_asn1_meths(gGost);
    return gost ? gost(gGost, method, nids, nid) : 0;
}

int tokenDigests(ENGINE*, const EVP_MD** digest, const int** nids, int nid)
{
    ENGINE_DIGESTS_PTR gost = ENGINE_get_digests(gGost);
    return gost ? gost(gGost, digest, nids, nid) : 0;
}

int tokenCiphers(ENGINE*, const EVP_CIPHER** cipher, const int** nids, int nid)
{
    ENGINE_CIPHERS_PTR gost = ENGINE_get_ciphers(gGost);
    return gost ? gost(gGost, cipher, nids, nid) : 0;
}

// Clones the gost engine's method for nid and swaps in tokenSign, storing the replaced function in
// original for keys without a wrapper. Returns null when the gost engine has no such method.
EVP_PKEY_METHOD* signingCopy(int nid, int (*&original)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*,
                                                       size_t))
{
    ENGINE_PKEY_METHS_PTR gost = ENGINE_get_pkey_meths(gGost);
    EVP_PKEY_METHOD* source = nullptr;
    if (!gost || !gost(gGost, &source, nullptr, nid) || !source)
        return nullptr;
    int id = 0, flags = 0;
    // EVP_PKEY_meth_copy leaves the target's id and flags alone, so the flags are given at
    // creation.
    EVP_PKEY_meth_get0_info(&id, &flags, source);
    EVP_PKEY_METHOD* copy = EVP_PKEY_meth_new(nid, flags);
    if (!copy)
        return nullptr;
    EVP_PKEY_meth_copy(copy, source);
    int (*signInit)(EVP_PKEY_CTX*) = nullptr;
    EVP_PKEY_meth_get_sign(source, &signInit, &original);
    // The gost engine's init step is kept, since tokenSign may still hand over to its signing.
    EVP_PKEY_meth_set_sign(copy, signInit, tokenSign);
    return copy;
}

// The gost engine under ours, its key formats known to every decoder; once per process.
bool prepareGost()
{
    if (gGost)
        return gGostReady;
    ENGINE_load_builtin_engines();
    ENGINE* gost = ENGINE_by_id("gost");
    if (!gost)
        return false;
    if (!ENGINE_init(gost)) {
        // ENGINE_by_id gave a structural reference and ENGINE_init adds a functional one. Here
        // only the first exists; the next failure has to give back both.
        ENGINE_free(gost);
        return false;
    }
    // Without them d2i_PUBKEY knows no GOST key, and no token key could be wrapped.
    if (!ENGINE_register_pkey_asn1_meths(gost)) {
        ENGINE_finish(gost);
        ENGINE_free(gost);
        return false;
    }
    // Set before the copies are made, because signingCopy reads gGost. The references are kept
    // from here on.
    gGost = gost;
    gKeyIndex = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKeyWrap);
    gMethod256 = signingCopy(NID_id_GostR3410_2012_256, gOriginalSign256);
    gMethod512 = signingCopy(NID_id_GostR3410_2012_512, gOriginalSign512);
    gGostReady = gKeyIndex >= 0 && gMethod256 && gMethod512;
    return gGostReady;
}

bool describe(ENGINE* e)
{
    return ENGINE_set_id(e, "rtengine") && ENGINE_set_name(e, "Token engine over the gost engine") &&
           ENGINE_set_digests(e, tokenDigests) && ENGINE_set_ciphers(e, tokenCiphers) &&
           ENGINE_set_pkey_meths(e, tokenPkeyMethods) && ENGINE_set_pkey_asn1_meths(e, tokenAsn1Methods);
}

bool bind()
{
    if (!prepareGost())
        return false;
    ENGINE* e = ENGINE_new();
    if (!e || !describe(e) || !ENGINE_add(e)) {
        // ENGINE_free accepts null, so this also covers a failed ENGINE_new.
        ENGINE_free(e);
        return false;
    }
    gEngine = e;
    return true;
}

// Writes a DER length: 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C. Two length
// bytes reach 65535, which is enough because readAttribute limits each value to 4096 bytes.
void appendLength(std::string& out, std::size_t n)
{
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
}

std::string tlv(char tag, const std::string& body)
{
    std::string out(1, tag);
    appendLength(out, body.size());
    return out + body;
}

bool readAttribute(const SessionWrap& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::string& value)
{
    CK_ATTRIBUTE a{type, nullptr, 0};
    // With a null pValue the first call only asks for the length. The limit also rejects the
    // all-ones length Cryptoki gives for an attribute it cannot supply.
    if (s.list->C_GetAttributeValue(s.session, object, &a, 1) != CKR_OK || a.ulValueLen > 4096)
        return false;
    value.assign(a.ulValueLen, '\0');
    a.pValue = value.empty() ? nullptr : &value[0];
    // An empty attribute counts as read, with no second call.
    if (!value.empty() && s.list->C_GetAttributeValue(s.session, object, &a, 1) != CKR_OK)
        return false;
    value.resize(a.ulValueLen);
    return true;
}

// SubjectPublicKeyInfo of a GOST R 34.10-2012 key from its Cryptoki attributes.
EVP_PKEY* publicKeyFromToken(const SessionWrap& s, CK_OBJECT_HANDLE publicKey, int& bits)
{
    std::string keyTypeBytes, value, params, digestParams;
    // The size is compared first because the bytes are then copied straight into a CK_ULONG.
    if (!readAttribute(s, publicKey, CKA_KEY_TYPE, keyTypeBytes) || keyTypeBytes.size() != sizeof(CK_ULONG) ||
        !readAttribute(s, publicKey, CKA_VALUE, value) || !readAttribute(s, publicKey, CKA_GOSTR3410_PARAMS, params))
        return nullptr;
    CK_ULONG keyType;
    std::memcpy(&keyType, keyTypeBytes.data(), sizeof keyType);
    if (keyType == CKK_GOSTR3410)
        bits = 256;
    else if (keyType == CKK_GOSTR3410_512)
        bits = 512;
    else
        return nullptr;
    // The public value is a point of two coordinates, 64 bytes for a 256-bit key and 128 for a
    // 512-bit one.
    if (value.size() != static_cast<std::size_t>(bits / 4))
        return nullptr;
    // The digest parameters are optional. Clearing drops anything a failed read left behind.
    if (!readAttribute(s, publicKey, CKA_GOSTR3411_PARAMS, digestParams))
        digestParams.clear();
    // id-tc26-gost3410-12-256 / -512
    const std::string algorithm = bits == 256 ? std::string("\x06\x08\x2A\x85\x03\x07\x01\x01\x01\x01", 10)
                                              : std::string("\x06\x08\x2A\x85\x03\x07\x01\x01\x01\x02", 10);
    // The parameters are inserted as they come, so the token must supply them already DER encoded.
    // The zero byte says the bit string has no unused bits. For a 64-byte value the octet string
    // takes 66 bytes and the bit string body 67.
    const std::string info =
        tlv('\x30', tlv('\x30', algorithm + tlv('\x30', params + digestParams)) +
                        tlv('\x03', std::string(1, '\0') + tlv('\x04', value)));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(info.data());
    return d2i_PUBKEY(nullptr, &p, static_cast<long>(info.size()));
}

} // namespace

// Repeated calls succeed without binding again; after a failure gEngine is still null, so the next
// call tries once more.
ENGINE_EXPORT int rt_eng_load_engine()
{
    std::lock_guard<std::mutex> hold(gLock);
    if (gEngine)
        return 1;
    return bind() ? 1 : 0;
}

// The caller gets no reference of its own, and null before a successful rt_eng_load_engine.
ENGINE_EXPORT ENGINE* rt_eng_get0_engine()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gEngine;
}

// One wrapper per function list and session, kept while the library is loaded.
ENGINE_EXPORT void* rt_eng_p11_session_wrap(CK_FUNCTION_LIST* list, CK_SESSION_HANDLE session, void*, void*)
{
    if (!list)
        return nullptr;
    std::lock_guard<std::mutex> hold(gLock);
    // The same pair gives the same pointer again. It belongs to gSessions and must not be freed by
    // the caller.
    for (const auto& s : gSessions)
        if (s->list == list && s->session == session)
            return s.get();
    gSessions.push_back(std::unique_ptr<SessionWrap>(new SessionWrap{list, session}));
    return gSessions.back().get();
}

ENGINE_EXPORT EVP_PKEY* rt_eng_p11_key_pair_wrap(void* sessionWrap, CK_OBJECT_HANDLE privateKey,
                                                 CK_OBJECT_HANDLE publicKey)
{
    // Needs rt_eng_load_engine to have succeeded, since the key is tied to gEngine.
    if (!sessionWrap || !gEngine)
        return nullptr;
    const SessionWrap& s = *static_cast<SessionWrap*>(sessionWrap);
    int bits = 0;
    EVP_PKEY* key = publicKeyFromToken(s, publicKey, bits);
    if (!key)
        return nullptr;
    std::unique_ptr<KeyWrap> wrap(new KeyWrap{s, privateKey, bits});
    // Signing goes to this engine's methods whatever engine is the default.
    if (!EVP_PKEY_set1_engine(key, gEngine) || !EVP_PKEY_set_ex_data(key, gKeyIndex, wrap.get())) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    // The key owns the wrapper now and freeKeyWrap deletes it. Until this point the unique_ptr
    // does so on the failure path.
    wrap.release();
    return key;
}

// Entry points of OpenSSL's dynamic engine loader ("openssl engine /path/rtengine.so").
ENGINE_EXPORT unsigned long v_check(unsigned long version)
{
    // Zero tells the loader to refuse the library.
    return version >= OSSL_DYNAMIC_OLDEST ? OSSL_DYNAMIC_VERSION : 0;
}

ENGINE_EXPORT int bind_engine(ENGINE* e, const char* id, const dynamic_fns* fns)
{
    // Differing addresses mean the library has its own copy of OpenSSL's state, so it takes over
    // the host's allocators before anything is allocated.
    if (ENGINE_get_static_state() != fns->static_state) {
        CRYPTO_set_mem_functions(fns->mem_fns.malloc_fn, fns->mem_fns.realloc_fn, fns->mem_fns.free_fn);
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    }
    // By name ("rtengine", found in OPENSSL_ENGINES) or by the library's own path.
    if (id) {
        // Only the part after the last slash counts: /usr/lib/rtengine.so is compared as
        // rtengine.so.
        const char* name = std::strrchr(id, '/') ? std::strrchr(id, '/') + 1 : id;
        if (std::strcmp(name, "rtengine") != 0 && std::strcmp(name, "rtengine.so") != 0)
            return 0;
    }
    std::lock_guard<std::mutex> hold(gLock);
    // The loader created e, so it only has to be filled in, without the ENGINE_new and ENGINE_add
    // of bind.
    return prepareGost() && describe(e) ? 1 : 0;
}
