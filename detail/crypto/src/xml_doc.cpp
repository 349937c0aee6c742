/*
 * Wraps libxml2 for reading, searching, building, canonicalising and serialising XML. Caller text
 * comes in as UTF-16 and is streamed to the parser behind a fixed declaration; canonical bytes
 * come out of the holder as UTF-8, dumped nodes as UTF-16. XmlDocHolder frees its tree, so a node
 * pointer taken from it is good only while that tree lives. The two free functions at the end
 * parse into a holder of their own and return the canonical form as UTF-16.
 */
#include "xml_doc.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "addon_exception.h"
#include "utf_conversion.h"
#include "xml_quiet.h"

namespace detail {
namespace crypto {

using addon_exception::XMLDocException;

// Has to stay an array: its length is taken with sizeof, less one for the closing zero, which
// gives 39 units.
const char16_t xmlDeclarationUtf16[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";

// A text of 3 units gives (39 + 3) * 2 = 84 bytes, and "<" (0x003C) becomes 3C 00. No byte order
// mark is written.
std::string declaredUtf16le(const std::u16string& text)
{
    const std::size_t declaration = sizeof xmlDeclarationUtf16 / sizeof xmlDeclarationUtf16[0] - 1;
    std::string bytes((declaration + text.size()) * 2, '\0');
    char* out = &bytes[0];
    // Two bytes a unit, low byte first, whatever the host's byte order.
    auto put = [&out](char16_t unit) {
        *out++ = static_cast<char>(unit & 0xFF);
        *out++ = static_cast<char>(unit >> 8);
    };
    for (std::size_t i = 0; i < declaration; ++i)
        put(xmlDeclarationUtf16[i]);
    for (char16_t unit : text)
        put(unit);
    return bytes;
}

namespace {

// A handler that does nothing is needed, because a null handler would send libxml2 back to its
// default output.
void ignoreError(void*, xmlErrorPtr) {}

// The tree builder's element start, refused past the nesting bound: XML_PARSE_HUGE lifts
// libxml2's own bound along with its text limit.
void startElementWithinDepth(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                             const xmlChar** attributes)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(context);
    // nameNr counts the elements already open, without the one now starting: with 256 open another
    // is accepted, with 257 it is refused.
    if (ctxt->nameNr > maxXmlDepth) {
        // Stopping ends the reading, and the cleared flag makes libxml2 discard the partly built
        // tree and return null, so parseText reports a failure.
        ctxt->wellFormed = 0;
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                          attributes);
}

const xmlChar* xml(const std::string& text)
{
    // Borrows the string's buffer: the result is valid only while `text` lives unchanged, and
    // libxml2 stops at the first zero byte.
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// The bytes declaredUtf16le gives, handed to the parser on demand.
class DeclaredUtf16Source {
public:
    explicit DeclaredUtf16Source(const std::u16string& text) : text_(text) {}

    // Read callback of libxml2: fills at most `length` bytes and returns their count, 0 once
    // everything has been handed over. Only whole units are written, so a length of 7 yields at
    // most 6 bytes.
    static int read(void* context, char* buffer, int length)
    {
        DeclaredUtf16Source& self = *static_cast<DeclaredUtf16Source*>(context);
        const std::size_t declaration = sizeof xmlDeclarationUtf16 / sizeof xmlDeclarationUtf16[0] - 1;
        const std::size_t total = declaration + self.text_.size();
        int written = 0;
        // Two bytes a unit, low byte first, whatever the host's byte order.
        while (written + 2 <= length && self.next_ < declaration) {
            buffer[written++] = static_cast<char>(xmlDeclarationUtf16[self.next_] & 0xFF);
            buffer[written++] = static_cast<char>(xmlDeclarationUtf16[self.next_] >> 8);
            ++self.next_;
        }
        // With a 50-unit text and a 100-byte buffer, the first call writes the 39 declaration
        // units (78 bytes) and then min(22 / 2, 89 - 39) = 11 units of text.
        const std::size_t units = std::min<std::size_t>((length - written) / 2, total - self.next_);
        // Turns the overall position into one within the text: at 50 it is 50 - 39 = 11. The inner
        // min keeps the unsigned difference at 0 while the declaration is unfinished.
        const char16_t* from = self.text_.data() + (self.next_ - std::min(self.next_, declaration));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // On a little-endian host the units already lie in memory in the byte order wanted, so
        // they are copied as a block.
        std::memcpy(buffer + written, from, units * 2);
        written += static_cast<int>(units * 2);
#else
        for (std::size_t i = 0; i < units; ++i) {
            buffer[written++] = static_cast<char>(from[i] & 0xFF);
            buffer[written++] = static_cast<char>(from[i] >> 8);
        }
#endif
        self.next_ += units;
        return written;
    }

private:
    // Held by reference, so the text must outlive the parse that reads from this source.
    const std::u16string& text_;
    // Position in units, counted over the declaration and the text together; it carries the state
    // from one read call to the next.
    std::size_t next_ = 0;
};

// Next node in document order: children before following siblings.
xmlNodePtr nextInDocument(xmlNodePtr node)
{
    // Only elements are entered, so declarations inside a DTD and the entity an entity reference
    // points to are passed over. For <a><b/><c/></a> the order is a, b, c, then null.
    if (node->type == XML_ELEMENT_NODE && node->children)
        return node->children;
    while (node) {
        if (node->next)
            return node->next;
        node = node->parent;
        if (node && (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE))
            return nullptr;
    }
    return nullptr;
}

// Registers the prefix of every namespace some node is in; the first URI of a prefix wins.
void registerNamespaces(xmlDocPtr doc, xmlXPathContextPtr ctx)
{
    // Many nodes share one namespace declaration; remembering its pointer spares a prefix lookup
    // for every further element.
    std::unordered_set<xmlNsPtr> seen;
    for (xmlNodePtr node = doc->children; node; node = nextInDocument(node)) {
        if (node->type != XML_ELEMENT_NODE || !node->ns || !seen.insert(node->ns).second)
            continue;
        // A default namespace has no prefix an XPath name test could use, so such elements must be
        // selected some other way, for instance with local-name().
        if (!node->ns->prefix || !node->ns->href)
            continue;
        if (xmlXPathNsLookup(ctx, node->ns->prefix))
            continue;
        xmlXPathRegisterNs(ctx, node->ns->prefix, node->ns->href);
    }
}

struct XPathContext {
    xmlXPathContextPtr ctx;
    explicit XPathContext(xmlDocPtr doc) : ctx(xmlXPathNewContext(doc))
    {
        if (ctx)
            ctx->error = ignoreError;
    }
    ~XPathContext() { xmlXPathFreeContext(ctx); }
};

struct XPathObject {
    xmlXPathObjectPtr obj;
    explicit XPathObject(xmlXPathObjectPtr o) : obj(o) {}
    ~XPathObject() { xmlXPathFreeObject(obj); }
    // Null stands both for a value that is no node set and for an empty set; a caller that must
    // tell them apart checks the object's type first.
    xmlNodeSetPtr nodes() const
    {
        if (!obj || obj->type != XPATH_NODESET || !obj->nodesetval || obj->nodesetval->nodeNr == 0)
            return nullptr;
        return obj->nodesetval;
    }
};

// The canonical form as libxml2 leaves it in memory, freed with this holder.
struct CanonicalBytes {
    xmlChar* text = nullptr;
    int length = -1;
    CanonicalBytes(xmlDocPtr doc, xmlNodeSetPtr nodes, int mode, int withComments)
    {
        // Returns the byte count, or a negative number on failure. A null node set means the whole
        // document.
        length = xmlC14NDocDumpMemory(doc, nodes, mode, nullptr, withComments, &text);
    }
    ~CanonicalBytes() { xmlFree(text); }
    CanonicalBytes(const CanonicalBytes&) = delete;
    CanonicalBytes& operator=(const CanonicalBytes&) = delete;
    // To be checked before size(): a negative length cast to size_t would become a huge count.
    bool empty() const { return length <= 0 || !text; }
    const char* data() const { return reinterpret_cast<const char*>(text); }
    std::size_t size() const { return static_cast<std::size_t>(length); }
};

} // namespace

// Remembers the handler in force before replacing it, so nested scopes unwind to the outer one's
// handler.
XmlQuietErrors::XmlQuietErrors() : previous(xmlStructuredError), previousContext(xmlStructuredErrorContext)
{
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
}

XmlQuietErrors::~XmlQuietErrors()
{
    xmlSetStructuredErrorFunc(previousContext, previous);
}

XmlDocHolder::~XmlDocHolder()
{
    freeXmlDocument();
}

bool XmlDocHolder::parseText(const std::u16string& text)
{
    // Refused before the old document is freed, so an empty text leaves the holder as it was,
    // while any later failure leaves it empty.
    if (text.empty())
        return false;
    freeXmlDocument();
    XmlQuietErrors quiet;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        return false;
    // The handler table belongs to this parser context, so other parsers in the process keep their
    // own element handler.
    ctxt->sax->startElementNs = startElementWithinDepth;
    // The parser reads the declaration and the text piece by piece: a large document is not
    // copied whole into a byte buffer first.
    DeclaredUtf16Source source(text);
    doc = xmlCtxtReadIO(ctxt, DeclaredUtf16Source::read, nullptr, &source, nullptr, "UTF-16", callerParseOptions);
    // Frees the parser state but not the tree, which now belongs to this holder.
    xmlFreeParserCtxt(ctxt);
    return doc != nullptr;
}

void XmlDocHolder::newDocument()
{
    // A held document is not replaced silently, since node pointers into it may still be in use;
    // call freeXmlDocument first.
    if (doc)
        throw XMLDocException(5);
    doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc)
        throw XMLDocException(5);
}

void XmlDocHolder::freeXmlDocument()
{
    if (doc)
        xmlFreeDoc(doc);
    // Makes a repeated call, and the destructor after it, harmless.
    doc = nullptr;
}

xmlNodePtr XmlDocHolder::rootElement() const
{
    return doc ? xmlDocGetRootElement(doc) : nullptr;
}

xmlNodePtr XmlDocHolder::findElement(const std::string& tag) const
{
    if (!doc)
        return nullptr;
    // The stored name leaves out the prefix, so "Body" finds <soap:Body> in whatever namespace,
    // while "soap:Body" does not match it.
    for (xmlNodePtr node = doc->children; node; node = nextInDocument(node))
        if (node->type == XML_ELEMENT_NODE && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), tag.c_str()) == 0)
            return node;
    return nullptr;
}

