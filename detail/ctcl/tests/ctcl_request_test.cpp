// PKCS#10 requests of container keys, checked with the openssl command line.
#include "ctcl_request.h"

#include "ctcl_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace ctcl_test;

namespace {

const char16_t* const minimalTemplate = u"CertAttrs:{<2.5.4.3=Test Request>,<2.5.4.6=RU>}\r\ndwKeyUsage:{240}";

class CtclRequest : public CtclTest {
protected:
    int32_t request(const std::u16string& templ, const std::string& name, DWORD type, const std::string& path,
                    DWORD flags = 0, std::string* failure = nullptr)
    {
        std::string message;
        const int32_t code = ctclCreateCertificateRequest(templ.c_str(), wide(name).c_str(), nullptr, type,
                                                          wide(path).c_str(), message, flags);
        if (failure != nullptr)
            *failure = message;
        return code;
    }

    std::string asn1(const std::string& path) { return runOutput("openssl asn1parse -in '" + path + "'"); }
};

// Offsets of the lines of asn1parse output that name `what`, in order.
std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& what)
{
    std::vector<size_t> out;
    size_t from = 0;
    for (const std::string& w : what) {
        const size_t at = text.find(w, from);
        out.push_back(at);
        if (at != std::string::npos)
            from = at + w.size();
    }
    return out;
}

void setZone(const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}

} // namespace

TEST_F(CtclRequest, RequestsOfEachTypeVerifyInOpenssl)
{
    for (DWORD type : {75u, 80u, 81u}) {
        SCOPED_TRACE(type);
        const std::string name = container("request" + std::to_string(type), type);
        const std::string path = file("r" + std::to_string(type) + ".pem");
        ASSERT_EQ(request(minimalTemplate, name, type, path), 0);
        // Outside check: openssl verifies the request's own signature with its key.
        const std::string verify = runOutput("openssl req -engine gost -in '" + path + "' -noout -verify");
        EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
        const std::string subject = runOutput("openssl req -engine gost -in '" + path + "' -noout -subject -nameopt RFC2253");
        EXPECT_NE(subject.find("subject=C=RU,CN=Test Request"), std::string::npos) << subject;
    }
}

TEST_F(CtclRequest, MinimalTemplateAttributesAndExtensionsInOrder)
{
    const std::string name = container("minimal", 80);
    const std::string path = file("minimal.pem");
    ASSERT_EQ(request(minimalTemplate, name, 80, path), 0);
    const std::string parsed = asn1(path);
    // Outside reader: openssl asn1parse. The attributes (the extension list under the OID
    // 1.3.6.1.4.1.311.2.1.14, which openssl names "Microsoft Extension Request"), then key
    // usage marked critical with its byte (03 02 04 F0: 240 with four unused bits), S/MIME
    // capabilities holding GOST 28147-89 (1.2.643.2.2.21: 2A 85 03 02 02 15), identification
    // kind 0, and the signature algorithm of the 2012-256 key.
    const std::vector<std::string> order = {
        "1.3.6.1.4.1.311.13.2.3", "IA5STRING         :10.0.19045.2", "Microsoft Extension Request",
        "X509v3 Key Usage", "BOOLEAN           :255", "[HEX DUMP]:030204F0", "S/MIME Capabilities",
        "[HEX DUMP]:300A300806062A8503020215", "1.2.643.100.114", "[HEX DUMP]:020100",
        "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"};
    const std::vector<size_t> at = positions(parsed, order);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_NE(at[i], std::string::npos) << order[i] << "\n" << parsed;
    EXPECT_EQ(parsed.find("1.2.643.2.4.1.1.1.1.2"), std::string::npos) << "no validity attribute";
    EXPECT_EQ(parsed.find("X509v3 Extended Key Usage"), std::string::npos);
    EXPECT_EQ(parsed.find("X509v3 Certificate Policies"), std::string::npos);
    // The S/MIME capability itself, read out of its extension value.
    const std::string capabilities =
        runOutput("openssl req -in '" + path + "' -noout -text -reqopt no_pubkey,no_sigdump");
    EXPECT_NE(capabilities.find("S/MIME Capabilities"), std::string::npos) << capabilities;
}

