// XML-DSig signatures of one element, checked with python3-lxml's canonical forms and the
// openssl command line (standing in for xmlsec1, which has no GOST).
#include "addon_exception.h"
#include "capi_fixture.h"
#include "utf_conversion.h"
#include "xml_outside.h"
#include "xmldsig.h"

#include <gtest/gtest.h>

namespace {

using addon_exception::AddonException;
using addon_exception::CryptoException;
using addon_exception::XMLDSignException;
using capi_fixture::CapiTest;
using detail::crypto::makeSignedInfo;
using detail::crypto::XMLDSign;

const std::u16string envelope =
    u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    u"xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
    u"<soap:Header/><soap:Body wsu:Id=\"body\"><m:Req xmlns:m=\"urn:x\" b=\"2\" a=\"1\">Привет &amp; мир"
    u"<m:Empty/></m:Req></soap:Body></soap:Envelope>";

// The answer's shape by Part of the format: only DIGEST and SIGNATURE depend on the input.
std::string expectedShape(const std::string& signatureMethod, const std::string& digestMethod,
                          const std::string& digest, const std::string& signature)
{
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
           "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
           "<SignatureMethod Algorithm=\"" + signatureMethod + "\"/>"
           "<Reference URI=\"#body\"><Transforms>"
           "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></Transforms>"
           "<DigestMethod Algorithm=\"" + digestMethod + "\"/><DigestValue>" + digest + "</DigestValue>"
           "</Reference></SignedInfo>"
           "<SignatureValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + signature + "</SignatureValue>"
           "<ds:KeyInfo><wsse:SecurityTokenReference><wsse:Reference URI=\"#SenderCertificate\" "
           "ValueType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3\"/>"
           "</wsse:SecurityTokenReference></ds:KeyInfo></ds:Signature>";
}

struct SignerCase {
    const char* stem;
    const char* pin;
    const char* md;               // openssl dgst option of the key's hash
    const char* signatureMethod;  // RFC 4051 / the 2012 identifiers of the XAdES table
    const char* digestMethod;
};

const SignerCase signers[] = {
    {"leaf2001", "", "-md_gost94", "http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411",
     "http://www.w3.org/2001/04/xmldsig-more#gostr3411"},
    {"leaf256", "1234", "-md_gost12_256",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"},
    // The 512-bit pair of the same family: Streebog-512 digests and signs.
    {"leaf512", "", "-md_gost12_512",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512",
     "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512"},
};

template <typename E, typename F>
E raised(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const AddonException& e) {
        ADD_FAILURE() << "another exception, code " << int(e.code());
    }
    ADD_FAILURE() << "nothing raised";
    return E(0);
}

std::u16string sign(const std::u16string& document, const std::u16string& tag, const char* stem, const char* pin,
                    const capi_fixture::Root& root)
{
    XMLDSign builder(document, tag, root.base64(stem), capi_fixture::wide(pin), false, false, true);
    return builder.makeSignedSignatureTag();
}

TEST_F(CapiTest, SignatureOfTheBodyHasTheShapeAndVerifiesOutside)
{
    const std::string folder = root().path;
    for (const SignerCase& c : signers) {
        SCOPED_TRACE(c.stem);
        const std::string answer = wstringToUtf8(sign(envelope, u"Body", c.stem, c.pin, root()));
        const std::string digest = xml_outside::between(answer, "<DigestValue>", "</DigestValue>");
        const std::string signature = xml_outside::between(answer, "\">", "</SignatureValue>",
                                                           answer.find("<SignatureValue"));
        EXPECT_EQ(answer, expectedShape(c.signatureMethod, c.digestMethod, digest, signature));
        // lxml's exclusive c14n of the Body, digested by openssl, is the DigestValue.
        const std::string body = xml_outside::c14n(folder, "name", wstringToUtf8(envelope), "Body");
        EXPECT_EQ(xml_outside::digest(folder, body, c.md), digest);
        // lxml's c14n of SignedInfo from the answer verifies the SignatureValue under the certificate's key.
        const std::string signedInfo = xml_outside::c14n(folder, "wrapped", answer, "SignedInfo");
        const std::string start = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
        EXPECT_EQ(signedInfo.substr(0, start.size()), start);
        EXPECT_TRUE(xml_outside::verifies(folder, signedInfo, signature, c.md, root().pubkey(c.stem)));
        // The check can fail: one byte more and openssl refuses.
        EXPECT_FALSE(xml_outside::verifies(folder, signedInfo + " ", signature, c.md, root().pubkey(c.stem)));

        // A second call differs in the signature value alone.
        const std::string again = wstringToUtf8(sign(envelope, u"Body", c.stem, c.pin, root()));
        const std::string signature2 = xml_outside::between(again, "\">", "</SignatureValue>",
                                                            again.find("<SignatureValue"));
        EXPECT_NE(signature2, signature);
        EXPECT_EQ(again, expectedShape(c.signatureMethod, c.digestMethod, digest, signature2));
    }
}

TEST_F(CapiTest, OptionsGiveTheEmptyUriAndX509Data)
{
    XMLDSign builder(envelope, u"Body", root().base64("leaf2001"), u"", true, true, true);
    const std::string answer = wstringToUtf8(builder.makeSignedSignatureTag());
    EXPECT_NE(answer.find("<Reference URI=\"\">"), std::string::npos);
    EXPECT_NE(answer.find("<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + wstringToUtf8(root().base64("leaf2001")) +
                          "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"),
              std::string::npos);
}

TEST_F(CapiTest, FailuresOfTheTagTheDocumentAndTheCertificate)
{
    // A prefixed tag never matches a local name.
    const XMLDSignException missing =
        raised<XMLDSignException>([&] { sign(envelope, u"soap:Body", "leaf2001", "", root()); });
    EXPECT_EQ(missing.code(), 2);
    EXPECT_EQ(missing.text(), u"Тэг не найден");
    // The host document never brings its own declaration.
    const XMLDSignException declared = raised<XMLDSignException>(
        [&] { sign(u"<?xml version=\"1.0\"?><Body/>", u"Body", "leaf2001", "", root()); });
    EXPECT_EQ(declared.code(), 3);
    // The certificate is looked at before the document.
    raised<CryptoException>([&] {
        XMLDSign builder(u"<Body", u"Body", u"AAAA", u"", false, false, true);
        builder.makeSignedSignatureTag();
    });
    // Without a certificate the context opens verify-only; the document's own errors come
    // next, in the order of the steps, before anything asks for the key's identifiers.
    const XMLDSignException broken = raised<XMLDSignException>([&] {
        XMLDSign builder(u"<Body", u"Body", u"", u"", false, false, true);
        builder.makeSignedSignatureTag();
    });
    EXPECT_EQ(broken.code(), 3);
    const XMLDSignException noTag = raised<XMLDSignException>([&] {
        XMLDSign builder(envelope, u"Missing", u"", u"", false, false, true);
        builder.makeSignedSignatureTag();
    });
    EXPECT_EQ(noTag.code(), 2);
}

TEST_F(CapiTest, TwoBodiesDigestTheFirstAlone)
{
    const std::u16string document = u"<r><Body>one</Body><x><Body>two</Body></x></r>";
    const std::string answer = wstringToUtf8(sign(document, u"Body", "leaf2001", "", root()));
    // The first Body's canonical form by hand, digested by openssl.
    EXPECT_EQ(xml_outside::between(answer, "<DigestValue>", "</DigestValue>"),
              xml_outside::digest(root().path, "<Body>one</Body>", "-md_gost94"));
}

TEST(SignedInfo, OfAbcHasTheBodyReferenceAndTheValue)
{
    // The element by its format, the 2001 identifiers of RFC 4051.
    EXPECT_EQ(wstringToUtf8(makeSignedInfo(u"abc")),
              "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
              "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411\"/>"
              "<Reference URI=\"#body\"><Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
              "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></Transforms>"
              "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#gostr3411\"/>"
              "<DigestValue>abc</DigestValue></Reference></SignedInfo>");
    // Markup in the value stays text.
    EXPECT_NE(wstringToUtf8(makeSignedInfo(u"a<b&c")).find("<DigestValue>a&lt;b&amp;c</DigestValue>"),
              std::string::npos);
}

} // namespace
