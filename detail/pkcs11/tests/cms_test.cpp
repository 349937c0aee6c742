// CMS signed on the token through the token engine and checked by openssl cms; openssl's
// own messages checked by cms_verify_sign.

#include "base64.h"
#include "pkcs11_cms.h"
#include "token_fixture.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <dlfcn.h>

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// The unnamed namespace keeps this function apart from the one of the same name in
// certificates_test.cpp. The raw DER is either wrapped into one-line PEM or passed to
// cms_verify_sign as a certificate.
std::string derOf(const std::string& pemFile)
{
    return run("sh -c 'openssl x509 -in " + pemFile + " -outform DER'");
}

} // namespace

TEST(TokenCms, SignedOnTheTokenVerifiedByOpenssl)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string d = dir.path();
        makeGostToken(d);
        initRutoken();
        // The key pair has to exist first, because certificateFor issues a certificate for the key
        // k1 on the token. The import then uses the same id, which ties the certificate to its
        // private key for cms_sign.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        makeGostCa(d, 256);
        c.that(import_certificate("rutoken:0", kUserPin, "k1", certificateFor(d, "rutoken:0", "k1")),
               "certificate on the token");
        // The certificate as the token lists it: its Base64 body on one line.
        const std::vector<std::string> listed = list_certificates("rutoken:0", kUserPin);
        c.eq(listed.size(), 1u, "one certificate");
        const std::string pem = listed.empty() ? std::string() : listed[0];
        writeFile(d + "/data", "data to sign");
        // Both forms go through the same checks. They differ in where the content comes from:
        // inside the message, or from the data file and the data argument.
        for (bool detached : {false, true}) {
            const std::string tag = detached ? "detached: " : "attached: ";
            const std::string message = cms_sign(0, kUserPin, pem, "data to sign", detached);
            // Searching backwards from position 0 can match just at the start, so this tests for a
            // prefix.
            c.that(message.rfind("-----BEGIN CMS-----\n", 0) == 0, tag + "PEM CMS: " + message);
            writeFile(d + "/m.pem", message);
            // The CA file lets openssl build the chain from the token's certificate. -binary keeps
            // the content free of line-end conversion, so it can be compared byte for byte. A
            // detached message also needs -content, as it carries no data.
            std::string out = run("openssl cms -verify -binary -engine gost -inform PEM -in " + d + "/m.pem -CAfile " +
                                  d + "/ca.pem" + (detached ? " -content " + d + "/data" : std::string()) +
                                  " -out " + d + "/content");
            c.that(out.find("Verification successful") != std::string::npos, tag + "openssl cms -verify: " + out);
            c.eq(readAll(d + "/content"), std::string("data to sign"), tag + "content openssl read back");
            const std::string print =
                run("openssl cms -cmsout -print -engine gost -inform PEM -in " + d + "/m.pem");
            // Attribute names as openssl prints them.
            c.that(print.find("signingTime") != std::string::npos, tag + "signing time\n" + print);
            c.that(print.find("id-smime-aa-signingCertificateV2") != std::string::npos, tag + "signing certificate v2");
            c.that(print.find("SMIME Capabilities") == std::string::npos &&
                       print.find("smimeCapabilities") == std::string::npos,
                   tag + "no S/MIME capabilities");
            // Comparing with the flag checks both directions: the marker must appear in the
            // detached message and must be missing from the attached one.
            c.eq(print.find("eContent: <ABSENT>") != std::string::npos, detached, tag + "content absent when detached");
            // Our own check of the token's message, attached and detached.
            c.that(cms_verify_sign(message, detached ? "data to sign" : "", {}, detached), tag + "cms_verify_sign");
        }
        // The PEM body on several lines is refused by the strict decoder, before OpenSSL
        // (whose failures would be swallowed into an empty answer).
        std::string broken = pem;
        // The header line has 27 characters, so its line end is at index 27 and the body starts at
        // 28. Inserting at 27 + 65 = 92 breaks the body after 64 characters, the usual PEM width.
        // import_certificate takes such lines, but cms_sign does not.
        broken.insert(broken.find('\n') + 65, "\n");
        bool raised = false;
        // Catching just std::domain_error pins the kind of error: another exception would leave
        // this block and would not count as the expected refusal.
        try {
            cms_sign(0, kUserPin, broken, "x", false);
        } catch (const std::domain_error&) {
            raised = true;
        }
        c.that(raised, "broken lines raise the decoder's error");
        // TokenException 7: a certificate that is not on the token.
        const std::string caPem =
            "-----BEGIN CERTIFICATE-----\n" + base64::encode(derOf(d + "/ca.pem")) + "\n-----END CERTIFICATE-----\n";
        // The CA certificate was re-encoded on one line so that it passes the strict decoder. The
        // error then comes from looking it up on the token and not from its format.
        c.eq(errorCode([&] { cms_sign(0, kUserPin, caPem, "x", false); }), tokenCode(7),
             "certificate not on the token");
        return c.failures;
    });
}

