// Digests and signatures on the token, checked with openssl and the gost engine.

#include "base64.h"
#include "token_fixture.h"

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// Gives the same form as hash(): openssl writes the raw digest bytes, base64 -w0 encodes them on
// one line and noBlanks strips white space. The pipe ends in base64, so a failing openssl yields
// an empty string and shows up as a failed comparison. The command sits inside single quotes, so
// the path must hold no quote or blank.
std::string opensslDigest(const std::string& file, int bits)
{
    return noBlanks(run("sh -c 'openssl dgst -engine gost -md_gost12_" + std::to_string(bits) + " -binary " + file +
                        " 2>/dev/null | base64 -w0'"));
}

} // namespace

TEST(TokenSigning, DigestsAndSignaturesCheckedByOpenssl)
{
    // The body hands its collected failures back as the result instead of using EXPECT macros, so
    // one failed check does not stop the later ones.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        initRutoken();
        const std::string d = dir.path();
        writeFile(d + "/abc", "abc");
        // Differs from "abc" in the last byte only and serves as the counter-example when
        // signatures are verified.
        writeFile(d + "/abd", "abd");
        // Published GOST R 34.11-2012 digest of "abc" (256 bits) as openssl dgst prints it.
        c.eq(opensslDigest(d + "/abc", 256), std::string("TikZzxN+1B7E+2JwxhgmzE//tmA0HgrzaIzQYm0jtIE="), "openssl");
        // Each pass overwrites pub.pem, digest, raw.sig and hashed.sig with those of its own key,
        // so the steps of one pass must stay together and in order.
        for (int bits : {256, 512}) {
            const std::string id = "k" + std::to_string(bits);
            const std::string tag = std::to_string(bits) + " bits: ";
            // The generation mechanism alone sets the key size: 0x1200 makes the 256-bit pair
            // "k256", 0xD4321005 the 512-bit pair "k512".
            c.that(create_key_pair("rutoken:0", kUserPin, bits == 256 ? 0x1200 : 0xD4321005, id), tag + "pair");
            // No digest size is passed. It follows from the key that the id names, so the same
            // call gives 32 bytes for "k256" and 64 for "k512".
            const std::string digest = hash("rutoken:0", kUserPin, id, "abc");
            c.eq(digest, opensslDigest(d + "/abc", bits), tag + "hash equals openssl dgst");
            // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11
            // groups and 44 characters, 64 bytes make 22 groups and 88.
            c.eq(digest.size(), bits == 256 ? 44u : 88u, tag + "Base64 length");

            makeGostCa(d, bits);
            // Has to come before the openssl call below, which reads the public key out of the
            // certificate <id>.pem. This way openssl gets the key without asking the layer under
            // test.
            certificateFor(d, "rutoken:0", id);
            run("openssl x509 -engine gost -in " + d + "/" + id + ".pem -pubkey -noout -out " + d + "/pub.pem");
            std::string digestBytes, raw, hashed;
            // pkeyutl works on the digest's bytes, while hash() returns Base64 text.
            base64::decode(digest, digestBytes);
            writeFile(d + "/digest", digestBytes);

            // sign() takes the finished digest in Base64, not the data, and returns the signature
            // in Base64 too.
            const std::string rawSignature = sign("rutoken:0", kUserPin, id, digest);
            base64::decode(rawSignature, raw);
            writeFile(d + "/raw.sig", raw);
            // A GOST signature is two numbers of the key's length, so bits / 8 * 2 bytes: 64 for
            // 256 bits, 128 for 512.
            c.eq(raw.size(), static_cast<std::size_t>(bits / 4), tag + "signature size");
            // pkeyutl does no hashing here, which makes it the match for sign(). The verdict is
            // read from the printed text.
            std::string out = run("openssl pkeyutl -engine gost -verify -pubin -inkey " + d + "/pub.pem -in " + d +
                                  "/digest -sigfile " + d + "/raw.sig");
            c.that(out.find("Signature Verified Successfully") != std::string::npos, tag + "pkeyutl: " + out);
            // verify_sign gets the data and hashes it itself, so this also proves that hash()
            // followed by sign() equals signing the data.
            c.that(verify_sign("rutoken:0", kUserPin, id, rawSignature, "abc"), tag + "verify_sign of sign");

            // Takes the data itself, so the outside check is dgst -verify, which hashes the file
            // before it verifies.
            const std::string withHash = sign_with_hash("rutoken:0", kUserPin, id, "abc");
            base64::decode(withHash, hashed);
            writeFile(d + "/hashed.sig", hashed);
            out = run("openssl dgst -engine gost -md_gost12_" + std::to_string(bits) + " -verify " + d +
                      "/pub.pem -signature " + d + "/hashed.sig " + d + "/abc");
            c.that(out.find("Verified OK") != std::string::npos, tag + "dgst -verify: " + out);
            // Same key and signature over the other file: proves that the check above can fail.
            out = run("openssl dgst -engine gost -md_gost12_" + std::to_string(bits) + " -verify " + d +
                      "/pub.pem -signature " + d + "/hashed.sig " + d + "/abd");
            c.that(out.find("Verification failure") != std::string::npos, tag + "other data fails: " + out);
            // A match returns true, but a mismatch is thrown as an error, which is why the next
            // check goes through errorCode.
            c.that(verify_sign("rutoken:0", kUserPin, id, withHash, "abc"), tag + "verify_sign of sign_with_hash");
            // CKR_SIGNATURE_INVALID is 0xC0 = 192.
            c.eq(errorCode([&] { verify_sign("rutoken:0", kUserPin, id, withHash, "abd"); }), rvCode(0xC0),
                 tag + "one byte changed");
        }
        // pkcs11-tool hashes and signs on the token with 0xD4321008; the key id "k256" is 6b323536.
        run(pkcs11Tool() + " --module " + ourModule() + " --slot 0 --login --pin " + kUserPin +
            " --sign -m 0xD4321008 --id 6b323536 -i " + d + "/abc -o " + d + "/tool.sig");
        // The tool writes raw bytes and verify_sign expects Base64. 64 bytes are 21 full groups
        // and one started group, hence 88 characters.
        const std::string toolSignature = base64::encode(readAll(d + "/tool.sig"));
        c.eq(toolSignature.size(), 88u, "pkcs11-tool wrote 64 bytes");
        // Uses the pair "k256" left on the token by the first pass of the loop.
        c.that(verify_sign("rutoken:0", kUserPin, "k256", toolSignature, "abc"), "pkcs11-tool's signature verifies");
        return c.failures;
    });
}

