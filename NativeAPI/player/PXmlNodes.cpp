/*
 * Wraps tinyxml2 nodes in small handles for walking, reading and editing an XML tree. A handle's
 * record pairs a raw node pointer with a shared pointer to the whole tree, and each navigation
 * step makes a new record carrying the same tree. A step that leads nowhere answers an invalid
 * handle, on which further steps are harmless, so chains need no check in between. A document gets
 * its tree from setContent or its constructor; new elements come from createElement and join the
 * tree through appendChild.
 */
#include "PXmlNodes.h"

#include <exception>

#include <tinyxml2.h>

#include "PError.h"

namespace {

const char kModule[] = "NativeAPI/player/PXmlNodes";

PXmlNodePrivate* recordOn(tinyxml2::XMLNode* node, const std::shared_ptr<tinyxml2::XMLDocument>& tree)
{
    PXmlNodePrivate* p = new PXmlNodePrivate;
    p->node = node;
    // A null node gets no tree, so an invalid handle does not keep a document in memory.
    if (node)
        p->tree = tree;
    return p;
}

bool sameName(const tinyxml2::XMLElement* element, const std::string& name)
{
    // An empty name matches any element; firstChildElement with an empty name thus gives the first
    // child element.
    return name.empty() || name == element->Name();
}

// Steps between the slashes, empty ones included; a trailing slash adds none.
std::vector<std::string> pathSteps(const std::string& path)
{
    // "a/b/" gives "a", "b"; "a//b" gives "a", "", "b"; "/a" gives "", "a"; empty text gives no
    // steps.
    std::vector<std::string> steps;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            steps.push_back(path.substr(start));
            break;
        }
        steps.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return steps;
}

} // namespace

PXmlNodePrivate::~PXmlNodePrivate() = default;

PXmlNode::PXmlNode() : PXmlNode(new PXmlNodePrivate, PXmlNodePrivate::Null) {}

PXmlNode::PXmlNode(PXmlNodePrivate* record) : PXmlNode(record, PXmlNodePrivate::Node) {}

// Takes ownership of the record, so the same pointer must not be handed to a second handle. A null
// record is replaced by a fresh one, which lets the other methods use d without a test.
PXmlNode::PXmlNode(PXmlNodePrivate* record, int kind) : d(record ? record : new PXmlNodePrivate)
{
    d->kind = kind;
}

PXmlNode::~PXmlNode() = default;

int PXmlNode::type() const { return d->kind; }

// Both tests matter: a default PXmlElement has kind Element but no node, and is invalid.
bool PXmlNode::isValid() const { return d->kind != PXmlNodePrivate::Null && d->node != nullptr; }

PXmlNode PXmlNode::parent()
{
    if (!isValid())
        return PXmlNode();
    // The answer has kind Node whatever the parent is, and firstChildElement refuses that kind;
    // parentElement() gives a handle that can be searched. A document has no parent, so the answer
    // there is invalid.
    return PXmlNode(recordOn(d->node->Parent(), d->tree));
}

PXmlElement PXmlNode::parentElement()
{
    if (!isValid())
        return PXmlElement();
    return PXmlElement(recordOn(d->node->Parent(), d->tree));
}

PXmlNode PXmlNode::previousSibling()
{
    if (!isValid() || !d->node->PreviousSibling())
        return PXmlNode();
    return PXmlNode(recordOn(d->node->PreviousSibling(), d->tree));
}

PXmlNode PXmlNode::nextSibling()
{
    if (!isValid() || !d->node->NextSibling())
        return PXmlNode();
    return PXmlNode(recordOn(d->node->NextSibling(), d->tree));
}

PXmlElement PXmlNode::previousSiblingElement()
{
    if (!isValid())
        return PXmlElement();
    return PXmlElement(recordOn(d->node->PreviousSiblingElement(), d->tree));
}

PXmlElement PXmlNode::nextSiblingElement()
{
    if (!isValid())
        return PXmlElement();
    return PXmlElement(recordOn(d->node->NextSiblingElement(), d->tree));
}

PXmlElement PXmlNode::firstChildElement(const PString& name) const
{
    if (!isValid() || (d->kind != PXmlNodePrivate::Element && d->kind != PXmlNodePrivate::Document))
        return PXmlElement();
    const std::string wanted = name.toStdString();
    for (tinyxml2::XMLElement* e = d->node->FirstChildElement(); e; e = e->NextSiblingElement())
        if (sameName(e, wanted))
            return PXmlElement(recordOn(e, d->tree));
    return PXmlElement();
}

PXmlElement PXmlNode::getElement(const PString& path) const
{
    if (!isValid())
        return PXmlElement();
    const std::vector<std::string> steps = pathSteps(path.toStdString());
    if (steps.empty())
        return PXmlElement();
    // Each step takes the first match and does not go back: with two "a" siblings where just the
    // second holds "b", "a/b" finds nothing. An empty step descends into the first child element
    // of any name.
    PXmlElement current = firstChildElement(PString(steps.front()));
    for (size_t i = 1; i < steps.size(); ++i)
        current = current.firstChildElement(PString(steps[i]));
    return current;
}

PVariant PXmlNode::value() const
{
    // A tinyxml2 document has no value of its own. For an element the value is its tag name, which
    // name() relies on; for a text node it is the text.
    if (!isValid() || d->node->ToDocument())
        return PVariant();
    return PVariant(std::string(d->node->Value() ? d->node->Value() : ""));
}

PXmlElement::PXmlElement() : PXmlNode(new PXmlNodePrivate, PXmlNodePrivate::Element) {}

PXmlElement::PXmlElement(PXmlNodePrivate* record) : PXmlNode(record, PXmlNodePrivate::Element) {}

PString PXmlElement::name() const { return value().toPString(); }

