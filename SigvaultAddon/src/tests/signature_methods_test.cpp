// XML canonical forms, hashes and signatures through "Sigvault", checked with xmllint and openssl.
#include "sigvault_host.h"

#include "base64.h"
#include "capi_fixture.h"

#include <sys/stat.h>

namespace {

using namespace sigvault_host;
using capi_fixture::Root;

// Keeps the low byte of each UTF-16 unit, which is lossless only for ASCII; it is used here on
// Base64 certificates.
std::string narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

// Each test gets a new object, while Root is one shared instance whose directory and stores
// outlive a test. What a test puts into a store must therefore be removed by that test.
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
    // Returns the path so that a call can stand inside a shell command. A name used again
    // overwrites the earlier file, and the path goes to the shell unquoted, so names must be
    // plain.
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = root().path + "/pki/" + name;
        capi_fixture::writeFile(path, bytes);
        return path;
    }
    std::unique_ptr<addinhost::AddInObject> object;
};

// Each part exercises a canonical rule: the exclusive form drops the unused namespace, the
// attributes of a:x come out as b, z, a:y (those without a namespace first), and <e2/> becomes
// <e2></e2>. The line break before </r> must survive.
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
            // The library always gets the commented document, and its flag decides what happens to
            // the comment. For flag 0 the expected text comes from the file that never had one.
            const std::string expected = capi_fixture::runOutput(std::string("xmllint ") + row.xmllint + " " +
                                                                 (comments ? commentedPath : path));
            // Without this, a missing xmllint would give an empty expectation, which an equally
            // empty result of the library would match.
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
    // A record reads "source : text ( =code)." and is compared whole. Two blanks stand before the
    // bracket because this text itself ends in one.
    EXPECT_EQ(lastError(*object), "XML документ : Ошибка в формате XML документа  ( =5).");
    r = object->call("TransformSMEV", {Value::fromText("<a><b/></a>")});
    EXPECT_EQ(r.result.text, "<a><b></b></a>") << "explicit end tags";
}

