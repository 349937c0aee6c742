#ifndef SIGVAULT_XMLDSIG_H
#define SIGVAULT_XMLDSIG_H

// XML-DSig signatures over GOST algorithms: the whole Signature element of one element
// of a document, and the standalone SignedInfo of a digest the caller made.

#include "crypto_context.h"
#include "xml_doc.h"

#include <string>
#include <utility>
#include <vector>

namespace detail {
namespace crypto {

extern const char xmlDSigNamespace[];
extern const char excC14nAlgorithm[];
extern const char envelopedSignatureTransform[];
extern const char x509TokenValueType[];

// Signature and digest method identifiers of one hash.
struct SignatureAlgorithms {
    const char* signatureMethod;
    const char* digestMethod;
};

// GOST R 34.10-2001 with GOST R 34.11-94 (RFC 4051).
extern const SignatureAlgorithms gost2001Algorithms;
// The identifiers of a context's hash (GOST R 34.11-94, GOST R 34.11-2012 of 256 and of
// 512 bits); CryptoException 7 for any other.
const SignatureAlgorithms& algorithmsOfHash(const std::string& hashOid);

// An element holding `text` as character data: no entity in it is expanded.
xmlNodePtr textElement(XmlDocHolder& document, const std::string& name, xmlNsPtr ns, const std::string& text);

using AttributeList = std::vector<std::pair<std::string, std::string>>;

xmlNodePtr buildReference(XmlDocHolder& document, xmlNsPtr ns, const AttributeList& attributes,
                          const std::vector<std::string>& transforms, const std::string& digestMethod,
                          const std::string& digestValue);

// SignedInfo as the root of a new document in `holder`.
xmlNodePtr buildSignedInfo(XmlDocHolder& holder, const std::string& digestValue, const std::string& referenceUri,
                           const SignatureAlgorithms& algorithms = gost2001Algorithms);

std::u16string makeSignedInfo(const std::u16string& digestValue);

class XMLDSignBase {
public:
    virtual ~XMLDSignBase() = default;
    virtual std::u16string makeSignedSignatureTag() = 0;
};

class XMLDSign : public XMLDSignBase {
public:
    XMLDSign(const std::u16string& document, const std::u16string& tagName, const std::u16string& certificate,
             const std::u16string& pin, bool emptyUri, bool x509Data, bool silent);
    ~XMLDSign() override;
    XMLDSign(const XMLDSign&) = delete;
    XMLDSign& operator=(const XMLDSign&) = delete;

    std::u16string makeSignedSignatureTag() override;

private:
    XmlDocHolder input;
    XmlDocHolder signature;
    CryptoContext context;
    std::u16string documentText, tagName, certificate, pin;
    bool parsed = false;
    bool emptyUri, x509Data, silent;
};

} // namespace crypto
} // namespace detail

#endif