std::string XmlDocHolder::canonicalizeNode(xmlNodePtr element) const
{
    XmlQuietErrors quiet;
    if (!doc || !element || element->type != XML_ELEMENT_NODE)
        throw XMLDocException(2);
    // The element as the only top-level node of a shallow copy of the document: libxml2 then
    // walks the subtree alone, and every node it meets is one a same-document reference
    // selects (the element, its descendants, their attributes and in-scope namespaces).
    // Testing each node of the document against a node set made this quadratic. The tree is
    // not touched: the copies point into it, and only the copy drops the element's siblings.
    xmlNode top = *element;
    // The parent link is kept on purpose: namespace lookups can still climb to declarations on the
    // real ancestors.
    top.next = nullptr;
    top.prev = nullptr;
    xmlDoc shallow = *doc;
    shallow.children = &top;
    shallow.last = &top;
    const CanonicalBytes out(&shallow, nullptr, XML_C14N_EXCLUSIVE_1_0, 0);
    if (out.empty())
        throw XMLDocException(4);
    return std::string(out.data(), out.size());
}

std::u16string XmlDocHolder::dumpNode(xmlNodePtr node) const
{
    if (!node)
        return std::u16string();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return std::u16string();
    // Level 0 and format 0 add no indentation; extra whitespace would change the canonical form of
    // parts that are already digested or signed.
    xmlNodeDump(buffer, doc, node, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return utf8ToWstring(text);
}

std::string XmlDocHolder::elementId(xmlNodePtr element) const
{
    if (!element)
        return std::string();
    // Looks at the local name whatever the namespace, so a prefixed attribute such as wsu:Id is
    // found as well. A missing and an empty Id both end as "".
    xmlChar* value = xmlGetProp(element, BAD_CAST "Id");
    if (!value)
        return std::string();
    std::string id(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return id;
}

xmlNodePtr XmlDocHolder::newElement(const std::string& name, xmlNsPtr ns, const char* content)
{
    // The new node is attached to nothing and stays the caller's until it is added to a tree.
    // Content is read as XML text, so a literal "&" must come in escaped.
    return xmlNewDocNode(doc, ns, xml(name), content ? BAD_CAST content : nullptr);
}

xmlNodePtr XmlDocHolder::newElement(const std::string& name, xmlNsPtr ns, const std::u16string& content)
{
    const std::string utf8 = wstringToUtf8(content);
    return newElement(name, ns, utf8.c_str());
}

xmlNsPtr XmlDocHolder::declareNamespace(xmlNodePtr element, const std::string& uri, const std::string& prefix)
{
    // Gives null when the element already declares this prefix; the element's own namespace is
    // then left unchanged.
    xmlNsPtr ns = xmlNewNs(element, xml(uri), prefix.empty() ? nullptr : xml(prefix));
    if (ns)
        xmlSetNs(element, ns);
    return ns;
}

xmlAttrPtr XmlDocHolder::addAttribute(xmlNodePtr element, const std::string& name, const std::string& value)
{
    // Appends without looking for an attribute of the same name, so each name may be added only
    // once per element.
    return xmlNewProp(element, xml(name), xml(value));
}

xmlNodePtr XmlDocHolder::addChild(xmlNodePtr parent, xmlNodePtr child)
{
    // The parent's tree takes over the child. Go on with the returned pointer, as libxml2 may
    // merge a text node into its neighbour and free the one passed in.
    return xmlAddChild(parent, child);
}

xmlNodePtr XmlDocHolder::copyNode(xmlNodePtr node)
{
    // Deep copy with attributes and descendants, attached to nothing; the caller has to place or
    // free it.
    return xmlCopyNode(node, 1);
}

void XmlDocHolder::setContent(xmlNodePtr element, const std::string& text)
{
    xmlNodeSetContent(element, xml(text));
}

void XmlDocHolder::setRoot(xmlNodePtr element)
{
    xmlDocSetRootElement(doc, element);
}

std::u16string canonicalizeXPathNodes(const std::u16string& document, const std::u16string& expression)
{
    XmlDocHolder holder;
    if (!holder.parseText(document))
        throw XMLDocException(5);
    const std::string expr = wstringToUtf8(expression);
    XmlQuietErrors quiet;
    // Declared after the holder and before the selection, so destruction runs selection, context,
    // document: the selected nodes point into the holder's tree.
    XPathContext xpath(holder.document());
    if (!xpath.ctx)
        return std::u16string();
    // Must come before evaluation, or prefixes used in the expression would be unknown.
    registerNamespaces(holder.document(), xpath.ctx);
    // Lets evaluation recycle its XPath objects instead of allocating each anew, which counts when
    // an expression visits many nodes.
    if (xmlXPathContextSetCache(xpath.ctx, 1, 10000, 0) != 0)
        return std::u16string();
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(xpath.ctx, xml(expr));
    if (!compiled)
        return std::u16string();
    XPathObject selected(xmlXPathCompiledEval(compiled, xpath.ctx));
    xmlXPathFreeCompExpr(compiled);
    if (!selected.obj)
        return std::u16string();
    // A number, a string or a boolean is no node set: the whole document is canonicalised.
    xmlNodeSetPtr nodes = nullptr;
    if (selected.obj->type == XPATH_NODESET) {
        // An empty set has to return here: passed on as null it would mean the whole document and
        // canonicalise everything instead of nothing.
        nodes = selected.nodes();
        if (!nodes)
            return std::u16string();
    }
    const CanonicalBytes out(holder.document(), nodes, XML_C14N_EXCLUSIVE_1_0, 0);
    if (out.empty())
        return std::u16string();
    return utf8ToWstring(out.data(), out.size());
}

std::u16string canonicalizeXmlDocument(const std::u16string& document, int mode, int withComments)
{
    if (document.empty())
        throw XMLDocException(5);
    XmlDocHolder holder;
    if (!holder.parseText(document))
        throw XMLDocException(5);
    XmlQuietErrors quiet;
    // Here the null node set is intended, as it selects the whole document; `mode` goes to libxml2
    // as it is.
    const CanonicalBytes out(holder.document(), nullptr, mode, withComments);
    if (out.empty())
        return std::u16string();
    return utf8ToWstring(out.data(), out.size());
}

} // namespace crypto
} // namespace detail
