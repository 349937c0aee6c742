#ifndef SIGVAULT_SMEV_TRANSFORM_H
#define SIGVAULT_SMEV_TRANSFORM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

namespace detail {
namespace crypto {

struct XMLNamespace {
    std::string uri;
    std::string prefix;
};

// The SMEV normal form of a document: no declaration, comments or processing
// instructions, generated "nsN" prefixes declared where first needed, attributes in
// the fixed order, explicit end tags, text escaped by the fixed rules.
std::u16string transformSmev(const std::u16string& document);

// One run of the transform: the SAX2 events of the parser drive a libxml2 text writer.
class SmevTransform {
public:
    struct Attribute {
        std::string localName;
        std::string uri;  // empty without a namespace
        std::string value;
        std::string prefix;  // the input's prefix; never written
    };

    SmevTransform();
    ~SmevTransform();
    SmevTransform(const SmevTransform&) = delete;
    SmevTransform& operator=(const SmevTransform&) = delete;

    // The serialised output (UTF-8, untrimmed); throws XMLDocException 5 on a bad document.
    std::string run(const std::string& utf16leDocument);

    void onStartElement(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int attributeCount,
                        const xmlChar** attributes);
    void onEndElement();
    void onCharacters(const xmlChar* text, int length);
    void onCdataBlock(const xmlChar* text, int length);

    // The stable merge sort of the attributes in SMEV's order.
    static void sortAttributes(std::vector<Attribute>& attributes);
    static std::string escapeText(const std::string& text);

    // Marks the run failed and stops the parser (an event raised an error).
    void fail();

private:
    typedef std::shared_ptr<std::vector<XMLNamespace>> Scope;

    // A prefix for `uri` from the open scopes, else a new one entered into `scope`.
    std::string prefixFor(const std::string& uri, std::vector<XMLNamespace>& scope);
    void writeCollectedText();
    std::string attributeValue(const xmlChar* value, int length);
    void check(int writerResult);

    int32_t namespaceCounter = 1;
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    xmlParserCtxtPtr parser = nullptr;
    std::vector<Scope> scopes;
    std::string collectedText;
    bool failed = false;
};

} // namespace crypto
} // namespace detail

#endif