TEST(TokenCms, VerifiesOpensslMessages)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string d = dir.path();
        makeGostToken(d);
        initRutoken();
        // The CA signs the messages itself with ca.key, so this test needs no key pair or
        // certificate on the token.
        makeGostCa(d, 256);
        writeFile(d + "/data", "signed by openssl");
        for (bool detached : {false, true}) {
            const std::string tag = detached ? "detached: " : "attached: ";
            // openssl cms -sign leaves the content out by default, and -nodetach puts it in for
            // the attached pass.
            run("openssl cms -sign -binary -nosmimecap -engine gost -signer " + d + "/ca.pem -inkey " + d +
                "/ca.key -in " + d + "/data -outform PEM -out " + d + "/m.pem" + (detached ? "" : " -nodetach"));
            const std::string message = readAll(d + "/m.pem");
            c.that(message.rfind("-----BEGIN CMS-----", 0) == 0, tag + "openssl wrote " + message);
            c.that(cms_verify_sign(message, detached ? "signed by openssl" : "", {}, detached), tag + "accepted");
            // With a trusted certificate and an untrusted one: the store and stack are built.
            const std::string ca = derOf(d + "/ca.pem");
            // The first entry of the list is the trusted certificate and the second the untrusted
            // one. Passing the CA twice fills both places while the message still verifies.
            c.that(cms_verify_sign(message, detached ? "signed by openssl" : "", {ca, ca}, detached),
                   tag + "with trusted and untrusted certificates");
            // In the attached pass the message would verify without the list, so the false answer
            // there comes from the unreadable entry: it is not skipped.
            c.that(!cms_verify_sign(message, "", {"not DER"}, detached), tag + "a trusted certificate that is no DER");
            // Replacing the data makes sense just for a detached message, whose content comes from
            // the caller.
            if (detached) {
                c.that(!cms_verify_sign(message, "other data", {}, true), tag + "other data answers false");
                // The swallowed failure is handed over when asked for.
                PError reason;
                // The optional last argument receives the reason. The answer stays false and no
                // exception is raised, the same as without it.
                c.that(!cms_verify_sign(message, "other data", {}, true, &reason), tag + "false with a reason");
                c.eq(reason.code(), 1, tag + "reason code");
                const std::string text = reason.message().toStdString();
                // The prefix itself is 24 characters long, so a size above 24 demands some text of
                // OpenSSL's error after it.
                c.that(text.rfind("CMS verify error: error:", 0) == 0 && text.size() > 24, tag + "reason " + text);
                PError none;
                c.that(cms_verify_sign(message, "signed by openssl", {}, true, &none), tag + "accepted with a cell");
                // Success leaves the code at 0, so a caller can tell an accepted message from a
                // refused one by the cell as well.
                c.eq(none.code(), 0, tag + "no reason when accepted");
            }
        }
        // Text that cannot be read as CMS also answers false. Its reason is a fixed text, unlike
        // the OpenSSL error reported when a readable message fails to verify.
        c.that(!cms_verify_sign("not a message", "", {}, false), "no message answers false");
        PError unread;
        c.that(!cms_verify_sign("not a message", "", {}, false, &unread), "no message, with a reason");
        c.eq(unread.message().toStdString(), std::string("failed to read cms"), "the reason of no message");
        return c.failures;
    });
}

