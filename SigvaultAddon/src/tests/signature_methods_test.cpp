// XML canonical forms, hashes and signatures through "Sigvault", checked with xmllint and openssl.
#include "sigvault_host.h"

#include "base64.h"
#include "capi_fixture.h"

namespace {

using namespace sigvault_host;
using capi_fixture::Root;

std::string narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

class SigvaultSignatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root().ok) << "openssl with the gost engine could not build the fixture";
        root().defaultProviders();
        object = makeObject();
        ASSERT_TRUE(object && object->connected());
    }
    static Root& root() { return Root::instance(); }
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = root().path + "/pki/" + name;
        capi_fixture::writeFile(path, bytes);
        return path;
    }
    std::unique_ptr<addinhost::AddInObject> object;
};

const char document[] =
    "<r xmlns=\"urn:default\" xmlns:a=\"urn:a\" xmlns:unused=\"urn:unused\">"
    "<!-- a comment --><a:x z=\"2\" a:y=\"1\" b=\"&lt;&amp;\">text &amp; more</a:x>"
    "<e></e><e2/>\n</r>";
// The same without its comment: xmllint's canonical forms keep comments.
const char uncommented[] =
    "<r xmlns=\"urn:default\" xmlns:a=\"urn:a\" xmlns:unused=\"urn:unused\">"
    "<a:x z=\"2\" a:y=\"1\" b=\"&lt;&amp;\">text &amp; more</a:x>"
    "<e></e><e2/>\n</r>";