TEST(TokenSigning, Failures)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        makeSoftHsm(dir.path(), "Hsm");
        initRutoken();
        initJacarta();
        const std::string hsm = softHsmReference();
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        // RSA pairs made by pkcs11-tool, labelled as the layer names GOST keys of id "r" (hex 72).
        for (const char* label : {"r:public key", "r:private key"})
            run(pkcs11Tool() + " --module " + std::string(softHsmPath()) + " --login --pin " + kUserPin +
                " --keypairgen --key-type rsa:1024 --id 72 --label '" + label + "'");
        // Digest and signature are made with the right PIN and key beforehand, so a row below
        // fails through the argument it changes and not through its input.
        const std::string digest = hash("rutoken:0", kUserPin, "k1", "abc");
        const std::string signature = sign_with_hash("rutoken:0", kUserPin, "k1", "abc");
        // Shows the order of checks: 10001 with this PIN means the Base64 was refused before
        // login, 10002 means the login was tried.
        const std::string wrong = "00000000";
        // The bodies run only in the loop below and capture by reference, so the locals they use
        // must outlive the table. Expected codes come in three kinds: the layer's own numbers,
        // tokenCode() for token exceptions and rvCode() for PKCS#11 return values.
        struct Case {
            std::function<void()> body;
            int expected;
            const char* comment;
        } cases[] = {
            // A line break is no Base64; the wrong PIN shows that no token call came first.
            {[&] { sign("rutoken:0", wrong, "k1", digest.substr(0, 20) + "\n" + digest.substr(20)); }, 10001,
             "broken Base64 before any call"},
            {[&] { verify_sign("rutoken:0", wrong, "k1", "@@@@", "abc"); }, 10001, "signature not Base64"},
            {[&] { verify_sign("rutoken:0", wrong, "k1", signature, "abc"); }, 10002,
             "wrong PIN: the inner hash fails first"},
            {[&] { hash("rutoken:0", kUserPin, "none", "abc"); }, tokenCode(7), "no public key"},
            {[&] { sign("rutoken:0", kUserPin, "none", digest); }, 10401, "no private key"},
            {[&] { sign_with_hash("rutoken:0", kUserPin, "none", "abc"); }, 10401, "no private key"},
            {[&] { verify_sign("rutoken:0", kUserPin, "k1", signature, "abd"); }, rvCode(0xC0), "other data"},
            // CKR_DATA_LEN_RANGE 0x21: a raw signature takes a 32-byte digest.
            {[&] { sign("rutoken:0", kUserPin, "k1", "YWJj"); }, rvCode(0x21), "three bytes to sign"},
            // CKR_KEY_TYPE_INCONSISTENT 0x63 for the RSA keys.
            {[&] { hash(hsm, kUserPin, "r", "abc"); }, rvCode(0x63), "RSA public key"},
            {[&] { sign(hsm, kUserPin, "r", digest); }, rvCode(0x63), "RSA private key"},
            {[&] { sign_with_hash(hsm, kUserPin, "r", "abc"); }, rvCode(0x63), "RSA private key"},
        };
        for (const Case& row : cases)
            c.eq(errorCode(row.body), row.expected, row.comment);
        std::string message;
        errorCode([&] { verify_sign("rutoken:0", wrong, "k1", signature, "abc"); }, &message);
        // The table's text already ends in a blank, so two blanks stand before the slot reference.
        c.eq(message, pkcs11_error_message(10002) + " rutoken:0", "10002 message");
        return c.failures;
    });
}