TEST_F(SigvaultSignatures, HashOfTextAndBytesAlike)
{
    // Pairs the OID that the library takes with openssl's name for the same algorithm.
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
    // Reading the list also empties it, so this covers the six calls above and leaves a clean
    // start for the failures below.
    EXPECT_EQ(errorList(*object), "");
    // An OID CryptoAPI does not know fails in the digest step.
    CallResult r = object->call("Hash", {Value::fromText("abc"), Value::fromText("1.2.3.4"), Value::fromInt(80)});
    // A failure inside the method does not fail the call: the status stays Ok, and the caller
    // learns of it from the empty result, the last-error record and the error list.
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
    // The blob holds the UTF-8 bytes of the same text. Both signatures are then verified against
    // the text, so a difference in the bytes that Sign takes from either form would show.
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
        // One more character in the data must turn the answer to false under the same signature
        // and certificate.
        v = object->call("VerifySign", {Value::fromText(data + "!"), Value::fromText(signature),
                                        Value::fromText(certText), Value::fromInt(80)});
        EXPECT_FALSE(v.result.boolean);
        // openssl checks the big-endian signature over the UTF-8 bytes with the certificate's key.
        std::string bytes;
        // Sign returns Base64, while openssl reads the raw signature bytes from its file.
        ASSERT_TRUE(base64::decode(signature, bytes));
        const std::string sigPath = file("sign.bin", bytes);
        const std::string out = capi_fixture::runOutput("openssl dgst -engine gost -md_gost12_256 -verify " +
                                                        root().pubkey("leaf256") + " -signature " + sigPath + " " +
                                                        dataPath);
        EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    }
    // The two refused verifications above are included here: for VerifySign a signature that does
    // not match is an answer of false, not an error. CMSVerifySign differs, giving an empty result
    // and an error line.
    EXPECT_EQ(errorList(*object), "");
    // A wrong PIN is the service's error 46; a number as data is entry 1.
    CallResult r = object->call("Sign", {Value::fromText(data), Value::fromText(certText), Value::fromText("4321")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Неверный пароль сертификата. ( =46).");
    // Read only to empty the list, so that the exact comparison below sees nothing but the line of
    // the next call.
    errorList(*object);
    r = object->call("Sign", {Value::fromInt(4), Value::fromText(certText), Value::fromText("1234")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), entry1Record);
    EXPECT_EQ(errorList(*object), entry1Line);
    // Bytes that are not UTF-8 are refused like a number.
    r = object->call("Sign", {Value::fromBlob("\xC3\x28"), Value::fromText(certText), Value::fromText("1234")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(errorList(*object), entry1Line);
    // A certificate that the user's "MY" store does not hold: the search fails (code 17).
    r = object->call("Sign", {Value::fromText(data), Value::fromText(narrow(root().base64("rsa"))),
                              Value::fromText("")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Ошибка поиска сертификата. ( =17).");
    errorList(*object);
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
    // The signature OID tells how the issuer signed the certificate, the key OID what key the
    // certificate itself holds. They are separate fields, so the 256-bit and 512-bit leaves are
    // both asked for the latter.
    r = object->call("GetPublicKeyAlgorithmOIDFromCert", {Value::fromText(cert)});
    EXPECT_EQ(r.result.text, "1.2.643.7.1.1.1.1");
    r = object->call("GetPublicKeyAlgorithmOIDFromCert", {Value::fromText(narrow(root().base64("leaf512")))});
    EXPECT_EQ(r.result.text, "1.2.643.7.1.1.1.2");
    // Ties the expected OIDs to the fixture: should the leaf be built with another kind of key,
    // this check names the cause.
    const std::string text = capi_fixture::runOutput("openssl x509 -engine gost -noout -text -in " + root().pem("leaf256"));
    EXPECT_NE(text.find("GOST R 34.10-2012 with 256 bit modulus"), std::string::npos) << text;
    // Not a certificate: code 1 in the record only.
    r = object->call("GetSignOIDFromCert", {Value::fromText("not a certificate")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "Ошибка криптографии : Системная криптографическая ошибка - 0x. ( =1).");
    // The list stays empty although the call failed, so for this method lastError is the place
    // where the failure shows.
    EXPECT_EQ(errorList(*object), "");
    // VerificationCertificate answers false and reports nothing.
    r = object->call("VerificationCertificate",
                     {Value::fromText(cert), Value::fromText("x"), Value::fromText(""), Value::fromText("")});
    // Here the call itself fails, even with a real certificate, whereas the refusal above kept the
    // status Ok and only emptied the result.
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*object), "");
}

TEST_F(SigvaultSignatures, CMSSignVerifiesWithOpenssl)
{
    const std::string cert = narrow(root().base64("leaf256"));
    const std::string data = "CMS содержимое";
    const std::string dataPath = file("cms-data.txt", data);
    // The chain engine finds the CA in the user's root store.
    const std::string rootStore = root().path + "/stores/CurrentUser/ROOT";
    ::mkdir(rootStore.c_str(), 0700);
    // The CA must be in place before the first CMSSign, since the row with 17 expects the chain of
    // leaf and CA in the message.
    capi_fixture::writeFile(rootStore + "/ca.der", root().der("ca"));
    // Parameter 5: 1 the signer, 17 the chain, 16 (masked 16) nothing; openssl counts them.
    const struct {
        bool detached;
        int include;
        int certificates;
    } rows[] = {{false, 1, 1}, {true, 1, 1}, {false, 17, 2}, {true, 16, 0}, {false, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.detached) + "/" + std::to_string(row.include));
        CallResult r = object->call("CMSSign", {Value::fromText(data), Value::fromText(cert), Value::fromText("1234"),
                                                Value::fromInt(0), Value::fromBool(row.detached),
                                                Value::fromInt(row.include)});
        ASSERT_EQ(r.status, Status::Ok);
        ASSERT_EQ(r.result.type, TV_BLOB) << lastError(*object) << errorList(*object);
        const std::string der = file("cms.der", r.result.bytes);
        // With -print_certs and -noout openssl prints a subject line per certificate, and grep
        // counts them. For a message without certificates grep prints 0, which atoi turns into the
        // expected number.
        const std::string certs = capi_fixture::runOutput("openssl pkcs7 -inform DER -print_certs -noout -in " + der +
                                                          " | grep -c '^subject'");
        EXPECT_EQ(std::atoi(certs.c_str()), row.certificates) << certs;
        // Empties the output of the previous row. Otherwise a verification that wrote nothing
        // could still pass the content comparison below with the old bytes.
        const std::string out = file("cms-out.txt", "");
        // The -certfile option hands openssl the signer's certificate, without which the rows that
        // embed none could not be verified. The -binary option keeps openssl from converting line
        // ends in the content.
        std::string command = "openssl cms -verify -binary -inform DER -engine gost -in " + der + " -CAfile " +
                              root().pem("ca") + " -certfile " + root().pem("leaf256") + " -out " + out;
        // A detached message does not carry its content, so openssl has to be given the data to
        // check the signature over.
        if (row.detached)
            command += " -content " + dataPath;
        const std::string verified = capi_fixture::runOutput(command);
        EXPECT_NE(verified.find("Verification successful"), std::string::npos) << verified;
        EXPECT_EQ(capi_fixture::readFile(out), data);
    }
    // The same bytes given as binary data sign alike.
    CallResult r = object->call("CMSSign", {Value::fromBlob(data), Value::fromText(cert), Value::fromText("1234"),
                                            Value::fromInt(0), Value::fromBool(true), Value::fromInt(1)});
    ASSERT_EQ(r.result.type, TV_BLOB);
    const std::string der = file("cms-blob.der", r.result.bytes);
    EXPECT_NE(capi_fixture::runOutput("openssl cms -verify -binary -inform DER -engine gost -in " + der +
                                      " -CAfile " + root().pem("ca") + " -content " + dataPath + " -out /dev/null")
                  .find("Verification successful"),
              std::string::npos);
    EXPECT_EQ(errorList(*object), "");
    // Empty data: the service's own PError text.
    r = object->call("CMSSign", {Value::fromText(""), Value::fromText(cert), Value::fromText("1234"), Value::fromInt(0),
                                 Value::fromBool(false), Value::fromInt(1)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(errorList(*object), "Method parameters corrupted\n");
    // Data is binary or a wide text: a narrow text is no data, like any other type.
    r = object->call("CMSSign", {Value::fromNarrow("abc"), Value::fromText(cert), Value::fromText("1234"),
                                 Value::fromInt(0), Value::fromBool(false), Value::fromInt(1)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(errorList(*object), "Method parameters corrupted\n");
    // The store belongs to the shared fixture, so the CA is taken out again and later tests do not
    // find it there.
    capi_fixture::run("rm -rf '" + rootStore + "'");
}

TEST_F(SigvaultSignatures, CMSVerifySignOfAnOpensslMessage)
{
    const std::string data = "Подписано openssl";
    const std::string dataPath = file("os-data.txt", data);
    const std::string attached = root().path + "/pki/os-attached.der";
    const std::string detached = root().path + "/pki/os-detached.der";
    // The openssl cms command leaves the content out of a signed message by default. The two runs
    // below therefore differ only in -nodetach, which makes the attached one.
    const std::string sign = "openssl cms -sign -engine gost -binary -outform DER -md md_gost12_256 -signer " +
                             root().pem("leaf256") + " -inkey " + root().path + "/pki/leaf256.key -in " + dataPath;
    ASSERT_TRUE(capi_fixture::run(sign + " -nodetach -out " + attached));
    ASSERT_TRUE(capi_fixture::run(sign + " -out " + detached));
    const std::string leafDer = root().der("leaf256");
    const std::string badSignature =
        "Подпись не верна";  // with code 0x80090006, NTE_BAD_SIGNATURE
    // The content is compared for attached messages too. The fourth row passes an intact message
    // with one more character in the content and must be refused, and leaving the content out is
    // refused as well.
    const struct {
        const char* message;
        bool isDetached;
        Value content;
        bool valid;
    } rows[] = {
        {"os-attached.der", false, Value::fromText(data), true},
        {"os-attached.der", false, Value::fromBlob(data), true},
        {"os-detached.der", true, Value::fromText(data), true},
        {"os-attached.der", false, Value::fromText(data + "."), false},  // a changed byte
        {"os-attached.der", false, Value::empty(), false},               // content left out
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.message) + " " + row.content.text);
        CallResult r = object->call("CMSVerifySign",
                                    {Value::fromBlob(capi_fixture::readFile(root().path + "/pki/" + row.message)),
                                     Value::fromBool(row.isDetached), row.content, Value::fromInt(80), Value::empty()});
        EXPECT_EQ(r.status, Status::Ok);
        if (row.valid) {
            EXPECT_EQ(r.result.type, TV_BOOL) << lastError(*object);
            EXPECT_TRUE(r.result.boolean);
            // Parameter 4 is passed in empty and comes back holding the signer's certificate in
            // DER. The size is asserted first because the next lines index the vector.
            ASSERT_EQ(r.params.size(), 5u);
            EXPECT_EQ(r.params[4].type, TV_BLOB);
            EXPECT_EQ(r.params[4].bytes, leafDer);
            EXPECT_EQ(errorList(*object), "");
        } else {
            EXPECT_EQ(r.result.type, TV_EMPTY);
            EXPECT_EQ(errorList(*object), badSignature + "\n");
            const std::string record = lastError(*object);
            // The record prints the error code as a signed 32-bit decimal: 0x80090006 is
            // 2148073478, and less 4294967296 that gives -2146893818. What stands before " : " is
            // left open.
            EXPECT_NE(record.find(" : Подпись не верна ( =-2146893818)."), std::string::npos) << record;
        }
    }
    // Parameter 1 must be a boolean: index 3 of the add-in's table.
    CallResult r = object->call("CMSVerifySign", {Value::fromBlob(capi_fixture::readFile(attached)), Value::fromInt(1),
                                                  Value::fromText(data), Value::fromInt(80), Value::empty()});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(lastError(*object), "Неправильный параметр : Неправильный тип параметра  ( =3).");
    // This text ends in a blank, which stays before the line break here and makes two blanks
    // before the bracket in the record.
    EXPECT_EQ(errorList(*object), "Неправильный тип параметра \n");
    // Parameter 3 must be a number: index 5.
    r = object->call("CMSVerifySign", {Value::fromBlob(capi_fixture::readFile(attached)), Value::fromBool(false),
                                       Value::fromText(data), Value::fromText("80"), Value::empty()});
    EXPECT_EQ(lastError(*object), "Неправильный параметр : Неправильный тип параметра  ( =5).");
    errorList(*object);
    // The message as text is no CMS message: the invalid argument.
    r = object->call("CMSVerifySign", {Value::fromText("MIIB"), Value::fromBool(false), Value::fromText(data),
                                       Value::fromInt(80), Value::empty()});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), entry1Record);
    EXPECT_EQ(errorList(*object), entry1Line);
}

// The text of a last-error record: what stands between " : " and the " ( =" of its code.
std::string recordText(const std::string& record)
{
    // The first " : " and the last " ( =" are taken, so a text that contains either of them stays
    // whole. "XML документ : Тэг не найден ( =2)." gives "Тэг не найден".
    const std::size_t from = record.find(" : ");
    const std::size_t to = record.rfind(" ( =");
    // The last condition keeps the unsigned length from wrapping when the markers overlap. In "A :
    // ( =1)." from is 1 and to is 3, less than 4, so the result is empty.
    return from == std::string::npos || to == std::string::npos || to < from + 3 ? std::string()
                                                                                 : record.substr(from + 3, to - from - 3);
}

// An empty string counts as blank too, so recordText's answer for a malformed record fails the
// check that uses this.
bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

TEST_F(SigvaultSignatures, EveryFailureOfTheCmsHashAndSignatureMethodsHasAText)
{
    const std::string cert = narrow(root().base64("leaf256"));
    const std::string data = "Проверяемые данные";
    const std::string dataPath = file("roads-data.txt", data);
    const std::string attached = root().path + "/pki/roads-attached.der";
    ASSERT_TRUE(capi_fixture::run("openssl cms -sign -engine gost -binary -outform DER -md md_gost12_256 -signer " +
                                  root().pem("leaf256") + " -inkey " + root().path + "/pki/leaf256.key -in " + dataPath +
                                  " -nodetach -out " + attached));
    const std::string message = capi_fixture::readFile(attached);
    // The signature value is the message's last OCTET STRING: its last byte changed.
    std::string tampered = message;
    // Flipping one bit leaves every length in the message intact, so it still parses and fails at
    // the signature and not at the decoding.
    tampered[tampered.size() - 1] = static_cast<char>(tampered[tampered.size() - 1] ^ 0x01);
    std::string garbage(200, '\0');
    // A fixed pattern gives the same bytes in every run. The cast keeps the low eight bits: 11,
    // 48, 85 and so on, and at i = 7 the sum 270 becomes 14.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 37 + 11);
    const std::string rsa = narrow(root().base64("rsa"));

    // Each row is a call that must fail inside its method, and road names it in the trace. A new
    // row has to fail with status Ok, an empty result and a line in the list, because the loop
    // demands all three.
    const struct {
        const char* road;
        const char* method;
        std::vector<Value> params;
    } roads[] = {
        {"tampered message", "CMSVerifySign",
         {Value::fromBlob(tampered), Value::fromBool(false), Value::fromText(data), Value::fromInt(80), Value::empty()}},
        {"garbage message", "CMSVerifySign",
         {Value::fromBlob(garbage), Value::fromBool(false), Value::fromText(data), Value::fromInt(80), Value::empty()}},
        {"empty message", "CMSVerifySign",
         {Value::fromBlob(""), Value::fromBool(true), Value::fromText(data), Value::fromInt(80), Value::empty()}},
        {"detached over other content", "CMSVerifySign",
         {Value::fromBlob(message), Value::fromBool(true), Value::fromText(data + "!"), Value::fromInt(80),
          Value::empty()}},
        {"provider type without provider", "CMSVerifySign",
         {Value::fromBlob(message), Value::fromBool(false), Value::fromText(data), Value::fromInt(99), Value::empty()}},
        {"wrong PIN", "CMSSign",
         {Value::fromText(data), Value::fromText(cert), Value::fromText("0000"), Value::fromInt(0), Value::fromBool(false),
          Value::fromInt(1)}},
        {"certificate not in the store", "CMSSign",
         {Value::fromText(data), Value::fromText(rsa), Value::fromText(""), Value::fromInt(0), Value::fromBool(false),
          Value::fromInt(1)}},
        {"certificate that is no Base64", "CMSSign",
         {Value::fromText(data), Value::fromText("@@@"), Value::fromText(""), Value::fromInt(0), Value::fromBool(false),
          Value::fromInt(1)}},
        {"unknown hash OID", "Hash", {Value::fromText(data), Value::fromText("1.2.3.4"), Value::fromInt(80)}},
        {"hash of a provider type without provider", "Hash",
         {Value::fromText(data), Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(99)}},
        {"sign with a wrong PIN", "Sign", {Value::fromText(data), Value::fromText(cert), Value::fromText("0000")}},
        {"sign without the key", "Sign", {Value::fromText(data), Value::fromText(rsa), Value::fromText("")}},
        {"verify under no certificate", "VerifySign",
         {Value::fromText(data), Value::fromText("AAAA"), Value::fromText("AAAA"), Value::fromInt(80)}},
        {"signature tag with a wrong PIN", "SignedSignatureTag",
         {Value::fromText("<Body>x</Body>"), Value::fromText("Body"), Value::fromText(cert), Value::fromText("0000")}},
        {"XAdES with a wrong PIN", "XadesTSign",
         {Value::fromText("<Body>x</Body>"), Value::fromText("Body"), Value::fromText("1"), Value::fromText(cert),
          Value::fromText("0000"), Value::fromText(""), Value::fromBool(true)}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        // Drops what earlier calls left, so that the lines read after the call belong to this row
        // alone.
        errorList(*object);
        CallResult r = object->call(road.method, road.params);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        const std::string lines = errorList(*object);
        const std::string record = lastError(*object);
        // The line carries a text before its end (a system text ends in its own CR LF), and
        // the record a text, never a bare number.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), '\n');
        // Looks at the text before the first CR or LF only. Cutting at either character keeps a
        // text that brings its own line end from passing as content when nothing stands before it.
        EXPECT_FALSE(blank(lines.substr(0, lines.find_first_of("\r\n")))) << lines;
        EXPECT_FALSE(blank(recordText(record))) << record;
    }
}

// The Body takes the soap and wsu prefixes from the Envelope, so a digest of its raw text would be
// wrong: the canonical form has to declare them on the Body. It also sorts b and a and expands
// m:Empty.
const char envelope[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
    "<soap:Header/><soap:Body wsu:Id=\"body\"><m:Req xmlns:m=\"urn:x\" b=\"2\" a=\"1\">Привет &amp; мир"
    "<m:Empty/></m:Req></soap:Body></soap:Envelope>";
// The Body alone with the namespaces it uses declared on it: its exclusive canonical form is
// that of the Body inside the envelope.
const char bodyAlone[] =
    "<soap:Body xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
    "wsu:Id=\"body\"><m:Req xmlns:m=\"urn:x\" b=\"2\" a=\"1\">Привет &amp; мир"
    "<m:Empty/></m:Req></soap:Body>";

// Returns what stands between the first open and the next close after it, or an empty string if
// either is missing. With "<a>x</a>", "<a>" and "</a>" the result is "x".
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t a = text.find(open);
    if (a == std::string::npos)
        return std::string();
    const size_t b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

TEST_F(SigvaultSignatures, SignedSignatureTagVerifiesOutside)
{
    const std::string cert = narrow(root().base64("leaf256"));
    CallResult r = object->call("SignedSignatureTag", {Value::fromText(envelope), Value::fromText("Body"),
                                                       Value::fromText(cert), Value::fromText("1234")});
    ASSERT_EQ(r.status, Status::Ok);
    ASSERT_EQ(r.result.type, TV_PWSTR) << lastError(*object);
    const std::string answer = r.result.text;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // answer begins with the tag.
    EXPECT_EQ(answer.rfind("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">", 0), 0u) << answer;
    EXPECT_NE(answer.find("<wsse:Reference URI=\"#SenderCertificate\""), std::string::npos);
    // DigestValue: openssl's GOST R 34.11-2012 digest of xmllint's exclusive form of the Body.
    const std::string body = capi_fixture::runOutput("xmllint --exc-c14n " + file("body.xml", bodyAlone));
    const std::string digest = capi_fixture::runOutput("openssl dgst -engine gost -md_gost12_256 -binary " +
                                                       file("body.c14n", body) + " 2>/dev/null | base64 -w0");
    EXPECT_EQ(between(answer, "<DigestValue>", "</DigestValue>"), digest);
    // SignatureValue: verifies over xmllint's exclusive form of SignedInfo with the leaf's key.
    const std::string signedInfo =
        "<SignedInfo" + between(answer, "<SignedInfo", "</SignedInfo>") + "</SignedInfo>";
    const std::string canonical = capi_fixture::runOutput("xmllint --exc-c14n " + file("si.xml", signedInfo));
    std::string signature;
    // The inner cut starts right after the tag name and may begin with attributes: Id="v">AAAA.
    // The outer one takes what follows the first ">", with \x01 as an end marker, since that
    // character cannot occur in XML. The result is AAAA.
    ASSERT_TRUE(base64::decode(between(between(answer, "<SignatureValue", "</SignatureValue>") + "\x01", ">", "\x01"),
                               signature));
    const std::string verify = "openssl dgst -engine gost -md_gost12_256 -verify " + root().pubkey("leaf256") +
                               " -signature " + file("si.sig", signature) + " ";
    EXPECT_NE(capi_fixture::runOutput(verify + file("si.c14n", canonical)).find("Verified OK"), std::string::npos);
    // The counter-check: one blank after the canonical SignedInfo must break the signature, so the
    // success above depends on the exact bytes.
    EXPECT_EQ(capi_fixture::runOutput(verify + file("si-changed.c14n", canonical + " ")).find("Verified OK"),
              std::string::npos);
    EXPECT_EQ(errorList(*object), "");

    // The third row puts an XML declaration before the envelope. C14N refuses such a document with
    // code 5, while this method gives code 3 with the same text.
    const struct {
        Value document, tag, pin;
        const char* record;
    } failures[] = {
        // The PIN must be a wide string, even an empty one.
        {Value::fromText(envelope), Value::fromText("Body"), Value::empty(), entry1Record},
        {Value::fromText(envelope), Value::fromText("Missing"), Value::fromText("1234"),
         "XML документ : Тэг не найден ( =2)."},
        {Value::fromText(std::string("<?xml version=\"1.0\"?>") + envelope), Value::fromText("Body"),
         Value::fromText("1234"), "XML документ : Ошибка в формате XML документа  ( =3)."},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.record);
        r = object->call("SignedSignatureTag", {row.document, row.tag, Value::fromText(cert), row.pin});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(lastError(*object), row.record);
        // Besides the check, the read empties the list for the next row.
        EXPECT_FALSE(errorList(*object).empty());
    }
}

TEST_F(SigvaultSignatures, SignedInfoAndXades)
{
    // The argument goes into DigestValue as it stands: "abc" is not hashed or checked for being a
    // digest. The reference to #body is there although no identifier was passed.
    CallResult r = object->call("SignedInfo", {Value::fromText("abc")});
    ASSERT_EQ(r.result.type, TV_PWSTR) << lastError(*object);
    EXPECT_EQ(r.result.text.rfind("<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">", 0), 0u);
    EXPECT_NE(r.result.text.find("<Reference URI=\"#body\">"), std::string::npos);
    EXPECT_NE(r.result.text.find("<DigestValue>abc</DigestValue>"), std::string::npos);
    // Well-formed by xmllint.
    EXPECT_EQ(capi_fixture::runOutput("xmllint --noout " + file("signedinfo.xml", r.result.text)), "");

    const std::string cert = narrow(root().base64("leaf256"));
    // The checks below cover only that the answer is well-formed and names SigningTime; neither
    // the value of the time nor the signature is verified here.
    r = object->call("XadesTSign", {Value::fromText(envelope), Value::fromText("Body"), Value::fromText("1"),
                                    Value::fromText(cert), Value::fromText("1234"),
                                    Value::fromText("2026-12-26T20:00:00Z"), Value::fromBool(true)});
    ASSERT_EQ(r.result.type, TV_PWSTR) << lastError(*object);
    EXPECT_EQ(capi_fixture::runOutput("xmllint --noout " + file("xades.xml", r.result.text)), "");
    EXPECT_NE(r.result.text.find("SigningTime"), std::string::npos);
    r = object->call("XadesTSign", {Value::fromText(envelope), Value::fromText("Missing"), Value::fromText("1"),
                                    Value::fromText(cert), Value::fromText("1234"), Value::fromText(""),
                                    Value::fromBool(false)});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), "XML документ : Тэг не найден ( =2).");
    errorList(*object);
    // No parameter array at all: the handler's own PError.
    tVariant result = emptyVariant();
    // The component is called directly with a null array but a count of 7, the number of arguments
    // XadesTSign takes above, so the handler must test the pointer and not rely on the count. The
    // call still returns true and leaves the result empty.
    EXPECT_TRUE(object->component()->CallAsFunc(9, &result, nullptr, 7));
    EXPECT_EQ(result.type, TV_EMPTY);
    EXPECT_EQ(errorList(*object), "Method parameters corrupted\n");
    // Only the part from " : " on is compared, so the source named at the start of the record is
    // left open.
    EXPECT_NE(lastError(*object).find(" : Method parameters corrupted ( =1)."), std::string::npos);
}

} // namespace
