/*
 * Produces XMLDSig Signature elements with GOST algorithms and supplies the pieces the XAdES code
 * also builds on: algorithm pairs, text elements and References. An XMLDSign object parses its
 * document on construction but reports a failure only when asked to sign. Signing then runs from
 * element digest to SignedInfo, from its canonical form to the signature value, and ends with
 * KeyInfo.
 */
#include "xmldsig.h"

#include "addon_exception.h"
#include "utf_conversion.h"

#include <algorithm>

namespace detail {
namespace crypto {

using addon_exception::CryptoException;
using addon_exception::XMLDSignException;

const char xmlDSigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
const char excC14nAlgorithm[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char envelopedSignatureTransform[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char x509TokenValueType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";

// In each of these pairs the signature method comes first and the digest method second.
const SignatureAlgorithms gost2001Algorithms = {
    "http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411",
    "http://www.w3.org/2001/04/xmldsig-more#gostr3411",
};

namespace {

const SignatureAlgorithms gost2012_256Algorithms = {
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256",
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256",
};

// The 512-bit pair of the same family: Streebog-512 for the digest and the signature.
const SignatureAlgorithms gost2012_512Algorithms = {
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512",
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512",
};

} // namespace

// Maps the hash the certificate's context works with to the URIs written into the XML, so that
// both name the algorithm really used: "1.2.643.7.1.1.2.2" gives the 2012 pair of 256 bits. Any
// other value, the empty string included, throws. The references returned point to constants and
// do not expire.
const SignatureAlgorithms& algorithmsOfHash(const std::string& hashOid)
{
    if (hashOid == "1.2.643.2.2.9")
        return gost2001Algorithms;
    if (hashOid == "1.2.643.7.1.1.2.2")
        return gost2012_256Algorithms;
    if (hashOid == "1.2.643.7.1.1.2.3")
        return gost2012_512Algorithms;
    throw CryptoException(7);
}

xmlNodePtr textElement(XmlDocHolder& document, const std::string& name, xmlNsPtr ns, const std::string& text)
{
    xmlNodePtr element = document.newElement(name, ns);
    // Adds the text by length as raw characters, so "&" or "<" in an issuer name needs no escaping
    // beforehand; serialisation escapes it.
    xmlNodeAddContentLen(element, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    return element;
}

// Children follow the order XMLDSig fixes: Transforms, DigestMethod, DigestValue. The Reference
// comes back unattached and the caller must add it to a tree. A null `ns` leaves the elements
// without a namespace node, as buildSignedInfo needs.
xmlNodePtr buildReference(XmlDocHolder& document, xmlNsPtr ns, const AttributeList& attributes,
                          const std::vector<std::string>& transforms, const std::string& digestMethod,
                          const std::string& digestValue)
{
    xmlNodePtr reference = document.newElement("Reference", ns);
    for (const auto& attribute : attributes)
        document.addAttribute(reference, attribute.first, attribute.second);
    // XMLDSig requires at least one Transform inside Transforms, so an empty list leaves the
    // wrapper out.
    if (!transforms.empty()) {
        xmlNodePtr list = document.addChild(reference, document.newElement("Transforms", ns));
        for (const std::string& algorithm : transforms)
            document.addAttribute(document.addChild(list, document.newElement("Transform", ns)), "Algorithm", algorithm);
    }
    document.addAttribute(document.addChild(reference, document.newElement("DigestMethod", ns)), "Algorithm",
                          digestMethod);
    document.addChild(reference, textElement(document, "DigestValue", ns, digestValue));
    return reference;
}

// The holder must be empty, or newDocument throws. The returned node belongs to the holder, so use
// or copy it while the holder lives.
xmlNodePtr buildSignedInfo(XmlDocHolder& holder, const std::string& digestValue, const std::string& referenceUri,
                           const SignatureAlgorithms& algorithms)
{
    holder.newDocument();
    // No namespace on the nodes: an ordinary "xmlns" attribute makes the serialised text
    // declare the default namespace, and the canonical form is the same either way.
    xmlNodePtr signedInfo = holder.newElement("SignedInfo");
    holder.setRoot(signedInfo);
    holder.addAttribute(signedInfo, "xmlns", xmlDSigNamespace);
    holder.addAttribute(holder.addChild(signedInfo, holder.newElement("CanonicalizationMethod")), "Algorithm",
                        excC14nAlgorithm);
    holder.addAttribute(holder.addChild(signedInfo, holder.newElement("SignatureMethod")), "Algorithm",
                        algorithms.signatureMethod);
    holder.addChild(signedInfo, buildReference(holder, nullptr, {{"URI", referenceUri}},
                                               {envelopedSignatureTransform, excC14nAlgorithm},
                                               algorithms.digestMethod, digestValue));
    return signedInfo;
}

// Neither hashes nor signs: the digest given is placed as it stands in a SignedInfo that refers to
// "#body".
std::u16string makeSignedInfo(const std::u16string& digestValue)
{
    const std::string digest = wstringToUtf8(digestValue);
    XmlDocHolder holder;
    xmlNodePtr signedInfo = buildSignedInfo(holder, digest, "#body");
    return holder.dumpNode(signedInfo);
}

XMLDSign::XMLDSign(const std::u16string& document, const std::u16string& tagName, const std::u16string& certificate,
                   const std::u16string& pin, bool emptyUri, bool x509Data, bool silent)
    : documentText(document), tagName(tagName), certificate(certificate), pin(pin), emptyUri(emptyUri),
      x509Data(x509Data), silent(silent)
{
    // The outcome is kept instead of thrown, which lets makeSignedSignatureTag check the
    // certificate before it complains about the document.
    parsed = input.parseText(documentText);
}

XMLDSign::~XMLDSign()
{
    // Overwrites the object's own copy of the PIN; the string the caller passed in is not touched.
    std::fill(pin.begin(), pin.end(), u'\0');
}

std::u16string XMLDSign::makeSignedSignatureTag()
{
    // The certificate first: a broken certificate is reported even for a broken document.
    init_crypto_context(context, certificate, silent, pin, 75);
    if (!parsed)
        throw XMLDSignException(3);
    xmlNodePtr element = input.findElement(wstringToUtf8(tagName));
    if (element == nullptr)
        throw XMLDSignException(2);
    const std::string digest = hashText(context, input.canonicalizeNode(element), "");
    // Only after the document's own checks and the digest: a context without a certificate
    // has no hash, and its failure is the digest's.
    const SignatureAlgorithms& algorithms = algorithmsOfHash(context.hashOid);

    // Drops the tree of an earlier call, since newDocument throws while a document is held.
    signature.freeXmlDocument();
    signature.newDocument();
    xmlNodePtr root = signature.newElement("Signature");
    signature.setRoot(root);
    xmlNsPtr ds = signature.declareNamespace(root, xmlDSigNamespace, "ds");

    {
        // SignedInfo is built in a document of its own that dies with this block, so a deep copy
        // made for the signature's document is attached, not the node itself.
        XmlDocHolder separate;
        // In XMLDSig an empty URI refers to the whole enclosing document, "#body" to the element
        // with that Id.
        xmlNodePtr signedInfo = buildSignedInfo(separate, digest, emptyUri ? "" : "#body", algorithms);
        signature.addChild(root, xmlDocCopyNode(signedInfo, signature.document(), 1));
    }
    // SignedInfo is the only child so far. Its canonical form is taken from the copy in the final
    // tree; the "ds" declaration on the root stays out of it, because exclusive canonicalisation
    // drops prefixes the subtree does not use.
    xmlNodePtr copied = root->children;
    const std::string value = signText(context, signature.canonicalizeNode(copied));

    xmlNodePtr signatureValue = signature.addChild(root, textElement(signature, "SignatureValue", nullptr, value));
    // Same device as in buildSignedInfo: a plain "xmlns" attribute puts the unprefixed element
    // into the XMLDSig namespace once the text is parsed again.
    signature.addAttribute(signatureValue, "xmlns", xmlDSigNamespace);

    xmlNodePtr keyInfo = signature.addChild(root, signature.newElement("KeyInfo", ds));
    // Either the certificate itself travels in KeyInfo, or KeyInfo only points to a token
    // elsewhere in the message.
    if (x509Data) {
        xmlNodePtr data = signature.addChild(keyInfo, signature.newElement("X509Data", ds));
        signature.addChild(data, textElement(signature, "X509Certificate", ds, wstringToUtf8(certificate)));
    } else {
        // Written as they stand: the document the signature goes into declares "wsse".
        xmlNodePtr token = signature.addChild(keyInfo, signature.newElement("wsse:SecurityTokenReference"));
        xmlNodePtr reference = signature.addChild(token, signature.newElement("wsse:Reference"));
        // A fixed reference: the surrounding message has to carry the certificate token under the
        // Id "SenderCertificate".
        signature.addAttribute(reference, "URI", "#SenderCertificate");
        signature.addAttribute(reference, "ValueType", x509TokenValueType);
    }
    return signature.dumpNode(root);
}

} // namespace crypto
} // namespace detail
