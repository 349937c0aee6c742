#ifndef SIGVAULT_XML_DOC_H
#define SIGVAULT_XML_DOC_H

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace detail {
namespace crypto {

// Owner of at most one libxml2 document. Host texts are UTF-16; names and values given to
// libxml2 are UTF-8.
class XmlDocHolder {
public:
    XmlDocHolder() = default;
    ~XmlDocHolder();
    XmlDocHolder(const XmlDocHolder&) = delete;
    XmlDocHolder& operator=(const XmlDocHolder&) = delete;

    // Parses the declaration "<?xml version="1.0" encoding="UTF-16"?>" followed by `text`;
    // a text with a declaration of its own therefore fails.
    bool parseText(const std::u16string& text);
    void newDocument();
    void freeXmlDocument();

    xmlDocPtr document() const { return doc; }
    xmlNodePtr rootElement() const;
    // First element in document order whose local name is `tag`.
    xmlNodePtr findElement(const std::string& tag) const;
    // Exclusive canonical form (no comments) of the element and its subtree.
    std::string canonicalizeNode(xmlNodePtr element) const;
    std::u16string dumpNode(xmlNodePtr node) const;
    std::string elementId(xmlNodePtr element) const;

    xmlNodePtr newElement(const std::string& name, xmlNsPtr ns = nullptr, const char* content = nullptr);
    xmlNodePtr newElement(const std::string& name, xmlNsPtr ns, const std::u16string& content);
    // An empty prefix declares a default namespace.
    xmlNsPtr declareNamespace(xmlNodePtr element, const std::string& uri, const std::string& prefix);
    xmlAttrPtr addAttribute(xmlNodePtr element, const std::string& name, const std::string& value);
    xmlNodePtr addChild(xmlNodePtr parent, xmlNodePtr child);
    xmlNodePtr copyNode(xmlNodePtr node);
    void setContent(xmlNodePtr element, const std::string& text);
    void setRoot(xmlNodePtr element);

private:
    xmlDocPtr doc = nullptr;
};

// Options for parsing a caller's document: text nodes past libxml2's default limit of ten
// million characters (a large Base64 attachment), with the nesting of elements still bounded
// by maxXmlDepth (the bound libxml2 keeps without XML_PARSE_HUGE). Short texts are kept
// inside their nodes (fewer allocations): a parsed document is only ever read, never changed.
constexpr int callerParseOptions = XML_PARSE_HUGE | XML_PARSE_COMPACT;
constexpr int maxXmlDepth = 256;

// UTF-16 declaration put in front of every host document text.
extern const char16_t xmlDeclarationUtf16[];
// That declaration and `text` as UTF-16 little-endian bytes, as the parser is given them.
std::string declaredUtf16le(const std::u16string& text);

// The exclusive canonical form (no comments) of the nodes an XPath expression selects, of
// the whole document when its value is no node set (a number, a string, a boolean); "" when
// the expression does not compile, fails or selects an empty set. Throws
// XMLDocException 5 for a document that does not parse.
std::u16string canonicalizeXPathNodes(const std::u16string& document, const std::u16string& expression);

// The whole document canonicalised: mode 0 Canonical XML 1.0, 1 Exclusive 1.0, 2 Canonical
// XML 1.1; comments kept when `withComments` is not 0. "" when canonicalisation fails.
std::u16string canonicalizeXmlDocument(const std::u16string& document, int mode, int withComments);

} // namespace crypto
} // namespace detail

#endif