TEST_F(SigvaultSignatures, CanonicalFormsMatchXmllint)
{
    const std::string commentedPath = file("c14n.xml", document);
    const std::string path = file("c14n-uncommented.xml", uncommented);
    const struct {
        int mode;
        const char* xmllint;
    } rows[] = {
        {0, "--c14n"},
        {1, "--exc-c14n"},
        {2, "--c14n11"},
    };
    for (const auto& row : rows) {
        for (int comments : {0, 1}) {
            SCOPED_TRACE(std::to_string(row.mode) + "/" + std::to_string(comments));
            const std::string expected = capi_fixture::runOutput(std::string("xmllint ") + row.xmllint + " " +
                                                                 (comments ? commentedPath : path));
            ASSERT_FALSE(expected.empty());
            CallResult r = object->call("c14n_body",
                                        {Value::fromText(document), Value::fromInt(row.mode), Value::fromInt(comments)});
            EXPECT_EQ(r.status, Status::Ok);
            EXPECT_EQ(r.result.text, expected);
        }
    }
    // The whole-document node set through C14N gives the exclusive form without comments.
    CallResult r = object->call("C14N", {Value::fromText(document), Value::fromText("(//. | //@* | //namespace::*)")});
    EXPECT_EQ(r.result.text, capi_fixture::runOutput("xmllint --exc-c14n " + path));
    // A document with its own declaration does not parse after the UTF-16 one: XMLDocException 5.
    r = object->call("C14N", {Value::fromText(std::string("<?xml version=\"1.0\"?>") + document), Value::fromText("/")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "XML документ : Ошибка в формате XML документа  ( =5).");
    r = object->call("TransformSMEV", {Value::fromText("<a><b/></a>")});
    EXPECT_EQ(r.result.text, "<a><b></b></a>") << "explicit end tags";
}

TEST_F(SigvaultSignatures, HashOfTextAndBytesAlike)
{
    const struct {
        const char* oid;
        const char* md;
    } rows[] = {
        {"1.2.643.2.2.9", "md_gost94"},
        {"1.2.643.7.1.1.2.2", "md_gost12_256"},
        {"1.2.643.7.1.1.2.3", "md_gost12_512"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.md);
        // Expected: openssl's digest of the three bytes, in Base64.
        std::string expected = capi_fixture::runOutput(std::string("printf abc | openssl dgst -engine gost -") +
                                                       row.md + " -binary 2>/dev/null | base64 -w0");
        CallResult text = object->call("Hash", {Value::fromText("abc"), Value::fromText(row.oid), Value::fromInt(80)});
        CallResult blob = object->call("Hash", {Value::fromBlob("abc"), Value::fromText(row.oid), Value::fromInt(80)});
        EXPECT_EQ(text.result.text, expected);
        EXPECT_EQ(blob.result.text, expected);
    }
    EXPECT_EQ(errorList(*object), "");
    // An OID CryptoAPI does not know fails in the digest step.
    CallResult r = object->call("Hash", {Value::fromText("abc"), Value::fromText("1.2.3.4"), Value::fromInt(80)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Ошибка создания хэша. ( =42).");
    EXPECT_EQ(errorList(*object), "Ошибка создания хэша.\n");
    // Bytes that are not UTF-8 and a number are refused with entry 1.
    for (const Value& bad : {Value::fromBlob("\xFF\xFE"), Value::fromInt(1)}) {
        r = object->call("Hash", {bad, Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(80)});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(lastError(*object), entry1Record);
        EXPECT_EQ(errorList(*object), entry1Line);
    }
}

TEST_F(SigvaultSignatures, SignOfTextAndOfItsBytesVerifies)
{
    const std::u16string cert = root().base64("leaf256");
    const std::string certText = narrow(cert);
    const std::string data = "Данные для подписи";
    const std::string dataPath = file("sign-data.txt", data);
    for (const Value& given : {Value::fromText(data), Value::fromBlob(data)}) {
        SCOPED_TRACE(given.type);
        CallResult r = object->call("Sign", {given, Value::fromText(certText), Value::fromText("1234")});
        ASSERT_EQ(r.status, Status::Ok);
        ASSERT_EQ(r.result.type, TV_PWSTR) << lastError(*object);
        const std::string signature = r.result.text;
        CallResult v = object->call("VerifySign", {Value::fromText(data), Value::fromText(signature),
                                                   Value::fromText(certText), Value::fromInt(80)});
        EXPECT_EQ(v.result.type, TV_BOOL);
        EXPECT_TRUE(v.result.boolean);
        v = object->call("VerifySign", {Value::fromText(data + "!"), Value::fromText(signature),
                                        Value::fromText(certText), Value::fromInt(80)});
        EXPECT_FALSE(v.result.boolean);
        // openssl checks the big-endian signature over the UTF-8 bytes with the certificate's key.
        std::string bytes;
        ASSERT_TRUE(base64::decode(signature, bytes));
        const std::string sigPath = file("sign.bin", bytes);
        const std::string out = capi_fixture::runOutput("openssl dgst -engine gost -md_gost12_256 -verify " +
                                                        root().pubkey("leaf256") + " -signature " + sigPath + " " +
                                                        dataPath);
        EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    }
    EXPECT_EQ(errorList(*object), "");
    // A wrong PIN is the service's error 46; a number as data is entry 1.
    CallResult r = object->call("Sign", {Value::fromText(data), Value::fromText(certText), Value::fromText("4321")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Неверный пароль сертификата. ( =46).");
    errorList(*object);
    r = object->call("Sign", {Value::fromInt(4), Value::fromText(certText), Value::fromText("1234")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), entry1Record);
    EXPECT_EQ(errorList(*object), entry1Line);
    // The journal of the stand-in never holds the PIN.
    EXPECT_EQ(root().journalText().find("1234"), std::string::npos);
}

TEST_F(SigvaultSignatures, CertificateOids)
{
    const std::string cert = narrow(root().base64("leaf256"));
    // Expected: the leaf carries a GOST R 34.10-2012 256-bit key and its CA signed it with one
    // (TC26 identifiers, as `openssl x509 -text` names them for the fixture).
    CallResult r = object->call("GetSignOIDFromCert", {Value::fromText(cert)});
    EXPECT_EQ(r.result.text, "1.2.643.7.1.1.3.2");
    r = object->call("GetPublicKeyAlgorithmOIDFromCert", {Value::fromText(cert)});
    EXPECT_EQ(r.result.text, "1.2.643.7.1.1.1.1");
    r = object->call("GetPublicKeyAlgorithmOIDFromCert", {Value::fromText(narrow(root().base64("leaf512")))});
    EXPECT_EQ(r.result.text, "1.2.643.7.1.1.1.2");
    const std::string text = capi_fixture::runOutput("openssl x509 -engine gost -noout -text -in " + root().pem("leaf256"));
    EXPECT_NE(text.find("GOST R 34.10-2012 with 256 bit modulus"), std::string::npos) << text;
    // Not a certificate: code 1 in the record only.
    r = object->call("GetSignOIDFromCert", {Value::fromText("not a certificate")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Системная криптографическая ошибка - 0x. ( =1).");
    EXPECT_EQ(errorList(*object), "");
    // VerificationCertificate answers false and reports nothing.
    r = object->call("VerificationCertificate",
                     {Value::fromText(cert), Value::fromText("x"), Value::fromText(""), Value::fromText("")});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*object), "");
}

} // namespace
