// XAdES signatures, checked with python3-lxml's canonical forms and the openssl command line.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "utf_conversion.h"
#include "xades.h"
#include "xml_outside.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using addon_exception::AddonException;
using addon_exception::CryptoException;
using addon_exception::XMLDSignException;
using capi_fixture::CapiTest;
using detail::crypto::xadesTSign;

// Signs a small document with xadesTSign and checks the returned Signature element from outside.
// Digest and signature values are cut out of the answer as text. The element, SignedProperties and
// SignedInfo are then canonicalised by separate tools, digested again, and the signature is
// verified with the signer's public key. The signer table drives the two main tests, without and
// with a signing time; later ones vary the URI, transforms, identifiers and bad input. The tool
// calls work in the fixture's shared root folder.
const std::u16string document =
    u"<doc xmlns=\"urn:smev\"><Header>h</Header><Data Id=\"body\" xmlns:q=\"urn:q\"><q:Item n=\"1\">Данные</q:Item>"
    u"</Data></doc>";

const char exc[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
// Expected as the first transform when the enveloped flag is set, and nowhere in the answer when
// it is clear.
const char enveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// One row per signing key. The key decides the digest, so the openssl option and both algorithm
// identifiers have to change together.
struct Signer {
    const char* stem;
    const char* pin;
    // Carries its leading dash because it is passed on as an openssl option.
    const char* md;
    const char* signatureMethod;  // the XAdES table's identifiers of the key's hash
    const char* digestMethod;
    const char* serial;  // openssl x509 -serial of the fixture's leaf
};

const Signer signers[] = {
    {"leaf2001", "", "-md_gost94", "http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411",
     "http://www.w3.org/2001/04/xmldsig-more#gostr3411", "1001"},
    {"leaf256", "1234", "-md_gost12_256",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256", "1002"},
    // The 512-bit identifiers of the same family.
    {"leaf512", "", "-md_gost12_512",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512", "1003"},
};

// Takes the fixture's root as an argument because a free function cannot reach it. The defaults
// sign the Data element of the shared document; an empty time asks for a signature without signed
// properties.
std::string sign(const capi_fixture::Root& root, const Signer& s, const std::u16string& id, bool envelopedFlag,
                 const std::u16string& time, const std::u16string& doc = document, const std::u16string& tag = u"Data")
{
    return wstringToUtf8(
        xadesTSign(doc, tag, id, envelopedFlag, time, root.base64(s.stem), capi_fixture::wide(s.pin), true));
}

int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST_F(CapiTest, WithoutSigningTimeOneReferenceAndEmptyProperties)
{
    for (const Signer& s : signers) {
        SCOPED_TRACE(s.stem);
        // The identifier "-7" is appended unchanged to the fixed names, giving "SignatureID-7" and
        // the like.
        const std::string answer = sign(root(), s, u"-7", true, u"");
        // The digest and the signature value are taken from the answer so that the whole text can
        // be compared. The comparison says nothing about them; the two checks after it do.
        const std::string digest = xml_outside::between(answer, "<DigestValue>", "</DigestValue>");
        const std::string value = xml_outside::between(answer, "<SignatureValue Id=\"SignatureValueID-7\">", "</SignatureValue>");
        const std::string cert = wstringToUtf8(root().base64(s.stem));
        // The element by the XAdES layout: fixed names followed by the identifier.
        EXPECT_EQ(answer,
                  std::string("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"SignatureID-7\"><SignedInfo>"
                              "<CanonicalizationMethod Algorithm=\"") + exc + "\"/><SignatureMethod Algorithm=\"" +
                      s.signatureMethod + "\"/><Reference URI=\"#body\"><Transforms><Transform Algorithm=\"" + enveloped +
                      "\"/><Transform Algorithm=\"" + exc + "\"/></Transforms><DigestMethod Algorithm=\"" +
                      s.digestMethod + "\"/><DigestValue>" + digest + "</DigestValue></Reference></SignedInfo>"
                      "<SignatureValue Id=\"SignatureValueID-7\">" + value + "</SignatureValue><KeyInfo><X509Data>"
                      "<X509Certificate>" + cert + "</X509Certificate></X509Data></KeyInfo><Object Id=\"XadesObject-7\">"
                      "<QualifyingProperties xmlns=\"http://uri.etsi.org/01903/v1.1.1#\" Target=\"#SignatureID-7\"/>"
                      "</Object></Signature>");
        const std::string folder = root().path;
        // The digest is made from the input document and not from the answer. Data takes its
        // default namespace from doc, and only its child uses the prefix q, so exclusive
        // canonicalisation has to place both declarations properly.
        EXPECT_EQ(xml_outside::digest(folder, xml_outside::c14n(folder, "id", wstringToUtf8(document), "body"), s.md),
                  digest);
        // SignedInfo carries no xmlns of its own in the answer. Canonicalised inside it, it takes
        // the namespace of Signature, and the signed bytes must contain that declaration.
        EXPECT_TRUE(xml_outside::verifies(folder, xml_outside::c14n(folder, "name", answer, "SignedInfo"), value, s.md,
                                          root().pubkey(s.stem)));
    }
}

TEST_F(CapiTest, WithSigningTimeBothReferencesAndTheCertificateCheckOutside)
{
    const std::string folder = root().path;
    for (const Signer& s : signers) {
        SCOPED_TRACE(s.stem);
        const std::string answer = sign(root(), s, u"_A1", true, u"2026-12-26T10:00:00+03:00");
        // The space after the name keeps longer names that begin with Reference out of the count.
        EXPECT_EQ(count(answer, "<Reference "), 2);
        EXPECT_NE(answer.find("<Reference URI=\"#SignedPropertiesID_A1\" "
                              "Type=\"http://uri.etsi.org/01903/v1.1.1#SignedProperties\"><Transforms><Transform "
                              "Algorithm=\"" + std::string(exc) + "\"/></Transforms>"),
                  std::string::npos);
        // Target and the Id of Signature have to agree, or the properties would point at no
        // signature.
        EXPECT_NE(answer.find("Target=\"#SignatureID_A1\""), std::string::npos);
        EXPECT_NE(answer.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"SignatureID_A1\">"),
                  std::string::npos);
        EXPECT_NE(answer.find("<SigningTime>2026-12-26T10:00:00+03:00</SigningTime>"), std::string::npos);
        EXPECT_NE(answer.find("<SignaturePolicyIdentifier><SignaturePolicyImplied/></SignaturePolicyIdentifier>"),
                  std::string::npos);
        // First reference: the element; second: SignedProperties as a reader of the answer canonicalises it.
        const std::size_t second = answer.find("#SignedPropertiesID_A1");
        // Without a start position the first DigestValue is found, which belongs to the signed
        // element.
        EXPECT_EQ(xml_outside::between(answer, "<DigestValue>", "</DigestValue>"),
                  xml_outside::digest(folder, xml_outside::c14n(folder, "id", wstringToUtf8(document), "body"), s.md));
        // Taken from the finished answer, so the digest was right only if the namespaces in force
        // during signing are the ones a reader finds there.
        const std::string properties = xml_outside::c14n(folder, "id", answer, "SignedPropertiesID_A1");
        // The 62 characters run up to " Id", so the XAdES namespace must be the only declaration
        // ahead of it; an xmldsig one left in the canonical form would show here.
        EXPECT_EQ(properties.substr(0, 62), "<SignedProperties xmlns=\"http://uri.etsi.org/01903/v1.1.1#\" Id");
        // Searching from the second reference's URI passes over the element's digest.
        EXPECT_EQ(xml_outside::between(answer, "<DigestValue>", "</DigestValue>", second),
                  xml_outside::digest(folder, properties, s.md));
        const std::string value = xml_outside::between(answer, "<SignatureValue Id=\"SignatureValueID_A1\">",
                                                       "</SignatureValue>");
        EXPECT_TRUE(xml_outside::verifies(folder, xml_outside::c14n(folder, "name", answer, "SignedInfo"), value, s.md,
                                          root().pubkey(s.stem)));
        // The certificate digest is openssl's of the DER; issuer and serial as openssl shows them.
        const std::string certDigest = xml_outside::between(answer, "<CertDigest>", "</CertDigest>");
        // Both children are compared, so the digest is also declared with the method that made it.
        EXPECT_EQ(certDigest, "<DigestMethod Algorithm=\"" + std::string(s.digestMethod) + "\"/><DigestValue>" +
                                  xml_outside::digest(folder, root().der(s.stem), s.md) + "</DigestValue>");
        const std::string serial = capi_fixture::runOutput("openssl x509 -in " + root().pem(s.stem) + " -noout -serial");
        // Ties the table to the fixture: a certificate issued with another serial fails here and
        // not only in the XML check.
        EXPECT_EQ("serial=" + std::string(s.serial) + "\n", serial);
        // The openssl line is "serial=1001" and a line break, 12 characters. Skipping 7 and taking
        // 12 - 8 = 4 leaves "1001".
        EXPECT_NE(answer.find("<IssuerSerial><ds:X509IssuerName xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
                              "CN=Test-GOST-CA</ds:X509IssuerName><ds:X509SerialNumber "
                              "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" +
                              serial.substr(7, serial.size() - 8) + "</ds:X509SerialNumber></IssuerSerial>"),
                  std::string::npos);
    }
}

TEST_F(CapiTest, ReferenceUriTransformsAndIdentifiers)
{
    // One key is enough, since the URI, transforms and identifiers do not depend on it.
    const Signer& s = signers[0];
    // No Id on the element: the URI is "#".
    const std::string noId = sign(root(), s, u"1", true, u"", u"<a><Data>x</Data></a>");
    EXPECT_NE(noId.find("<Reference URI=\"#\">"), std::string::npos);
    // Enveloped clear: the canonicalisation transform alone.
    const std::string detached = sign(root(), s, u"1", false, u"");
    EXPECT_NE(detached.find(std::string("<Transforms><Transform Algorithm=\"") + exc + "\"/></Transforms>"),
              std::string::npos);
    // The check above would pass even if the enveloped transform stood elsewhere, so its absence
    // is checked apart.
    EXPECT_EQ(detached.find(enveloped), std::string::npos);
    // An empty identifier leaves the fixed texts bare.
    const std::string bare = sign(root(), s, u"", true, u"2026-01-01T00:00:00Z");
    // The closing quote right after each name shows that nothing was appended.
    for (const char* piece : {"Id=\"SignatureID\"", "Id=\"SignatureValueID\"", "Id=\"XadesObject\"",
                              "Id=\"SignedPropertiesID\"", "Target=\"#SignatureID\"", "URI=\"#SignedPropertiesID\""})
        EXPECT_NE(bare.find(piece), std::string::npos) << piece;
    // Markup in the signing time stays text.
    const std::string markup = sign(root(), s, u"1", true, u"<now> & then");
    EXPECT_NE(markup.find("<SigningTime>&lt;now&gt; &amp; then</SigningTime>"), std::string::npos);
}

TEST_F(CapiTest, XadesFailures)
{
    const Signer& s = signers[0];
    // Line breaks in the Base64: the context takes it, the certificate digest does not.
    std::u16string broken = root().base64(s.stem);
    // Placed after 64 characters, the usual line length of PEM text.
    broken.insert(64, u"\r\n");
    // With an empty time no CertDigest is written, so the broken text is never decoded for it. The
    // next call differs only in having a time.
    EXPECT_NO_THROW(xadesTSign(document, u"Data", u"1", true, u"", broken, u"", true));
    EXPECT_THROW(xadesTSign(document, u"Data", u"1", true, u"2026-01-01T00:00:00Z", broken, u"", true),
                 std::runtime_error);
    try {
        // The element exists, yet a name with its prefix is not found and gives the same code 2 as
        // a missing element.
        sign(root(), s, u"1", true, u"", u"<a><q:Data xmlns:q=\"urn:q\"/></a>", u"q:Data");
        ADD_FAILURE() << "no error";
    } catch (const XMLDSignException& e) {
        EXPECT_EQ(e.code(), 2);
    }
    try {
        sign(root(), s, u"1", true, u"", u"<a>");
        ADD_FAILURE() << "no error";
    } catch (const XMLDSignException& e) {
        EXPECT_EQ(e.code(), 3);
    }
    // Without a certificate: the document's errors in the order of the steps.
    const struct {
        // The member has the name of the shared document, but in the initialiser below "document"
        // still means the shared one.
        std::u16string document, tag;
        int code;
    } uncertified[] = {{u"<a>", u"Data", 3}, {document, u"Missing", 2}};
    for (const auto& row : uncertified) {
        SCOPED_TRACE(row.code);
        try {
            // The empty certificate is an error as well, so codes 3 and 2 show that parsing and
            // the search for the element come before the certificate is used.
            xadesTSign(row.document, row.tag, u"1", true, u"", u"", u"", true);
            ADD_FAILURE() << "no error";
        } catch (const XMLDSignException& e) {
            EXPECT_EQ(e.code(), row.code);
        } catch (const AddonException& e) {
            // Handlers are tried in order, so the expected type stands first. An error about the
            // certificate would end up here and be reported with its code.
            ADD_FAILURE() << "another exception, code " << int(e.code());
        }
    }
}

} // namespace
