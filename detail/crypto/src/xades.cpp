/*
 * Builds a complete XAdES Signature element and returns it as text; the input document is only
 * read. The digest of the chosen element goes into the first Reference, and when a signing time is
 * given, the digest of the signed properties goes into a second one. Each digest is taken over
 * finished canonical bytes, and SignedInfo is signed after its last Reference is in place, so the
 * order of the steps is part of the result. One crypto context serves the hashes, the certificate
 * details and the signature.
 */
#include "xades.h"

#include "addon_exception.h"
#include "base64.h"
#include "cert_search.h"
#include "crypto_context.h"
#include "utf_conversion.h"
#include "xmldsig.h"

#include <stdexcept>

namespace detail {
namespace crypto {

using addon_exception::XMLDSignException;

const char xadesNamespace[] = "http://uri.etsi.org/01903/v1.1.1#";

namespace {

// Strict Base64 of the certificate; the decoder's refusal is no error of the table.
std::string certificateDer(const std::u16string& certificate)
{
    std::string der;
    if (!base64::decode(wstringToUtf8(certificate), der))
        throw std::runtime_error("the certificate is not canonical Base64");
    return der;
}

} // namespace

std::u16string xadesTSign(const std::u16string& document, const std::u16string& tagName,
                          const std::u16string& identifier, bool enveloped, const std::u16string& signingTime,
                          const std::u16string& certificate, const std::u16string& pin, bool silent)
{
    CryptoContext context;
    init_crypto_context(context, certificate, silent, pin, 75);
    XmlDocHolder input;
    // An empty document ends here too, since parseText refuses it; code 3 means unreadable text,
    // code 2 below a missing element.
    if (!input.parseText(document))
        throw XMLDSignException(3);
    xmlNodePtr element = input.findElement(wstringToUtf8(tagName));
    if (element == nullptr)
        throw XMLDSignException(2);
    const std::string elementId = input.elementId(element);
    const std::string digest = hashText(context, input.canonicalizeNode(element), "");
    // After the document's checks and the digest, in the order of the steps.
    const SignatureAlgorithms& algorithms = algorithmsOfHash(context.hashOid);

    const std::string id = wstringToUtf8(identifier);
    XmlDocHolder out;
    out.newDocument();
    xmlNodePtr signature = out.newElement("Signature");
    // From here the holder owns the tree, so a throw in a later step still frees whatever has been
    // attached to it.
    out.setRoot(signature);
    // Signature is created without a namespace because the declaration needs an existing element
    // to sit on; declareNamespace then also puts Signature into it. The empty prefix makes it the
    // default, so elements given `ds` are written unprefixed.
    xmlNsPtr ds = out.declareNamespace(signature, xmlDSigNamespace, "");
    out.addAttribute(signature, "Id", "SignatureID" + id);

    xmlNodePtr signedInfo = out.addChild(signature, out.newElement("SignedInfo", ds));
    out.addAttribute(out.addChild(signedInfo, out.newElement("CanonicalizationMethod", ds)), "Algorithm",
                     excC14nAlgorithm);
    out.addAttribute(out.addChild(signedInfo, out.newElement("SignatureMethod", ds)), "Algorithm",
                     algorithms.signatureMethod);
    // Transforms are applied in list order: a Signature placed inside the signed element has to be
    // taken out before the rest is canonicalised.
    std::vector<std::string> transforms;
    if (enveloped)
        transforms.push_back(envelopedSignatureTransform);
    transforms.push_back(excC14nAlgorithm);
    out.addChild(signedInfo,
                 buildReference(out, ds, {{"URI", "#" + elementId}}, transforms, algorithms.digestMethod, digest));

    // Added empty to hold its place between SignedInfo and KeyInfo, the order XMLDSig prescribes;
    // its text can be computed only at the very end.
    xmlNodePtr signatureValue = out.addChild(signature, out.newElement("SignatureValue", ds));
    out.addAttribute(signatureValue, "Id", "SignatureValueID" + id);
    xmlNodePtr keyInfo = out.addChild(signature, out.newElement("KeyInfo", ds));
    xmlNodePtr x509Data = out.addChild(keyInfo, out.newElement("X509Data", ds));
    out.addChild(x509Data, textElement(out, "X509Certificate", ds, wstringToUtf8(certificate)));
    xmlNodePtr object = out.addChild(signature, out.newElement("Object", ds));
    out.addAttribute(object, "Id", "XadesObject" + id);
    xmlNodePtr qualifying = out.addChild(object, out.newElement("QualifyingProperties"));
    // Redeclares the default namespace for this subtree, so the elements below belong to XAdES
    // without a prefix.
    xmlNsPtr xades = out.declareNamespace(qualifying, xadesNamespace, "");
    // Must repeat the Id set on Signature: identifier "7" gives Id "SignatureID7" and Target
    // "#SignatureID7".
    out.addAttribute(qualifying, "Target", "#SignatureID" + id);

    // With an empty time QualifyingProperties stays without children and SignedInfo keeps its
    // single Reference.
    if (!signingTime.empty()) {
        xmlNodePtr properties = out.addChild(qualifying, out.newElement("SignedProperties", xades));
        out.addAttribute(properties, "Id", "SignedPropertiesID" + id);
        xmlNodePtr signatureProperties = out.addChild(properties, out.newElement("SignedSignatureProperties", xades));
        out.addChild(signatureProperties, textElement(out, "SigningTime", xades, wstringToUtf8(signingTime)));
        xmlNodePtr signingCertificate = out.addChild(signatureProperties, out.newElement("SigningCertificate", xades));
        xmlNodePtr cert = out.addChild(signingCertificate, out.newElement("Cert", xades));
        xmlNodePtr certDigest = out.addChild(cert, out.newElement("CertDigest", xades));
        out.addAttribute(out.addChild(certDigest, out.newElement("DigestMethod", xades)), "Algorithm",
                         algorithms.digestMethod);
        // The hash covers the decoded DER bytes, not the Base64 text that X509Certificate carries.
        out.addChild(certDigest,
                     textElement(out, "DigestValue", xades, hashText(context, certificateDer(certificate), "")));
        xmlNodePtr issuerSerial = out.addChild(cert, out.newElement("IssuerSerial", xades));
        std::u16string issuer;
        certificate_issuer_name(context, issuer, certificate);
        std::string serial;
        certificate_serial_hex(context, serial, certificate);
        // This name belongs to XMLDSig while the default namespace here is XAdES, so the element
        // starts without a namespace and gets its own "ds" declaration; the serial number below is
        // treated alike.
        xmlNodePtr issuerName = out.addChild(issuerSerial, textElement(out, "X509IssuerName", nullptr, wstringToUtf8(issuer)));
        out.declareNamespace(issuerName, xmlDSigNamespace, "ds");
        xmlNodePtr serialNumber = out.addChild(issuerSerial, textElement(out, "X509SerialNumber", nullptr, serial));
        out.declareNamespace(serialNumber, xmlDSigNamespace, "ds");
        xmlNodePtr policy = out.addChild(signatureProperties, out.newElement("SignaturePolicyIdentifier", xades));
        out.addChild(policy, out.newElement("SignaturePolicyImplied", xades));

        // Digested only once the subtree is complete and attached; a change to the properties
        // after this line would no longer match the digest.
        const std::string propertiesDigest = hashText(context, out.canonicalizeNode(properties), "");
        out.addChild(signedInfo, buildReference(out, ds,
                                                {{"URI", "#SignedPropertiesID" + id},
                                                 {"Type", std::string(xadesNamespace) + "SignedProperties"}},
                                                {excC14nAlgorithm}, algorithms.digestMethod, propertiesDigest));
    }
    // The last change to the tree, as the signature covers both References. The temporary string
    // lives until the call ends, and libxml2 copies its characters.
    xmlNodeAddContent(signatureValue,
                      reinterpret_cast<const xmlChar*>(signText(context, out.canonicalizeNode(signedInfo)).c_str()));
    return out.dumpNode(signature);
}

} // namespace crypto
} // namespace detail