PString PXmlElement::text() const
{
    if (!isValid())
        return PString();
    // Looks at the first child alone: when an element or a comment comes before the text, the
    // answer is empty.
    const tinyxml2::XMLNode* first = d->node->FirstChild();
    const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
    return text && text->Value() ? PString(std::string(text->Value())) : PString();
}

PVariant PXmlElement::attribute(const PString& name, const PVariant& defaultValue) const
{
    if (!isValid())
        return defaultValue;
    const tinyxml2::XMLElement* e = d->node->ToElement();
    // e can be null on a valid handle, because parentElement() of a top-level element stands on
    // the document node.
    const char* value = e ? e->Attribute(name.toStdString().c_str()) : nullptr;
    return PVariant(std::string(value ? value : ""));
}

std::vector<PString> PXmlElement::attributes() const
{
    std::vector<PString> names;
    const tinyxml2::XMLElement* e = isValid() ? d->node->ToElement() : nullptr;
    if (!e)
        return names;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
        names.push_back(PString(std::string(a->Name())));
    return names;
}

PXmlDocument::PXmlDocument() : PXmlNode(new PXmlNodePrivate, PXmlNodePrivate::Document)
{
#if PLAYER_SCOPED_TRACE
    d->tree = std::make_shared<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    d->tree->InsertFirstChild(d->tree->NewDeclaration());
    // node points into tree, so the two have to change together, here and in setContent.
    d->node = d->tree.get();
#endif
}

// Adopts the document behind the node when the record brings no tree. A record that already has
// one is left alone, since a second owner would delete the document twice. A node that is not a
// document leaves the tree empty.
PXmlDocument::PXmlDocument(PXmlNodePrivate* record) : PXmlNode(record, PXmlNodePrivate::Document)
{
    // A document's record owns the tree it is given.
    if (d->node && !d->tree)
        d->tree.reset(d->node->ToDocument());
}

bool PXmlDocument::setContent(const std::string& text, bool, PString* errorText, int*, int*)
{
#if PLAYER_SCOPED_TRACE
    const PString method("setContent");
#else
    const PString method;
#endif
    PError error;
    try {
        // Parsed into a separate document first, so a failure frees that one and leaves the
        // current tree and node as they were.
        std::unique_ptr<tinyxml2::XMLDocument> doc(new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE));
        if (doc->Parse(text.c_str()) != tinyxml2::XML_SUCCESS)
            throw PError(100, PString("xml format error"), PString(kModule), method, __LINE__);
        // The previous tree goes with the last handle on one of its nodes.
        d->tree.reset(doc.release());
        // Must follow the reset at once, as the old pointer may now refer to a freed tree. Copies
        // of this handle share the record and see the new document too.
        d->node = d->tree.get();
    } catch (const PError& e) {
        error = e;
    } catch (...) {
        // Code 2 covers failures other than a format error, such as running out of memory; a
        // format error has code 100.
        error = PError(2, PString(), PString(kModule), method, __LINE__);
    }
    // On success errorText is not touched, so the caller should go by the return value.
    if (error.code() != 0 && errorText)
        *errorText = error.toString();
    return error.code() == 0;
}

bool PXmlDocument::setContent(const PString& text, bool flag, PString* errorText, int* line, int* column)
{
    return setContent(text.toStdString(), flag, errorText, line, column);
}

PXmlNode PXmlNode::appendChild(const PXmlNode& child)
{
    if (!isValid() || !child.isValid() || child.d->node->ToDocument())
        return PXmlNode();
    tinyxml2::XMLNode* node = child.d->node;
    // tinyxml2 allocates nodes from their document's own pools, so a node cannot be linked into
    // another document.
    if (node->GetDocument() != d->node->GetDocument())
        return PXmlNode();
    // Starts at this node, so appending a node to itself is refused as well. If a holds b,
    // b.appendChild(a) climbs from b to a, finds the child and stops; linking it would make a
    // cycle.
    for (const tinyxml2::XMLNode* up = d->node; up; up = up->Parent())
        if (up == node)
            return PXmlNode();
    if (!d->node->InsertEndChild(node))
        return PXmlNode();
    // The kind follows the moved node, so an element can be searched with firstChildElement
    // through the answer.
    return PXmlNode(recordOn(node, d->tree), node->ToElement() ? PXmlNodePrivate::Element : PXmlNodePrivate::Node);
}

PString PXmlNode::toString() const
{
    // Tests the node and not the kind, so a document reached through parent() prints too.
    if (!isValid() || !d->node->ToDocument())
        return PString();
    tinyxml2::XMLPrinter printer(nullptr, true);
    d->node->ToDocument()->Print(&printer);
    return PString(std::string(printer.CStr()));
}

void PXmlElement::setAttribute(const PString& name, const PVariant& value)
{
    // The change is made in the shared tree, so other handles on this element see it. An attribute
    // of the same name is overwritten.
    tinyxml2::XMLElement* e = isValid() ? d->node->ToElement() : nullptr;
    if (e)
        e->SetAttribute(name.toStdString().c_str(), value.toStdString().c_str());
}

void PXmlElement::setText(const PString& text)
{
    tinyxml2::XMLElement* e = isValid() ? d->node->ToElement() : nullptr;
    if (e)
        e->SetText(text.toStdString().c_str());
}

PXmlElement PXmlDocument::createElement(const PString& name)
{
    tinyxml2::XMLDocument* doc = isValid() ? d->node->ToDocument() : nullptr;
    if (!doc)
        return PXmlElement();
    // The new node belongs to the document though it has no parent yet, and the handle shares the
    // tree to keep it alive. It is not printed until appendChild links it.
    return PXmlElement(recordOn(doc->NewElement(name.toStdString().c_str()), d->tree));
}
