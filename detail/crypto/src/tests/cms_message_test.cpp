// CMS messages made by the openssl command line, decoded through CryptoAPI.
#include "addon_exception.h"
#include "base64.h"
#include "cms_fixture.h"
#include "cms_message.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdlib>

namespace {

using capi_fixture::CapiTest;
using capi_fixture::cryptoCode;
using namespace cms_fixture;
using ordered_json = nlohmann::ordered_json;

std::string message(const std::string& name)
{
    return readFile(root().path + "/" + name);
}

// openssl cms -sign of "abc" by a fixture leaf, with extra options.
std::string signedByOpenssl(const std::string& name, const std::string& stem, const std::string& options)
{
    writeFile(root().path + "/abc.txt", "abc");
    const std::string out = root().path + "/" + name;
    EXPECT_TRUE(run(ossl() + " cms -sign -engine gost -binary -nodetach -in " + root().path + "/abc.txt -signer " +
                    root().pem(stem) + " -inkey " + pki() + "/" + stem + ".key -outform DER -out " + out + " " +
                    options));
    return readFile(out);
}

TEST_F(CapiTest, EmptyAndBrokenMessagesAreRefused)
{
    // Codes of the crypto error table: 56 empty message, 57 message not opened.
    EXPECT_EQ(cryptoCode([] { decode_cms_message(""); }), 56);
    EXPECT_EQ(cryptoCode([] { decode_cms_message("junk that is no CMS"); }), 57);
    const std::string signedMessage = signedByOpenssl("cut.der", "leaf256", "");
    EXPECT_EQ(cryptoCode([&] { decode_cms_message(signedMessage.substr(0, signedMessage.size() / 2)); }), 57);
}

TEST_F(CapiTest, SignedMessageAnswersTheSignersJson)
{
    const CmsMessage decoded = decode_cms_message(signedByOpenssl("signed.der", "leaf256", ""));
    EXPECT_EQ(decoded.type(), 2);
    const ordered_json json = ordered_json::parse(wstringToUtf8(cms_signer_certificate_json(decoded)));
    EXPECT_EQ(json["value"], base64::encode(root().der("leaf256")));
    // openssl x509 -serial of the fixture leaf.
    EXPECT_EQ(json["serial_number"], field(runOutput(ossl() + " x509 -noout -serial -in " + root().pem("leaf256")), "serial"));
    EXPECT_EQ(cms_signer_serial(decoded), json["serial_number"].get<std::string>());
    // The signed message's certificates list holds the one certificate it carries.
    const ordered_json list = ordered_json::parse(wstringToUtf8(cms_certificates_json(decoded)));
    ASSERT_EQ(list["Certificates"].size(), 1u);
    EXPECT_EQ(list["Certificates"][0]["value"], base64::encode(root().der("leaf256")));
}

TEST_F(CapiTest, SignerSerialKeepsItsSignByte)
{
    // Serial 0xA201 is encoded 02 03 00 A2 01: the signer's serial and the record's carry the
    // 00 as the certificate does, and the signer's certificate is found by it.
    ASSERT_TRUE(issue("signerA201", "/CN=signerA201", "0xA201"));
    const CmsMessage decoded = decode_cms_message(signedByOpenssl("signedA201.der", "signerA201", ""));
    EXPECT_EQ(cms_signer_serial(decoded), "00A201");
    const ordered_json json = ordered_json::parse(wstringToUtf8(cms_signer_certificate_json(decoded)));
    EXPECT_EQ(json["value"], base64::encode(root().der("signerA201")));
    EXPECT_EQ(json["serial_number"], "00A201");
}

TEST_F(CapiTest, SignedMessageWithoutCertificatesAnswersNothing)
{
    const CmsMessage decoded = decode_cms_message(signedByOpenssl("nocerts.der", "leaf512", "-nocerts"));
    EXPECT_EQ(decoded.type(), 2);
    EXPECT_EQ(cms_signer_certificate_json(decoded), u"");
    EXPECT_EQ(cms_certificates_json(decoded), u"null");
}

TEST_F(CapiTest, SignerIsFoundByIssuerAndSerialNotSerialAlone)
{
    // Another CA issues a certificate with the leaf's serial number (openssl x509 -serial: 1002),
    // and the message carries it before the signer's.
    ASSERT_TRUE(selfSigned("otherca", "/CN=Other-CA"));
    const std::string serial = field(runOutput(ossl() + " x509 -noout -serial -in " + root().pem("leaf256")), "serial");
    ASSERT_TRUE(issue("sameserial", "/CN=leaf256", "0x" + serial, "", "otherca"));
    writeFile(root().path + "/certs.pem", readFile(root().pem("sameserial")) + readFile(root().pem("leaf256")));
    const std::string bytes = signedByOpenssl("twoserials.der", "leaf256", "-nocerts -certfile " + root().path + "/certs.pem");
    // The order openssl wrote them in, read back with openssl itself.
    const std::string printed = runOutput(ossl() + " pkcs7 -inform DER -in " + root().path + "/twoserials.der -print_certs");
    ASSERT_LT(printed.find("issuer=CN = Other-CA"), printed.find("issuer=CN = Test-GOST-CA"));
    const CmsMessage decoded = decode_cms_message(bytes);
    const ordered_json json = ordered_json::parse(wstringToUtf8(cms_signer_certificate_json(decoded)));
    EXPECT_EQ(json["value"], base64::encode(root().der("leaf256")));
}

TEST_F(CapiTest, EnvelopedMessageListsItsRecipients)
{
    const std::string rsa2 = pki() + "/rsa2";
    ASSERT_TRUE(run(ossl() + " req -x509 -newkey rsa:2048 -nodes -keyout " + rsa2 + ".key -out " + rsa2 +
                    ".pem -subj /CN=RSA-Two/O=Recipients -days 30 -set_serial 0x0BCD"));
    writeFile(root().path + "/abc.txt", "abc");
    ASSERT_TRUE(run(ossl() + " cms -encrypt -binary -aes256 -in " + root().path + "/abc.txt -outform DER -out " +
                    root().path + "/enveloped.der " + root().pem("rsa") + " " + rsa2 + ".pem"));
    const CmsMessage decoded = decode_cms_message(message("enveloped.der"));
    EXPECT_EQ(decoded.type(), 3);
    EXPECT_EQ(cms_signer_certificate_json(decoded), u"");
    const ordered_json json = ordered_json::parse(wstringToUtf8(cms_certificates_json(decoded)));
    ASSERT_EQ(json["Certificates"].size(), 2u);
    const std::string pems[] = {root().pem("rsa"), rsa2 + ".pem"};
    // The issuers as given to openssl req -subj, written in encoded order.
    const char* const issuers[] = {"CN=RSA", "CN=RSA-Two, O=Recipients"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(pems[i]);
        const ordered_json& r = json["Certificates"][i];
        const std::string out = runOutput(ossl() + " x509 -noout -serial -in " + pems[i]);
        EXPECT_EQ(r["serial_number"], field(out, "serial"));
        EXPECT_EQ(r["issuer_name"], issuers[i]);
        for (const char* key : {"value", "public_key", "container_name", "signature_algorithm",
                                "public_key_algorithm", "subject_name"})
            EXPECT_EQ(r[key], "") << key;
        EXPECT_TRUE(r["crls"].empty());
        EXPECT_EQ(r["provider"]["type"], 0);
        EXPECT_EQ(r["provider"]["name"], "");
    }
}

TEST_F(CapiTest, DataMessageAnswersNothing)
{
    writeFile(root().path + "/abc.txt", "abc");
    ASSERT_TRUE(run(ossl() + " cms -data_create -binary -in " + root().path + "/abc.txt -outform DER -out " +
                    root().path + "/data.der"));
    const CmsMessage decoded = decode_cms_message(message("data.der"));
    EXPECT_EQ(decoded.type(), 1);
    EXPECT_EQ(cms_signer_certificate_json(decoded), u"");
    EXPECT_EQ(cms_certificates_json(decoded), u"");
    EXPECT_EQ(cms_signer_serial(decoded), "");
}

TEST(CmsText, MultibyteToWideRestoresTheLocale)
{
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // The UTF-8 bytes of the text in the user's locale (C.UTF-8 here).
    EXPECT_EQ(multibyte_to_wide("Привет, abc"), u"Привет, abc");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(multibyte_to_wide(""), u"");
    EXPECT_EQ(multibyte_to_wide(nullptr), u"");
    // Bytes that are no UTF-8 give nothing, and the locale is still restored.
    EXPECT_EQ(multibyte_to_wide("\xff\xfe"), u"");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    ::unsetenv("LC_ALL");
    EXPECT_EQ(wide_text_to_string(u"текст\0hidden"), u"текст");
    EXPECT_EQ(wide_text_to_string(nullptr), u"");
}

} // namespace