TEST_F(CtclRequest, EdgeCasesOfTheBuild)
{
    const std::string name = container("edges", 80);
    setZone("UTC");
    // Expected: codes of the build; texts as openssl asn1parse prints them.
    const struct {
        const char16_t* templ;
        DWORD flags;
        int32_t code;
        std::vector<std::string> shown;
        const char* row;
    } rows[] = {
        {u"CertAttrs:{<2.5.4.11=A>,<2.5.4.3=Name>,<2.5.4.11=B>}\ndwKeyUsage:{128}", 0, 0,
         {"subject=CN=Name,OU=B+OU=A"},
         "equal OIDs in one RDN at the first one's place"},
        {u"CertAttrs:{<1.2.643.3.131.1.1=007700000000>}\ndwKeyUsage:{128}", ctclFlagNumeric, 0,
         {"NUMERICSTRING     :007700000000"}, "NumericString by flag"},
        {u"CertAttrs:{<1.2.643.3.131.1.1=007700000000>}\ndwKeyUsage:{128}", 0, 0, {"UTF8STRING        :007700000000"},
         "UTF8String without the flag"},
        {u"CertAttrs:{<2.5.4.6=R@>}\ndwKeyUsage:{128}", 0, 113, {}, "a country outside PrintableString"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nCertAltNames:{<1=2.5.4.3=x>}", 0, 1, {}, "alternative name of kind 1"},
        {u"  CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}", 0, 113, {}, "a brace leading the first OID"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}", ctclFlagRsaSignatureOid, 0, {"sha1WithRSAEncryption"},
         "the RSA signature OID by flag"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nNotBefore:{01.03.2024 12:00:00}", 0, 0,
         {"1.2.643.2.4.1.1.1.1.2", "UTCTIME           :240301120000Z", "UTCTIME           :250301120000Z"},
         "a year's validity, same time of day"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nNotBefore:{29.02.2024 00:00:00}", 0, 0,
         {"UTCTIME           :240229000000Z", "UTCTIME           :250228000000Z"}, "29 February to 28 February"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nNotBefore:{15.01.2051 08:30:00}\nNotAfter:{01.01.2052 00:00:00}", 0,
         0, {"GENERALIZEDTIME   :20510115083000Z", "GENERALIZEDTIME   :20520101000000Z"}, "GeneralizedTime from 2050"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nNotBefore:{1.3.2024}", 0, 1, {}, "a time text too short"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nCertEnhKeyUsage:{1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4}\n"
         u"CertPolicies:{<1.2.643.100.113.1=>,<1.2.643.100.113.2=http://ca.example/cps>}\n"
         u"CertAltNames:{<5=2.5.4.3=Alt Name>}\nAppCertPolicies:{1.2.3.4}\nSignTool:{СКЗИ}\n"
         u"CertTemplate:{1.2.643.1.2.3}\nIdentKind:{3}",
         0, 0,
         {"X509v3 Key Usage", "1.3.6.1.4.1.311.21.7", "X509v3 Extended Key Usage", "S/MIME Capabilities",
          "X509v3 Certificate Policies", "X509v3 Subject Alternative Name", "1.3.6.1.4.1.311.21.10",
          "[HEX DUMP]:3007300506032A0304", "Signing Tool of Subject", "[HEX DUMP]:0C08D0A1D09AD097D098",
          "1.2.643.100.114", "[HEX DUMP]:020103"},
         "every extension in the table's order (application policy 1.2.3.4 is 2A 03 04; the sign tool "
         "a UTF8String of the UTF-8 bytes of СКЗИ)"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::string path = file("edge" + std::to_string(n++) + ".pem");
        ASSERT_EQ(request(row.templ, name, 80, path, row.flags), row.code);
        if (row.code != 0) {
            EXPECT_NE(::access(path.c_str(), F_OK), 0) << "no file after a failed build";
            continue;
        }
        // The subject and alternative name sit in nested structures: parse all of them; RFC 2253
        // writes the entries last first (openssl reverses inside an RDN too) and joins the values
        // of one RDN with "+".
        const std::string parsed =
            runOutput("openssl asn1parse -i -in '" + path + "'") +
            runOutput("openssl req -in '" + path + "' -noout -text -reqopt no_pubkey,no_sigdump") +
            runOutput("openssl req -in '" + path + "' -noout -subject -nameopt RFC2253");
        const std::vector<size_t> at = positions(parsed, row.shown);
        for (size_t i = 0; i < row.shown.size(); ++i)
            EXPECT_NE(at[i], std::string::npos) << row.shown[i] << "\n" << parsed;
    }
    unsetenv("TZ");
    ::tzset();
}

TEST_F(CtclRequest, LocalTimeIsReadInTheProcessZone)
{
    const std::string name = container("zone", 75);
    setZone("Europe/Moscow");
    const std::string path = file("zone.pem");
    ASSERT_EQ(request(u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{128}\nNotBefore:{01.03.2024 12:00:00}\n"
                      u"NotAfter:{01.07.2024 12:00:00}",
                      name, 75, path),
              0);
    unsetenv("TZ");
    ::tzset();
    // Moscow keeps UTC+3 all year (tzdata), so both times are three hours earlier in UTC.
    const std::string parsed = asn1(path);
    EXPECT_NE(parsed.find(":240301090000Z"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(":240701090000Z"), std::string::npos) << parsed;
}

TEST(CtclRequestPem, LinesOf76AndEightyTwoBytesOfArmour)
{
    // 375 bytes are 500 Base64 characters: six lines of 76 and one of 44 (hand count).
    const std::vector<BYTE> der(375, 0xAB);
    const std::string pem = ctclRequestPem(der);
    EXPECT_EQ(pem.size(), 500u + 6 * 2 + 82);
    EXPECT_EQ(pem.compare(0, 41, "-----BEGIN NEW CERTIFICATE REQUEST-----\r\n"), 0);
    EXPECT_EQ(pem.substr(pem.size() - 41), "\r\n-----END NEW CERTIFICATE REQUEST-----\r\n");
    std::vector<size_t> lengths;
    const std::string body = pem.substr(41, pem.size() - 41 - 41);
    for (size_t at = 0;;) {
        const size_t end = body.find("\r\n", at);
        lengths.push_back((end == std::string::npos ? body.size() : end) - at);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{76, 76, 76, 76, 76, 76, 44}));
    EXPECT_EQ(body.find('\n'), body.find("\r\n") + 1);
    // A text of at most 76 characters stays one line (57 bytes: 76 characters).
    const std::string one = ctclRequestPem(std::vector<BYTE>(57, 1));
    EXPECT_EQ(one.size(), 76u + 82);
}

TEST_F(CtclRequest, PublicKeyOfTheRequestFile)
{
    const std::string name = container("pubkey", 81);
    const std::string path = file("pubkey.pem");
    ASSERT_EQ(request(minimalTemplate, name, 81, path), 0);
    std::u16string hexText;
    ASSERT_EQ(ctclGetPublicKey(wide(path).c_str(), hexText), 0);
    // Outside reader: the BIT STRING of the request's key as openssl extracts it.
    const std::string pub = file("pubkey.spki.der");
    ASSERT_TRUE(capi_fixture::run("openssl req -engine gost -in '" + path + "' -noout -pubkey | openssl pkey -engine gost -pubin -outform DER -out '" + pub + "'"));
    const std::string spki = readFile(pub);
    const std::string listing = runOutput("openssl asn1parse -inform DER -in '" + pub + "'");
    const size_t line = listing.find("BIT STRING");
    ASSERT_NE(line, std::string::npos) << listing;
    const size_t start = listing.rfind('\n', line) + 1;
    const int offset = std::atoi(listing.c_str() + start);
    const int header = std::atoi(listing.c_str() + listing.find("hl=", start) + 3);
    const int length = std::atoi(listing.c_str() + listing.find("l=", listing.find("hl=", start) + 3) + 2);
    const std::string bits = spki.substr(static_cast<size_t>(offset + header + 1), static_cast<size_t>(length - 1));
    EXPECT_EQ(narrow(hexText), capi_fixture::hexOf(bits));
    EXPECT_EQ(hexText.size(), 2u * 131);  // 04 81 80 and 128 bytes of a 512-bit key

    // openssl's own armour, "CERTIFICATE REQUEST" with LF line ends, reads the same.
    const std::string plain = file("plain.pem");
    ASSERT_TRUE(capi_fixture::run("openssl req -engine gost -in '" + path + "' -out '" + plain + "'"));
    ASSERT_NE(readFile(plain).find("-----BEGIN CERTIFICATE REQUEST-----\n"), std::string::npos);
    std::u16string again;
    EXPECT_EQ(ctclGetPublicKey(wide(plain).c_str(), again), 0);
    EXPECT_EQ(again, hexText);
}

TEST_F(CtclRequest, PublicKeyFileCodes)
{
    // Expected codes: CTCL's file and decoding codes.
    const struct {
        std::string content;
        bool create;
        int32_t code;
        const char* row;
    } rows[] = {
        {"", true, 15, "an empty file"},
        {"", false, 5, "no file"},
        {"-----BEGIN NEW CERTIFICATE REQUEST-----\r\n\r\n-----END NEW CERTIFICATE REQUEST-----\r\n", true, 2,
         "nothing between the markers"},
        {"-----BEGIN NEW CERTIFICATE REQUEST-----\r\n====\r\n-----END NEW CERTIFICATE REQUEST-----\r\n", true, 1,
         "characters that decode to no byte"},
        {"-----BEGIN NEW CERTIFICATE REQUEST-----\r\nAAAA\r\n-----END NEW CERTIFICATE REQUEST-----\r\n", true, 120,
         "bytes that are no request"},
        // An end marker before the begin marker is not taken as the end.
        {"-----END NEW CERTIFICATE REQUEST-----\r\n-----BEGIN NEW CERTIFICATE REQUEST-----\r\nAAAA", true, 120,
         "an end marker only before the begin marker"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::string path = file("codes" + std::to_string(n++) + ".pem");
        if (row.create)
            capi_fixture::writeFile(path, row.content);
        std::u16string hexText = u"stale";
        EXPECT_EQ(ctclGetPublicKey(wide(path).c_str(), hexText), row.code);
        EXPECT_EQ(hexText, u"");
    }
    std::u16string none;
    EXPECT_EQ(ctclGetPublicKey(u"", none), 1);
}

TEST_F(CtclRequest, EntryCodesBeforeTheBuild)
{
    std::string failure;
    const std::u16string path = wide(file("never.pem"));
    // Type 24 has no row in the provider table: 133; empty arguments: 1; a template error passes through.
    EXPECT_EQ(ctclCreateCertificateRequest(minimalTemplate, u"x", nullptr, 24, path.c_str(), failure, 0), 133);
    EXPECT_EQ(ctclCreateCertificateRequest(minimalTemplate, u"", nullptr, 80, path.c_str(), failure, 0), 1);
    EXPECT_EQ(ctclCreateCertificateRequest(minimalTemplate, u"x", nullptr, 80, u"", failure, 0), 1);
    EXPECT_EQ(ctclCreateCertificateRequest(u"", u"x", nullptr, 80, path.c_str(), failure, 0), 1);
    EXPECT_EQ(ctclCreateCertificateRequest(u"\n\n", u"x", nullptr, 80, path.c_str(), failure, 0), 28);
    // A container that does not open: 36.
    EXPECT_EQ(ctclCreateCertificateRequest(minimalTemplate, u"no-such-container", nullptr, 80, path.c_str(), failure, 0),
              36);
    EXPECT_TRUE(failure.empty());
}

TEST_F(CtclRequest, SigningFailureCarriesTheSystemCode)
{
    // A key stored under a PIN (an Infotecs container made in default-password mode), asked
    // for a request without that mode: the size query passes, the signing itself fails.
    ctclSetDefaultContainerPassword("482915");
    root().writeProviders(R"({"providers": [
      {"name": "Infotecs Cryptographic Service Provider", "type": 2, "version": 4096, "param137": 0}]})");
    const std::string name = "pinned-" + std::to_string(::getpid());
    std::u16string unique;
    ASSERT_EQ(ctclCreateContainer(wide(name).c_str(), unique, nullptr, 2, ctclFlagDefaultPassword), 0);
    ctclSetDefaultContainerPassword(nullptr);
    const std::string path = file("pinned.pem");
    std::string failure;
    EXPECT_EQ(request(minimalTemplate, name, 2, path, 0, &failure), 114);
    // The stand-in's wrong-PIN code SCARD_W_WRONG_CHV 0x8010006B, in decimal, and the text
    // our system message table has for it, as the system gives it.
    EXPECT_EQ(failure, "CryptSignAndEncodeCertificate : 2148532331 : The PIN was refused.\r\n");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(CtclRequest, PublicKeyOfAFolderIsAnOpeningFailure)
{
    // A folder exists but does not open as a file: the opening code 4, not 62.
    std::u16string hexText = u"stale";
    EXPECT_EQ(ctclGetPublicKey(wide(folder).c_str(), hexText), 4);
    EXPECT_EQ(hexText, u"");
    EXPECT_EQ(ctclGetPublicKey(wide(folder + "/").c_str(), hexText), 4);
}
