#ifndef PXMLNODES_H
#define PXMLNODES_H

#include <memory>
#include <string>
#include <vector>

#include "PString.h"
#include "PVariant.h"

namespace tinyxml2 {
class XMLNode;
class XMLDocument;
}

// The tinyxml2 node a handle stands for, and the tree it belongs to: every handle on a node
// shares the tree, so the tree lives as long as the last of them.
struct PXmlNodePrivate {
    enum Kind { Null = 0, Node = 1, Element = 2, Document = 10 };

    int kind = Null;
    tinyxml2::XMLNode* node = nullptr;
    std::shared_ptr<tinyxml2::XMLDocument> tree;

    PXmlNodePrivate() = default;
    PXmlNodePrivate(const PXmlNodePrivate&) = delete;
    PXmlNodePrivate& operator=(const PXmlNodePrivate&) = delete;
    ~PXmlNodePrivate();
};

class PXmlElement;

// Read-only handle on a node of a parsed XML text. Copies share one record; a handle keeps
// the tree of its node alive.
class PXmlNode {
public:
    PXmlNode();
    explicit PXmlNode(PXmlNodePrivate* record);
    virtual ~PXmlNode();

    int type() const;
    bool isValid() const;

    PXmlNode parent();
    PXmlElement parentElement();
    PXmlNode previousSibling();
    PXmlNode nextSibling();
    PXmlElement previousSiblingElement();
    PXmlElement nextSiblingElement();
    PXmlElement firstChildElement(const PString& name) const;
    PXmlElement getElement(const PString& path) const;
    PVariant value() const;

    // Moves `child` (a node of the same document) to the end of this node's children.
    // Refused, with an invalid answer, for invalid nodes, another document, a document
    // node as child, or a child that holds this node.
    PXmlNode appendChild(const PXmlNode& child);
    // A document printed compactly; empty text for any other node.
    PString toString() const;

protected:
    PXmlNode(PXmlNodePrivate* record, int kind);
    std::shared_ptr<PXmlNodePrivate> d;
};

class PXmlElement : public PXmlNode {
public:
    PXmlElement();
    explicit PXmlElement(PXmlNodePrivate* record);

    PString name() const;
    PString text() const;
    // A null element answers the default; a missing attribute answers empty text.
    PVariant attribute(const PString& name, const PVariant& defaultValue) const;
    std::vector<PString> attributes() const;

    // The value's text form; nothing happens on an invalid element.
    void setAttribute(const PString& name, const PVariant& value);
    // Replaces a first text child, or adds one in front.
    void setText(const PString& text);
};

class PXmlDocument : public PXmlNode {
public:
    // The recognition builds start with an empty document holding the XML declaration;
    // the others with no document until setContent.
    PXmlDocument();
    explicit PXmlDocument(PXmlNodePrivate* record);

    // Parses the text (UTF-8, up to its first NUL). On failure the previous tree stays and
    // `error` (when given) receives the error text. `flag`, `line` and `column` are not used.
    bool setContent(const std::string& text, bool flag = false, PString* error = nullptr, int* line = nullptr,
                    int* column = nullptr);
    bool setContent(const PString& text, bool flag = false, PString* error = nullptr, int* line = nullptr,
                    int* column = nullptr);

    // A new element of this document, attached nowhere yet; invalid without a document.
    PXmlElement createElement(const PString& name);
};

#endif
