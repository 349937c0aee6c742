/*
 * Signs data as a PEM CMS message with a key on a PKCS#11 token and verifies such messages,
 * calling OpenSSL and an engine library through functions looked up by name at run time.
 * crypto_library and engine_library keep the two libraries loaded for the whole process. Session
 * makes the engine OpenSSL's default for one operation and undoes that in its destructor. cms_sign
 * finds the certificate and its key pair on the token before it signs, while cms_verify_sign opens
 * no token session. Both hold OpenSSL objects as raw pointers and release them by hand after an
 * inner try block.
 */
#include "pkcs11_cms.h"

#include "base64.h"
#include "json_text.h"
#include "pkcs11_errors.h"
#include "pkcs11_slots.h"
#include "utf_conversion.h"

#include <mutex>
#include <stdexcept>

// OpenSSL's engine and key structures, only ever handled by pointer; named so that the
// engine library's functions are called with their own types.
struct engine_st;
struct evp_pkey_st;

namespace detail {
namespace crypto {
namespace openssl {

using pkcs11_wrapper::DynamicLibrary;

namespace {

// Reported as the module in the errors built by failure(); it is a label in the error and is not
// opened as a file.
const char kModule[] = "detail/pkcs11/include/pkcs11_wrapper.h";

PError failure(const std::string& text, int line) { return PError(1, PString(text), PString(kModule), PString(), line); }

// Settings of the holders: the text given, or the "rutoken" back end's.
std::string holderSettings(const std::string& settings)
{
    if (!settings.empty())
        return settings;
    // Without a "rutoken" back end the result is empty, which is no JSON document, so the parse in
    // the caller raises.
    std::shared_ptr<pkcs11_wrapper::PKCS11Backend> rutoken = pkcs11_wrapper::find_backend("rutoken");
    return rutoken ? rutoken->settings() : std::string();
}

// One mutex serves both library holders. It is not recursive, so neither holder may call the other
// while it has the lock.
std::mutex& holderLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// The settings matter only until a load succeeds; later calls return the same library whatever
// text they pass. The reference is to a static object, so callers must not unload it.
DynamicLibrary& crypto_library(const std::string& settings)
{
    static DynamicLibrary library;
    std::lock_guard<std::mutex> hold(holderLock());
    if (library.module())
        return library;
    Json::Value root = pkcs11::parse_json(holderSettings(settings));
    if (!library.load(utf8ToWstring(pkcs11::string_member(root, "openssl_path"))))
        throw addon_exception::TokenException(2);
    typedef int (*InitCrypto)(uint64_t, const void*);
    auto init = reinterpret_cast<InitCrypto>(library.get_function("OPENSSL_init_crypto"));
    // OPENSSL_INIT_NO_LOAD_CONFIG
    if (init(0x80, nullptr) == 0) {
        // Unloading makes module() null again, so the next call starts over instead of returning a
        // library whose initialisation failed.
        library.free();
        throw failure("failed init crypto library", 157);
    }
    return library;
}

// Works like crypto_library with its own path member, and also has the library load its engine,
// where 1 is the success value. Session::init later fetches that engine.
DynamicLibrary& engine_library(const std::string& settings)
{
    static DynamicLibrary library;
    std::lock_guard<std::mutex> hold(holderLock());
    if (library.module())
        return library;
    Json::Value root = pkcs11::parse_json(holderSettings(settings));
    if (!library.load(utf8ToWstring(pkcs11::string_member(root, "openssl_engine_library_path"))))
        throw addon_exception::TokenException(2);
    typedef int (*LoadEngine)();
    if (reinterpret_cast<LoadEngine>(library.get_function("rt_eng_load_engine"))() != 1)
        throw failure("failed to load engine", 200);
    return library;
}

// Raises one group of bits in state_ after each completed stage: 3 for both libraries present, 4
// for an engine obtained, 8 for ENGINE_init and 16 for the engine set as default. The destructor
// reads these bits to undo just what was done. Exceptions do not leave this method; they are
// stored in error_ and the result is false.
bool Session::init()
{
    try {
        if (!crypto_.module())
            throw failure("crypto library not loaded", 235);
        if (!engineLibrary_.module())
            throw failure("engine library not loaded", 238);
        state_ |= 3u;
        void* get0 = engineLibrary_.find_function("rt_eng_get0_engine");
        if (!get0)
            throw failure("function not found in library rt_eng_get0_engine", 143);
        engine_ = reinterpret_cast<engine_st* (*)()>(get0)();
        if (!engine_)
            throw failure("failed to get engine", 255);
        state_ |= 4u;
        // ENGINE_init takes a functional reference to the engine, which ENGINE_finish in the
        // destructor gives back. Bit 8 is therefore set only after it succeeds.
        if (reinterpret_cast<int (*)(void*)>(crypto_.get_function("ENGINE_init"))(engine_) == 0)
            throw failure("failed to init engine", 261);
        state_ |= 8u;
        void* setDefault = crypto_.find_function("ENGINE_set_default");
        if (!setDefault)
            throw failure("function not found in library ENGINE_set_default", 143);
        // Every method of the engine but random numbers.
        if (reinterpret_cast<int (*)(void*, unsigned)>(setDefault)(engine_, 0xFFF7) == 0)
            throw failure("failed to init engine", 267);
        state_ |= 16u;
        return true;
    } catch (const PError& e) {
        error_ = e;
    } catch (...) {
        error_ = failure("unknown error on detail::crypto::openssl::Session::init", 276);
    }
    return false;
}

// Undoes the stages in reverse: the engine's methods are unregistered first, while the functional
// reference is still held, and then ENGINE_finish drops it. If init stopped at ENGINE_set_default,
// bits 3, 4 and 8 are set but not 16, so only ENGINE_finish is called. An exception leaving a
// destructor would end the program, so everything is caught.
Session::~Session()
{
    try {
        if ((state_ & 16u) && engine_)
            for (const char* name : {"ENGINE_unregister_pkey_asn1_meths", "ENGINE_unregister_pkey_meths",
                                     "ENGINE_unregister_digests", "ENGINE_unregister_ciphers"})
                if (void* f = crypto_.find_function(name))
                    reinterpret_cast<void (*)(void*)>(f)(engine_);
        if ((state_ & 8u) && engine_)
            if (void* f = crypto_.find_function("ENGINE_finish"))
                reinterpret_cast<int (*)(void*)>(f)(engine_);
    } catch (...) {
    }
}

} // namespace openssl
} // namespace crypto
} // namespace detail

namespace {

using detail::pkcs11_wrapper::DynamicLibrary;
using namespace cryptoki;

// Attribute numbers from the PKCS#11 standard, used in the search templates of cms_sign.
constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0, CKA_TOKEN = 0x1, CKA_PRIVATE = 0x2, CKA_VALUE = 0x11,
                            CKA_CERTIFICATE_TYPE = 0x80, CKA_CERTIFICATE_CATEGORY = 0x87, CKA_ID = 0x102;

// Functions of a library by name; a missing one raises PError 1 naming it.
class Calls {
public:
    explicit Calls(DynamicLibrary& library) : library_(library) {}
    // The function's type is built from R and from the argument types exactly as passed, with no
    // prototype to convert them. Each argument must therefore already have the type of the C
    // parameter: 0L for a long, and static_cast<void*>(nullptr) for a pointer, since a bare
    // nullptr would be deduced as std::nullptr_t.
    template <typename R, typename... A>
    R call(const char* name, A... args)
    {
        return reinterpret_cast<R (*)(A...)>(library_.get_function(name))(args...);
    }
    // Releases never raise: a free function the library lacks leaves the object as it is.
    void release(const char* name, void* object)
    {
        if (!object)
            return;
        try {
            if (void* f = library_.find_function(name))
                reinterpret_cast<void (*)(void*)>(f)(object);
        } catch (...) {
        }
    }
    DynamicLibrary& library() { return library_; }

private:
    DynamicLibrary& library_;
};

// BIO_ctrl returns the length and points data at the BIO's own buffer. The bytes are copied here
// because that buffer goes away when the BIO is freed. An empty BIO gives an empty string.
std::string memoryContents(Calls& crypto, void* bio)
{
    char* data = nullptr;
    long n = crypto.call<long>("BIO_ctrl", bio, 3 /* BIO_CTRL_INFO */, 0L, static_cast<void*>(&data));
    return n > 0 && data ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// BIO_new_mem_buf makes a read-only view and does not copy, so the string must outlive the BIO and
// stay unchanged. Passing a temporary would leave the BIO reading freed memory.
void* memoryBio(Calls& crypto, const std::string& bytes)
{
    return crypto.call<void*>("BIO_new_mem_buf", static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Owns the bytes of one template attribute; findAll points CK_ATTRIBUTE entries into value.
struct Attribute {
    CK_ATTRIBUTE_TYPE type;
    std::string value;
};

// The templates point straight into the strings of attributes, so that vector must not change
// until the search returns. It is taken by non-const reference because pValue is a pointer to
// non-const data. A null table makes find_objects use the default one.
std::vector<CK_OBJECT_HANDLE> findAll(CK_SESSION_HANDLE session, std::vector<Attribute>& attributes)
{
    std::vector<CK_ATTRIBUTE> templ;
    for (Attribute& a : attributes)
        templ.push_back(CK_ATTRIBUTE{a.type, &a.value[0], a.value.size()});
    std::vector<CK_OBJECT_HANDLE> found;
    detail::pkcs11::check_rv(detail::pkcs11::find_objects(session, templ.data(), templ.size(), found, nullptr));
    return found;
}

// PKCS#11 passes numeric attributes as the raw bytes of a CK_ULONG in host order. With an 8-byte
// little-endian CK_ULONG, 3 becomes the byte 03 followed by seven zero bytes.
std::string ulongValue(CK_ULONG v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
const std::string kTrueByte(1, '\1'), kFalseByte(1, '\0');

} // namespace

// Failures while finding the objects or loading the libraries leave as exceptions. A failure after
// that, in the engine session or in the signing, is caught and gives an empty string, so callers
// must test for one.
std::string cms_sign(uint32_t slotId, const std::string& pin, const std::string& certificatePem,
                     const std::string& data, bool detached)
{
    using namespace detail::pkcs11;
    detail::pkcs11_wrapper::Pkcs11FunctionTable& table = detail::pkcs11_wrapper::default_function_table(u"");
    std::shared_ptr<detail::pkcs11_wrapper::PKCS11Backend> rutoken = detail::pkcs11_wrapper::find_backend("rutoken");
    // Held until return, so other users of this lock wait for the whole signature. guard is
    // declared later and is therefore destroyed before the lock is released. The library holders
    // take their own mutex while this one is held; code that takes the two in the opposite order
    // could deadlock.
    std::unique_lock<std::mutex> hold(rutoken->lock());
    SessionGuard guard;
    check_rv(guard.initialize(Pkcs11InitArgs()));
    check_rv(guard.open_session(slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION));
    check_rv(guard.login(CKU_USER, pin));

    std::string der;
    // The token is searched by the certificate's DER bytes, so the armour and the base64 are
    // removed here. PEM_read_bio_X509 further down needs the armour and gets the original text.
    if (!base64::decode(strip_certificate_armour(certificatePem), der))
        throw std::domain_error("invalid base64 certificate text");
    // Asks for a public token object of class 1, a certificate, with type 0, X.509, and category
    // 1, token user, whose value equals the given DER.
    std::vector<Attribute> certificateTemplate = {{CKA_VALUE, der},
                                                  {CKA_CLASS, ulongValue(1)},
                                                  {CKA_TOKEN, kTrueByte},
                                                  {CKA_PRIVATE, kFalseByte},
                                                  {CKA_CERTIFICATE_TYPE, ulongValue(0)},
                                                  {CKA_CERTIFICATE_CATEGORY, ulongValue(1)}};
    std::vector<CK_OBJECT_HANDLE> certificates = findAll(guard.session(), certificateTemplate);
    if (certificates.empty())
        throw addon_exception::TokenException(7);
    // With a null pValue the first call reports just the length of the ID; the second fills a
    // buffer of that size. An empty ID needs no second call.
    CK_ATTRIBUTE idAttribute{CKA_ID, nullptr, 0};
    check_rv(table.C_GetAttributeValue(guard.session(), certificates[0], &idAttribute, 1));
    std::string id(idAttribute.ulValueLen, '\0');
    idAttribute.pValue = id.empty() ? nullptr : &id[0];
    if (!id.empty())
        check_rv(table.C_GetAttributeValue(guard.session(), certificates[0], &idAttribute, 1));
    // PKCS#11 convention gives a certificate and its keys the same CKA_ID, which is how the pair
    // is found; class 3 is a private key and class 2 a public one.
    std::vector<Attribute> privateTemplate = {{CKA_CLASS, ulongValue(3)}, {CKA_ID, id}, {CKA_TOKEN, kTrueByte}};
    std::vector<Attribute> publicTemplate = {{CKA_CLASS, ulongValue(2)}, {CKA_ID, id}, {CKA_TOKEN, kTrueByte}};
    std::vector<CK_OBJECT_HANDLE> privateKeys = findAll(guard.session(), privateTemplate);
    std::vector<CK_OBJECT_HANDLE> publicKeys = findAll(guard.session(), publicTemplate);
    // Two keys with the same ID would make the choice ambiguous, so exactly one of each is
    // required.
    if (privateKeys.size() != 1 || publicKeys.size() != 1)
        throw addon_exception::TokenException(7);

    DynamicLibrary& cryptoLibrary = detail::crypto::openssl::crypto_library(std::string());
    DynamicLibrary& engineLibrary = detail::crypto::openssl::engine_library(std::string());
    std::string answer;
    Calls crypto(cryptoLibrary), engine(engineLibrary);
    void *key = nullptr, *certificateBio = nullptr, *certificate = nullptr, *dataBio = nullptr, *message = nullptr,
         *out = nullptr;
    try {
        // Lives in the outer try block, so the releases below run while the engine is still
        // active, and its destructor runs after them.
        detail::crypto::openssl::Session session(cryptoLibrary, engineLibrary);
        session.init();
        try {
            void* wrap = engine.call<void*>("rt_eng_p11_session_wrap", table.function_list, guard.session(),
                                            static_cast<void*>(nullptr), static_cast<void*>(nullptr));
            // The key is built from object handles of the guard's session, so that session has to
            // stay open and logged in until CMS_sign is done.
            key = engine.call<evp_pkey_st*>("rt_eng_p11_key_pair_wrap", wrap, privateKeys[0], publicKeys[0]);
            certificateBio = memoryBio(crypto, certificatePem);
            certificate = crypto.call<void*>("PEM_read_bio_X509", certificateBio, static_cast<void*>(nullptr),
                                             static_cast<void*>(nullptr), static_cast<void*>(nullptr));
            // Without a key or certificate CMS_sign would make an unsigned message.
            if (!key || !certificate)
                throw PError(1, PString(key ? "failed to read certificate" : "failed to wrap token key"));
            dataBio = memoryBio(crypto, data);
            // CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES, and CMS_DETACHED
            const unsigned flags = 0x100280u | (detached ? 0x40u : 0u);
            message = crypto.call<void*>("CMS_sign", certificate, key, static_cast<void*>(nullptr), dataBio, flags);
            if (!message)
                throw PError(1, PString("failed to sign cms"));
            out = crypto.call<void*>("BIO_new", crypto.call<void*>("BIO_s_mem"));
            if (crypto.call<int>("PEM_write_bio_CMS", out, message) != 1)
                throw PError(1, PString("failed to write cms to output buffer"));
            // Copied before out is released below.
            answer = memoryContents(crypto, out);
        } catch (...) {
        }
        // Reached after success and after failure alike; objects that were not created are still
        // null, and release skips those.
        crypto.release("BIO_free_all", out);
        crypto.release("BIO_free_all", certificateBio);
        crypto.release("BIO_free_all", dataBio);
        crypto.release("CMS_ContentInfo_free", message);
        crypto.release("X509_free", certificate);
        crypto.release("EVP_PKEY_free", key);
    } catch (...) {
    }
    return answer;
}

// The CMS message is PEM, but the certificates are DER: the first goes into the store and the rest
// onto a stack passed as extra certificates. data is read only when detached is true. Errors from
// loading the libraries leave as exceptions; later ones give false and are written to reason if it
// is not null. Success leaves reason untouched.
bool cms_verify_sign(const std::string& cmsPem, const std::string& data, const std::vector<std::string>& certificates,
                     bool detached, PError* reason)
{
    DynamicLibrary& cryptoLibrary = detail::crypto::openssl::crypto_library(std::string());
    DynamicLibrary& engineLibrary = detail::crypto::openssl::engine_library(std::string());
    bool verified = false;
    Calls crypto(cryptoLibrary);
    // Collects the BIOs so that one loop frees them on both paths. They are views over the
    // caller's strings, which must not change before that.
    std::vector<void*> bios;
    void *message = nullptr, *store = nullptr, *trusted = nullptr, *stack = nullptr;
    try {
        detail::crypto::openssl::Session session(cryptoLibrary, engineLibrary);
        session.init();
        try {
            bios.push_back(memoryBio(crypto, cmsPem));
            message = crypto.call<void*>("PEM_read_bio_CMS", bios.back(), static_cast<void*>(nullptr),
                                         static_cast<void*>(nullptr), static_cast<void*>(nullptr));
            if (!message)
                throw PError(1, PString("failed to read cms"));
            if (!certificates.empty()) {
                store = crypto.call<void*>("X509_STORE_new");
                if (!store)
                    throw PError(1, PString("failed to create x509 store"));
                bios.push_back(memoryBio(crypto, certificates[0]));
                trusted = crypto.call<void*>("d2i_X509_bio", bios.back(), static_cast<void*>(nullptr));
                if (!trusted)
                    throw PError(1, PString("failed to load ca cert"));
                // The store takes its own reference to the certificate, so trusted still has to be
                // released separately.
                if (crypto.call<int>("X509_STORE_add_cert", store, trusted) != 1)
                    throw PError(1, PString("failed to add ca cert to store"));
                stack = crypto.call<void*>("OPENSSL_sk_new_null");
                if (!stack)
                    throw PError(1, PString("failed to create certs stack"));
                for (std::size_t i = 1; i < certificates.size(); ++i) {
                    bios.push_back(memoryBio(crypto, certificates[i]));
                    void* extra = crypto.call<void*>("d2i_X509_bio", bios.back(), static_cast<void*>(nullptr));
                    if (crypto.call<int>("OPENSSL_sk_push", stack, static_cast<const void*>(extra)) == 0) {
                        // A failed push leaves the certificate outside the stack, so freeing the
                        // stack would not reach it.
                        crypto.release("X509_free", extra);
                        throw PError(1, PString("failed to add cert to stack"));
                    }
                }
            }
            // Stays null for a message that carries its own content, and CMS_verify then uses the
            // embedded bytes.
            void* content = nullptr;
            if (detached) {
                bios.push_back(memoryBio(crypto, data));
                content = bios.back();
            }
            void* out = crypto.call<void*>("BIO_new", crypto.call<void*>("BIO_s_mem"));
            bios.push_back(out);
            // CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY
            if (crypto.call<int>("CMS_verify", message, stack, store, content, out, 0xA0u) == 1) {
                verified = true;
                memoryContents(crypto, out);
            } else {
                unsigned long code = crypto.call<unsigned long>("ERR_get_error");
                // With a null buffer OpenSSL writes into a static one that later calls overwrite,
                // so the text is copied into a string at once.
                const char* text = crypto.call<const char*>("ERR_error_string", code, static_cast<char*>(nullptr));
                throw PError(1, PString(std::string("CMS verify error: ") + (text ? text : "")));
            }
        } catch (const PError& e) {
            if (reason)
                *reason = e;
        } catch (...) {
            if (reason)
                *reason = PError(1, PString("CMS verify error: unexpected failure"));
        }
        for (void* bio : bios)
            crypto.release("BIO_free_all", bio);
        crypto.release("CMS_ContentInfo_free", message);
        crypto.release("X509_STORE_free", store);
        crypto.release("X509_free", trusted);
        if (stack) {
            // The stack owns the untrusted certificates; without sk_X509_free they go with it.
            if (cryptoLibrary.find_function("sk_X509_free")) {
                crypto.release("sk_X509_free", stack);
            } else {
                void* popFree = cryptoLibrary.find_function("OPENSSL_sk_pop_free");
                void* x509Free = cryptoLibrary.find_function("X509_free");
                // OPENSSL_sk_pop_free calls the given function on each element and then frees the
                // stack, so both functions must be present.
                if (popFree && x509Free)
                    reinterpret_cast<void (*)(void*, void (*)(void*))>(popFree)(
                        stack, reinterpret_cast<void (*)(void*)>(x509Free));
            }
        }
    } catch (...) {
        // Code 0 is taken to mean that no reason has been stored yet; a more exact one from the
        // inner handlers is kept.
        if (reason && reason->code() == 0)
            *reason = PError(1, PString("CMS verify error: unexpected failure"));
    }
    return verified;
}
