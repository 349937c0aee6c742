// The certificate record and its JSON, checked against openssl's reading of the same files.
#include "addon_exception.h"
#include "base64.h"
#include "certificate_record.h"
#include "cms_fixture.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/objects.h>

#include <cstring>
#include <vector>

namespace {

using capi_fixture::CapiTest;
using capi_fixture::cryptoCode;
using namespace cms_fixture;
using ordered_json = nlohmann::ordered_json;

ordered_json parsed(const std::u16string& text)
{
    return ordered_json::parse(wstringToUtf8(text));
}

std::vector<std::string> keys(const ordered_json& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// The dotted OID of a long name as `openssl x509 -text` prints it.
std::string oidOfName(const std::string& name)
{
    const int nid = OBJ_ln2nid(name.c_str());
    char text[80] = {};
    if (nid != NID_undef)
        OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(nid), 1);
    return text;
}

std::string textLine(const std::string& output, const std::string& label)
{
    const size_t at = output.find(label);
    if (at == std::string::npos)
        return std::string();
    const size_t end = output.find('\n', at);
    return output.substr(at + label.size(), end - at - label.size());
}

const char* const recordKeys[] = {"value",        "serial_number",       "public_key",           "crls",
                                  "container_name", "signature_algorithm", "public_key_algorithm", "issuer_name",
                                  "subject_name", "provider"};

TEST_F(CapiTest, EmptyTextGivesAnEmptyRecordInTheMemberOrder)
{
    CertificateRecord record;
    record.value = "stale";
    record.crls.push_back(u"stale");
    ASSERT_TRUE(fill_certificate_record(record, ""));
    const ordered_json json = parsed(certificate_json_text(record));
    // Member order and contents of a new record, by hand from the record's definition.
    EXPECT_EQ(keys(json), std::vector<std::string>(std::begin(recordKeys), std::end(recordKeys)));
    for (const char* key : {"value", "serial_number", "public_key", "container_name", "signature_algorithm",
                            "public_key_algorithm", "issuer_name", "subject_name"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(json[key], "");
    }
    EXPECT_TRUE(json["crls"].is_array());
    EXPECT_TRUE(json["crls"].empty());
    // A cleared provider description, its members in their own order.
    const ordered_json provider = ordered_json::parse(R"({"type": 0, "license": false, "name": "", "path": "", "version": ""})");
    EXPECT_EQ(json["provider"], provider);
    EXPECT_EQ(keys(json["provider"]), keys(provider));
}

TEST_F(CapiTest, FieldsAgreeWithOpenssl)
{
    for (const char* stem : {"leaf2001", "leaf256", "leaf512", "ca", "rsa"}) {
        SCOPED_TRACE(stem);
        const std::string pem = root().pem(stem);
        const std::string text = runOutput(ossl() + " x509 -engine gost -in " + pem + " -noout -text -serial");
        const CertificateRecord record = certificate_from_value(base64::encode(root().der(stem)));
        EXPECT_EQ(record.value, base64::encode(root().der(stem)));
        ASSERT_FALSE(record.signature_algorithm.empty());
        ASSERT_FALSE(record.public_key_algorithm.empty());
        // openssl prints the serial's value without the DER sign octet that the record keeps
        // when the first value octet is 0x80 or more.
        std::string serial = record.serial_number;
        if (serial.size() > 2 && serial.compare(0, 2, "00") == 0 && std::strchr("89ABCDEFabcdef", serial[2]))
            serial.erase(0, 2);
        EXPECT_EQ(serial, field(text, "serial"));
        EXPECT_EQ(wstringToUtf8(record.public_key_algorithm), oidOfName(textLine(text, "Public Key Algorithm: ")));
        EXPECT_EQ(wstringToUtf8(record.signature_algorithm), oidOfName(textLine(text, "Signature Algorithm: ")));
        // The key's bit string: the end of the SubjectPublicKeyInfo DER, at the offset and
        // length that asn1parse gives for its BIT STRING.
        ASSERT_TRUE(run(ossl() + " x509 -engine gost -in " + pem + " -noout -pubkey -out " + root().path + "/pub.pem"));
        ASSERT_TRUE(run(ossl() + " pkey -engine gost -pubin -in " + root().path + "/pub.pem -outform DER -out " +
                        root().path + "/pub.der"));
        const std::string spki = readFile(root().path + "/pub.der");
        const std::string parse = runOutput(ossl() + " asn1parse -inform DER -in " + root().path + "/pub.der");
        const size_t line = parse.rfind("BIT STRING");
        ASSERT_NE(line, std::string::npos) << parse;
        const size_t begin = parse.rfind('\n', line) + 1;
        unsigned offset = 0, depth = 0, header = 0, length = 0;
        ASSERT_EQ(std::sscanf(parse.c_str() + begin, " %u:d=%u hl=%u l=%u", &offset, &depth, &header, &length), 4);
        EXPECT_EQ(record.public_key, base64::encode(spki.substr(offset + header + 1, length - 1)));
    }
}

TEST_F(CapiTest, SerialIsWrittenMostSignificantByteFirst)
{
    // The record shows the INTEGER's content octets as the certificate encodes them: openssl
    // asn1parse gives the serial's length, and the DER holds 02, that length, the octets.
    const struct {
        const char* stem;
        const char* serial;  // openssl x509 -set_serial
        const char* octets;  // by hand (X.690)
    } rows[] = {
        {"serial05", "5", "05"},
        {"serialA201", "0xA201", "00A201"},
        {"serialNeg", "-0x5EFF", "A101"},
        {"serial1002", "0x1002", "1002"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        ASSERT_TRUE(issue(row.stem, std::string("/CN=") + row.stem, row.serial));
        const std::string der = root().der(row.stem);
        const std::string octets = row.octets;
        std::string tlv = "02" + hexOf(std::string(1, static_cast<char>(octets.size() / 2))) + octets;
        EXPECT_NE(hexOf(der).find(tlv), std::string::npos);
        const std::string parse = runOutput(ossl() + " asn1parse -inform DER -in " + root().path + "/pki/" + row.stem +
                                            ".der");
        EXPECT_NE(parse.find("l=   " + std::to_string(octets.size() / 2) + " prim: INTEGER"), std::string::npos) << parse;
        const CertificateRecord record = certificate_from_value(base64::encode(der));
        EXPECT_EQ(record.serial_number, octets);
    }
    const unsigned char stored[] = {0x01, 0xA2};
    EXPECT_EQ(serial_number_text(CRYPT_INTEGER_BLOB{2, const_cast<unsigned char*>(stored)}), "A201");
    EXPECT_EQ(serial_number_text(CRYPT_INTEGER_BLOB{0, nullptr}), "");
}

TEST_F(CapiTest, CrlPointsListTheirNames)
{
    ASSERT_TRUE(issue("crlpoints", "/CN=crlpoints", "0x5001",
                      "crlDistributionPoints = URI:http://crl.example/ca.crl, email:crl@example.org, "
                      "DNS:crl.example.org, dirName:dir_sect, issuer_sect\n"
                      "[dir_sect]\nCN = CRL Dir\n"
                      "[issuer_sect]\nCRLissuer = email:issuer@example.org, URI:http://issuer.example/\n"));
    const CertificateRecord record = certificate_from_value(base64::encode(root().der("crlpoints")));
    // The points in the order `openssl x509 -text` lists them: four full names, the last a
    // directory name (no text), then a point that names only its CRL issuer.
    const std::vector<std::u16string> expected = {u"http://crl.example/ca.crl", u"crl@example.org",
                                                  u"crl.example.org",           u"",
                                                  u"issuer@example.org",        u"http://issuer.example/"};
    EXPECT_EQ(record.crls, expected);
    const ordered_json json = parsed(certificate_json_text(record));
    EXPECT_EQ(json["crls"].size(), expected.size());
    EXPECT_EQ(json["crls"][0], "http://crl.example/ca.crl");
    // The fixture leaves carry no distribution points (openssl x509 -text shows none).
    EXPECT_TRUE(certificate_from_value(base64::encode(root().der("leaf256"))).crls.empty());
}

TEST_F(CapiTest, PersonalStoreLinkGivesContainerAndProvider)
{
    const CertificateRecord linked = certificate_from_value(base64::encode(root().der("leaf256")));
    // The fixture links leaf256 to its container with a type 80 provider; the registry names it
    // and gives version 1296 = 0x510, "5.10" by hand.
    EXPECT_EQ(linked.container_name, u"leaf256");
    EXPECT_EQ(linked.provider.name, u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    EXPECT_EQ(linked.provider.type, 80u);
    EXPECT_EQ(linked.provider.version, u"5.10");
    const ordered_json json = parsed(certificate_json_text(linked));
    EXPECT_EQ(json["container_name"], "leaf256");
    EXPECT_EQ(json["provider"]["name"], "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");

    // The CA is in no personal store; machine256 is in the machine's, not the user's.
    for (const char* stem : {"ca", "machine256"}) {
        SCOPED_TRACE(stem);
        const CertificateRecord alone = certificate_from_value(base64::encode(root().der(stem)));
        EXPECT_EQ(alone.container_name, u"");
        EXPECT_EQ(alone.provider.name, u"");
        EXPECT_EQ(alone.provider.type, 0u);
    }
}

TEST_F(CapiTest, TextThatIsNotStrictBase64IsCode47)
{
    const std::string good = base64::encode(root().der("leaf256"));
    ASSERT_EQ(good.back(), '=') << "the case needs a padded text";
    std::string noPadding = good;
    while (!noPadding.empty() && noPadding.back() == '=')
        noPadding.pop_back();
    std::string lineBreak = good;
    lineBreak.insert(64, "\n");
    const struct {
        std::string text;
        int code;
        const char* why;
    } rows[] = {
        {noPadding, 47, "missing padding (RFC 4648 requires it)"},
        {lineBreak, 47, "a line break inside"},
        {"AAAA", 23, "Base64 of bytes that are no certificate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(cryptoCode([&] { certificate_from_value(row.text); }), row.code);
    }
}

TEST_F(CapiTest, JsonTextsOfListsAndBrokenFields)
{
    // No records leave the value null (Part's own rule).
    EXPECT_EQ(certificates_json_text({}), u"null");
    CertificateRecord record;
    record.subject_name = u"\xD800";
    record.crls.push_back(u"http://a/");
    const ordered_json json = parsed(certificates_json_text({record, record}));
    ASSERT_EQ(json["Certificates"].size(), 2u);
    EXPECT_EQ(json["Certificates"][1]["subject_name"], "error utf8 encode.");
    EXPECT_EQ(json["Certificates"][1]["crls"][0], "http://a/");
    // Four-space indentation.
    EXPECT_NE(certificate_json_text(record).find(u"\n    \"value\": \"\""), std::u16string::npos);
}

TEST_F(CapiTest, RecordFromCertInfoHoldsIssuerAndSerialOnly)
{
    const std::string der = root().der("leaf512");
    CryptoProxy proxy(thread_crypto_proxy());
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    ASSERT_TRUE(cert);
    const CertificateRecord record = certificate_from_cert_info(*cert.get()->pCertInfo);
    const std::string out = runOutput(ossl() + " x509 -noout -serial -issuer -nameopt RFC2253 -in " + root().pem("leaf512"));
    EXPECT_EQ(record.serial_number, field(out, "serial"));
    EXPECT_EQ(wstringToUtf8(record.issuer_name), field(out, "issuer"));
    EXPECT_TRUE(record.value.empty());
    EXPECT_TRUE(record.public_key.empty());
    EXPECT_TRUE(record.subject_name.empty());
}

TEST_F(CapiTest, ChainListsLeafThenIssuer)
{
    // A self-signed certificate is its own chain.
    const ordered_json self = parsed(certificate_chain_json(certificate_from_value(base64::encode(root().der("ca")))));
    ASSERT_EQ(self["Certificates"].size(), 1u);
    EXPECT_EQ(self["Certificates"][0]["value"], base64::encode(root().der("ca")));

    // The fixture CA is in no store: the leaf's chain cannot be built.
    const CertificateRecord leaf = certificate_from_value(base64::encode(root().der("leaf256")));
    EXPECT_EQ(cryptoCode([&] { certificate_chain_json(leaf); }), 55);

    putInStore("CA", "ca");
    const ordered_json chain = parsed(certificate_chain_json(leaf));
    removeStore("CA");
    ASSERT_EQ(chain["Certificates"].size(), 2u);
    EXPECT_EQ(chain["Certificates"][0]["value"], base64::encode(root().der("leaf256")));
    EXPECT_EQ(chain["Certificates"][1]["value"], base64::encode(root().der("ca")));
    EXPECT_EQ(chain["Certificates"][0]["container_name"], "leaf256");

    CertificateRecord broken;
    broken.value = "@@@@";
    EXPECT_EQ(cryptoCode([&] { certificate_chain_json(broken); }), 47);
}

} // namespace