TEST(TokenCms, FailingCryptoInitialisationIsRetried)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        const std::string calls = dir.path() + "/calls";
        ::setenv("TESSARY_CRYPTO_CALLS", calls.c_str(), 1);
        // The engine library is the usual one and just the crypto library is replaced, so the
        // failure comes from initialising the latter.
        init_library(u16(settings("rutoken", ourModule(), libPath("rtengine.so"),
                                  libPath("pkcs11_fixture_failing_crypto.so"))));
        // A failed initialisation raises an error, whereas a failed verification answers false.
        // The message "x" is no CMS, yet it is not what gets reported, as initialisation comes
        // first.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            std::string message;
            c.eq(errorCode([&] { cms_verify_sign("x", "", {}, false); }, &message), 1, "PError 1");
            c.eq(message, std::string("failed init crypto library"), "message");
        }
        // One line per attempt is expected. A remembered failure would leave a single line, and a
        // retry inside one operation would leave more than two.
        c.eq(readAll(calls), std::string("init\ninit\n"), "the second operation loads and initialises again");
        return c.failures;
    });
}

TEST(OpensslSession, InitFailuresKeptAsTheError)
{
    using detail::pkcs11_wrapper::DynamicLibrary;
    // none is left unloaded on purpose and stands for the missing library in the first two rows.
    DynamicLibrary none, crypto, engine;
    ASSERT_TRUE(crypto.load(u16(systemCrypto())));
    ASSERT_TRUE(engine.load(u16(systemCrypto()))); // a library without the engine's functions
    // The first two rows expect state 0 although one library is loaded, so the flags are set when
    // both are present. In the third row they stay set, 1 + 2 = 3, even though init() fails later.
    // libcrypto has none of the rt_eng functions, so that row also fixes which missing name is
    // reported.
    struct Case {
        DynamicLibrary* crypto;
        DynamicLibrary* engine;
        const char* message;
        uint32_t state; // flags 0 and 1: both libraries present
    } cases[] = {
        {&none, &engine, "crypto library not loaded", 0},
        {&crypto, &none, "engine library not loaded", 0},
        {&crypto, &engine, "function not found in library rt_eng_get0_engine", 3},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.message);
        // A new session for each row keeps the error and the state of one case out of the next.
        detail::crypto::openssl::Session session(*row.crypto, *row.engine);
        EXPECT_FALSE(session.init());
        EXPECT_EQ(session.error().code(), 1);
        EXPECT_EQ(session.error().message().toStdString(), row.message);
        EXPECT_EQ(session.state(), row.state);
    }
}

TEST(TokenCms, TwoPrivateKeysOfTheCertificateId)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string d = dir.path();
        makeGostToken(d);
        initRutoken();
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        makeGostCa(d, 256);
        c.that(import_certificate("rutoken:0", kUserPin, "k1", certificateFor(d, "rutoken:0", "k1")), "certificate");
        // create_key_pair accepts an id already in use, which leaves two private keys beside one
        // certificate.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "second pair of the id");
        const std::string pem = list_certificates("rutoken:0", kUserPin).at(0);
        // cms_sign refuses instead of picking one of the keys, with the same code as for a
        // certificate that is not on the token. The wrong PIN below gives a different error
        // although both keys are still there, so the login comes before the key search.
        c.eq(errorCode([&] { cms_sign(0, kUserPin, pem, "x", false); }), tokenCode(7), "two private keys");
        // CKR_PIN_INCORRECT 0xA0 from the login of cms_sign.
        c.eq(errorCode([&] { cms_sign(0, "00000000", pem, "x", false); }), rvCode(0xA0), "wrong PIN");
        return c.failures;
    });
}

