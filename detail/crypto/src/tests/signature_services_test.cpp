// Hash, sign and verify through the stand-in, checked against the openssl command line.
#include "addon_exception.h"
#include "base64.h"
#include "capi_fixture.h"
#include "crypto_context.h"
#include "signature_services.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>

namespace {

using addon_exception::CryptoException;
using capi_fixture::CapiTest;
using capi_fixture::wide;

template <typename F>
CryptoException raised(F f)
{
    // Only CryptoException is caught; an exception of another type leaves the helper and fails the
    // test by itself.
    try {
        f();
    } catch (const CryptoException& e) {
        return e;
    }
    ADD_FAILURE() << "no CryptoException";
    // Code 0 is expected nowhere in these tests, so the caller's comparison fails as well.
    return CryptoException(0);
}

// Cuts each UTF-16 unit down to one char, which is right only for ASCII such as Base64 and OIDs.
// Cyrillic text goes through wstringToUtf8 instead.
std::string narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

TEST_F(CapiTest, HashOfAbcMatchesOpensslDgst)
{
    const struct {
        const char* oid;
        const char* expected;  // printf abc | openssl dgst -engine gost -<md> -binary | base64
        const char* md;
    } rows[] = {
        {"1.2.643.2.2.9", "soUFbb8Y1zktdnc2lSTdFHR0We2BQ5l+Fjsphvkv1Cw=", "md_gost94"},
        {"1.2.643.7.1.1.2.2", "TikZzxN+1B7E+2JwxhgmzE//tmA0HgrzaIzQYm0jtIE=", "md_gost12_256"},
        {"1.2.643.7.1.1.2.3",
         "KBVuKDF9p8mPT+K+1rVC0Nq4W7IkRF/O2vddRuJtfrjVmX8+CRXda38KqwjZyL6w2MZLriq4s8jGvFOzvw23KA==", "md_gost12_512"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.md);
        // The input is UTF-16, yet the expected digest is that of the three bytes "abc": hash_data
        // does not hash the two-byte units, as hashWideText does further down.
        const std::u16string hash = hash_data(u"abc", wide(row.oid), 80);
        EXPECT_EQ(narrow(hash), row.expected);
        // The same text through the crypto context.
        CryptoContext context;
        // Hashing needs no certificate, so that argument and the PIN are both empty.
        init_crypto_context(context, u"", true, u"", 80);
        EXPECT_EQ(hashText(context, "abc", row.oid), row.expected);
    }
    // The wide form hashes the UTF-16 units low byte first:
    // printf 'a\0b\0c\0' | openssl dgst -engine gost -md_gost12_256 -binary | base64
    CryptoContext context;
    init_crypto_context(context, u"", true, u"", 80);
    EXPECT_EQ(hashWideText(context, u"abc", "1.2.643.7.1.1.2.2"), "so1I0z9nFcPcTpwrV00m0H/RcvrwA2HCnDuQg1RpCeA=");
    // One table under both names.
    EXPECT_EQ(&publicKeyDigestOids, &publicKeyHashOidTable);
    // 32 bytes of GOST R 34.11-2012/256 give 44 characters.
    EXPECT_EQ(hash_data(u"abc", u"1.2.643.7.1.1.2.2", 80).size(), 44u);
}

TEST_F(CapiTest, HashFailures)
{
    // Type 80 works in the test above, so code 42 can only come from the unknown hash OID.
    EXPECT_EQ(raised([] { hash_data(u"abc", u"1.2.3.4", 80); }).code(), 42);
    // A type nobody registered: no context.
    EXPECT_EQ(raised([] { hash_data(u"abc", u"1.2.643.2.2.9", 99); }).code(), 11);
}

TEST_F(CapiTest, ContextRefusesAnRsaCertificateBeforeAnyStore)
{
    // The check below looks for an absence, so calls recorded earlier have to go first.
    root().clearJournal();
    CryptoContext context;
    EXPECT_EQ(raised([&] { init_crypto_context(context, root().base64("rsa"), true, u"", 75); }).code(), 23);
    EXPECT_EQ(root().journalText().find("CertOpenSystemStoreW"), std::string::npos) << root().journalText();
}

TEST_F(CapiTest, CertificateOnlyInTheMachineStore)
{
    CryptoContext context;
    // The exception is kept whole because both its kind and its code are checked.
    const CryptoException e =
        raised([&] { init_crypto_context(context, root().base64("machine256"), true, u"", 75); });
    EXPECT_TRUE(e.isCustom());
    EXPECT_EQ(e.code(), 1);
    // The same certificate gives 17 here and 1 above, so a caller cannot treat the two paths as
    // one error.
    EXPECT_EQ(raised([&] { sign_data(u"data", root().base64("machine256"), u"", true, OidMap()); }).code(), 17);
}

TEST_F(CapiTest, EmptyPinSetsNone)
{
    {
        // The inner block ends this context's life before the journal is cleared for the second
        // one.
        root().clearJournal();
        CryptoContext context;
        init_crypto_context(context, root().base64("leaf512"), true, u"", 75);
        EXPECT_EQ(root().journalText().find("CryptSetProvParam"), std::string::npos);
        // The hash is chosen from the certificate's key: a 512-bit key gets the 512-bit hash OID.
        EXPECT_EQ(context.hashOid, "1.2.643.7.1.1.2.3");
    }
    root().clearJournal();
    CryptoContext context;
    init_crypto_context(context, root().base64("leaf256"), true, u"1234", 75);
    const std::string journal = root().journalText();
    EXPECT_NE(journal.find("CryptSetProvParam"), std::string::npos);
    // The journal keeps calls and flags, never the PIN.
    EXPECT_EQ(journal.find("1234"), std::string::npos);
    EXPECT_FALSE(signText(context, "data").empty());
}

TEST_F(CapiTest, SignVerifiesHereAndWithOpenssl)
{
    for (const capi_fixture::Leaf& leaf : capi_fixture::leaves) {
        // Keys outside the current user's store cannot sign, as the machine256 test shows. The
        // std::string makes this a comparison of text and not of pointers.
        if (std::string(leaf.store) != "CurrentUser")
            continue;
        SCOPED_TRACE(leaf.name);
        const std::u16string cert = root().base64(leaf.name);
        const std::u16string signature = sign_data(u"Данные", cert, wide(leaf.pin), true, OidMap());
        // Verifying uses type 80 for every key in the loop, the 2001 one included.
        EXPECT_TRUE(verify_signature(u"Данные", signature, cert, 80, true, OidMap()));
        // The last letter is a Latin e. The text looks the same but its UTF-8 bytes differ, so the
        // signature must not fit.
        EXPECT_FALSE(verify_signature(u"Данныe", signature, cert, 80, true, OidMap()));
        // Decoded, the signature verifies with openssl and the certificate's key: the byte order holds.
        std::string bytes;
        ASSERT_TRUE(base64::decode(narrow(signature), bytes));
        const std::string dir = root().path + "/pki/";
        capi_fixture::writeFile(dir + "sig.bin", bytes);
        // openssl gets the UTF-8 bytes of the text, so its success also shows that sign_data signs
        // UTF-8 and not UTF-16 units.
        capi_fixture::writeFile(dir + "data.txt", wstringToUtf8(u"Данные"));
        const std::string out = capi_fixture::runOutput("openssl dgst -engine gost " + std::string(leaf.digest) +
                                                        " -verify " + root().pubkey(leaf.name) + " -signature " +
                                                        dir + "sig.bin " + dir + "data.txt");
        EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    }
}

TEST_F(CapiTest, SignAndVerifyFailures)
{
    const std::u16string cert = root().base64("leaf256");
    // The PIN of leaf256 is 1234. A wrong PIN and, on the next line, an empty one end in the same
    // code.
    EXPECT_EQ(raised([&] { sign_data(u"data", cert, u"4321", true, OidMap()); }).code(), 46);
    EXPECT_EQ(raised([&] { sign_data(u"data", cert, u"", true, OidMap()); }).code(), 46);
    EXPECT_EQ(raised([&] { sign_data(u"data", u"", u"", true, OidMap()); }).code(), 23);
    EXPECT_EQ(raised([&] { verify_signature(u"data", u"", cert, 80, true, OidMap()); }).code(), 5);
    EXPECT_EQ(raised([&] { verify_signature(u"data", u"AAAA*AAA", cert, 80, true, OidMap()); }).code(), 47);
    // "AAAA" is valid Base64, so this 47 comes from the certificate text, while the line above
    // gets it from the signature.
    EXPECT_EQ(raised([&] { verify_signature(u"data", u"AAAA", u"not base64!", 80, true, OidMap()); }).code(), 47);
    // An RSA certificate gives 6 when verifying but 23 when a context is made for it.
    EXPECT_EQ(raised([&] { verify_signature(u"data", u"AAAA", root().base64("rsa"), 80, true, OidMap()); }).code(),
              6);
}

TEST_F(CapiTest, KeyReadableByOthersIsNotUsed)
{
    const std::string key = root().path + "/keys/leaf512/key.pem";
    ::chmod(key.c_str(), 0644);
    // The helper catches the exception, so the key's mode is restored before anything is checked
    // and later tests find the key usable.
    const CryptoException e = raised([&] { sign_data(u"data", root().base64("leaf512"), u"", true, OidMap()); });
    ::chmod(key.c_str(), 0600);
    EXPECT_EQ(e.code(), 46);
    // The same call succeeds once the mode is 0600, so the mode alone caused the failure.
    EXPECT_FALSE(sign_data(u"data", root().base64("leaf512"), u"", true, OidMap()).empty());
}

TEST_F(CapiTest, OidMapOverridesTheBuiltInMap)
{
    const std::u16string cert = root().base64("leaf2001");
    // An unknown hash for the key: the map is consulted first.
    const OidMap unknown = {{u"1.2.643.2.2.19", u"1.2.3.4"}};
    // An entry in the map is final: an unknown hash is an error and does not fall back to the
    // built-in choice.
    EXPECT_EQ(raised([&] { sign_data(u"data", cert, u"", true, unknown); }).code(), 42);
    // The 2012/256 hash for a 2001 key: signed and verified with the map, not without it.
    const OidMap other = {{u"1.2.643.2.2.19", u"1.2.643.7.1.1.2.2"}};
    const std::u16string signature = sign_data(u"data", cert, u"", true, other);
    EXPECT_TRUE(verify_signature(u"data", signature, cert, 75, true, other));
    // Without the map the built-in hash for a 2001 key is used and the digests differ. Signer and
    // verifier therefore need the same map.
    EXPECT_FALSE(verify_signature(u"data", signature, cert, 75, true, OidMap()));
}

TEST_F(CapiTest, VerifyCertificateAlwaysFalse)
{
    // A real certificate and an empty string get the same answer and neither throws, so false says
    // nothing about the certificate.
    EXPECT_FALSE(verify_certificate(root().base64("leaf256"), u"", OidMap(), true));
    EXPECT_FALSE(verify_certificate(u"", u"", OidMap(), false));
}

TEST_F(CapiTest, OidReadersMatchAsn1parse)
{
    for (const char* stem : {"leaf2001", "leaf256", "leaf512", "rsa"}) {
        SCOPED_TRACE(stem);
        std::u16string signatureOid, keyOid;
        ASSERT_TRUE(get_sign_oid_from_cert(root().base64(stem), signatureOid));
        ASSERT_TRUE(get_public_key_algorithm_oid_from_cert(root().base64(stem), keyOid));
        // openssl asn1parse names the objects; the OID's long name must be among them.
        const std::string parsed = capi_fixture::runOutput("openssl asn1parse -in " + root().pem(stem));
        for (const std::u16string& oid : {signatureOid, keyOid}) {
            const int nid = OBJ_txt2nid(narrow(oid).c_str());
            // Without a known NID there is no long name to look for, so the test stops here.
            ASSERT_NE(nid, NID_undef) << narrow(oid);
            // asn1parse prints a colon before an object's name; including it ties the match to the
            // start of the name.
            EXPECT_NE(parsed.find(std::string(":") + OBJ_nid2ln(nid)), std::string::npos) << narrow(oid);
        }
    }
    // The OIDs the standards assign (GOST R 34.10-2012/256 key, signature with 34.11-2012/256).
    std::u16string oid;
    ASSERT_TRUE(get_public_key_algorithm_oid_from_cert(root().base64("leaf256"), oid));
    EXPECT_EQ(narrow(oid), "1.2.643.7.1.1.1.1");
    ASSERT_TRUE(get_sign_oid_from_cert(root().base64("leaf256"), oid));
    EXPECT_EQ(narrow(oid), "1.2.643.7.1.1.3.2");
    // A marker: on failure the readers empty the output, so an old value cannot be taken for a
    // result.
    oid = u"x";
    EXPECT_FALSE(get_sign_oid_from_cert(u"bm90IGEgY2VydGlmaWNhdGU=", oid));
    EXPECT_EQ(oid, u"");
    oid = u"x";
    EXPECT_FALSE(get_public_key_algorithm_oid_from_cert(u"", oid));
    EXPECT_EQ(oid, u"");
}

TEST(ReverseBytes, InPlace)
{
    // Hand-worked reversals; zero bytes is a no-op.
    const struct {
        std::string in, out;
    } rows[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
    for (const auto& row : rows) {
        // The rows are const and the reversal works in place, so it gets a copy.
        std::string s = row.in;
        // For an empty string &s[0] still points at the terminating zero, and length 0 keeps it
        // untouched.
        reverse_bytes(reinterpret_cast<unsigned char*>(&s[0]), s.size());
        EXPECT_EQ(s, row.out);
    }
    // A null pointer is accepted as long as the length is zero.
    reverse_bytes(nullptr, 0);
}

} // namespace