TEST(TokenEngine, WrappedKeySignsOnTheToken)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        initRutoken();
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        void* library = ::dlopen(libPath("rtengine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        c.that(library != nullptr, "engine library");
        // Leaving here matters because on glibc a null handle makes dlsym search the program's
        // global scope instead of this library.
        if (!library)
            return c.failures;
        // The function types are written out by hand and the casts hide a mismatch from the
        // compiler, so they must follow the engine's exports exactly.
        auto load = reinterpret_cast<int (*)()>(::dlsym(library, "rt_eng_load_engine"));
        auto get0 = reinterpret_cast<ENGINE* (*)()>(::dlsym(library, "rt_eng_get0_engine"));
        auto sessionWrap = reinterpret_cast<void* (*)(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, void*, void*)>(
            ::dlsym(library, "rt_eng_p11_session_wrap"));
        auto keyWrap = reinterpret_cast<EVP_PKEY* (*)(void*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)>(
            ::dlsym(library, "rt_eng_p11_key_pair_wrap"));
        c.that(load && get0 && sessionWrap && keyWrap, "the four functions");
        c.eq(load(), 1, "engine loaded");
        ENGINE* engine = get0();
        c.that(engine != nullptr && std::string(ENGINE_get_id(engine)) == "rtengine", "engine");

        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        // The engine gets the same function list and session that the test uses. The test's login
        // therefore covers the engine's signing, and its logout below takes that away again.
        CK_FUNCTION_LIST* list = table.function_list;
        list->C_Initialize(nullptr);
        CK_SESSION_HANDLE s = 0;
        list->C_OpenSession(0, 6, nullptr, nullptr, &s);
        list->C_Login(s, 1, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)), 8);
        // Returns the first object of the class, or 0 when there is none. The token holds one key
        // pair, so one handle is enough. C_FindObjectsFinal must close the search before the next
        // call can start another on this session.
        auto find = [&](CK_ULONG cls) {
            CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
            CK_OBJECT_HANDLE h = 0;
            CK_ULONG n = 0;
            list->C_FindObjectsInit(s, &t, 1);
            list->C_FindObjects(s, &h, 1, &n);
            list->C_FindObjectsFinal(s);
            return h;
        };
        const CK_OBJECT_HANDLE priv = find(3), pub = find(2);
        // The handles go in as private key first, then public key. Both have the same type, so the
        // compiler would not notice a swap.
        EVP_PKEY* key = keyWrap(sessionWrap(list, s, nullptr, nullptr), priv, pub);
        c.that(key != nullptr, "wrapped key");
        if (key) {
            c.eq(EVP_PKEY_get_id(key), NID_id_GostR3410_2012_256, "GOST R 34.10-2012 256-bit key");
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
            // A 256-bit GOST key signs a 32-byte digest, and the signature is two 32-byte numbers,
            // 64 bytes together.
            unsigned char digest[32], signature[64];
            for (int i = 0; i < 32; ++i)
                digest[i] = static_cast<unsigned char>(i + 1);
            // EVP_PKEY_sign reads the buffer size from length and writes the signature's size
            // back, which is checked below.
            std::size_t length = sizeof signature;
            c.that(ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                       EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) == 1,
                   "OpenSSL signs with the wrapped key");
            c.eq(length, 64u, "signature size");
            // The token itself accepts the signature for its public key.
            CK_MECHANISM m{0x1201, nullptr, 0};
            list->C_VerifyInit(s, &m, pub);
            // The signature goes to the token just as OpenSSL returned it, so this also shows that
            // the engine's byte layout is the one the token expects.
            c.eq(list->C_Verify(s, digest, 32, signature, 64), 0ul, "C_Verify on the token");
            EVP_PKEY_CTX_free(ctx);
            EVP_PKEY_free(key);
        }
        list->C_Logout(s);
        // Without a logged-in user the token refuses, and so does OpenSSL.
        EVP_PKEY* again = keyWrap(sessionWrap(list, s, nullptr, nullptr), priv, pub);
        EVP_PKEY_CTX* ctx = again ? EVP_PKEY_CTX_new(again, nullptr) : nullptr;
        unsigned char digest[32] = {1}, signature[64];
        std::size_t length = sizeof signature;
        // Wrapping the key and EVP_PKEY_sign_init must still succeed after the logout. The refusal
        // is expected from the signing call itself, where the token is asked to use the key.
        c.that(ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                   EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) != 1,
               "no signature without the token's login");
        // Both free functions accept null, so this cleanup also holds when the wrapping failed.
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(again);
        list->C_CloseSession(s);
        list->C_Finalize(nullptr);
        return c.failures;
    });
}
