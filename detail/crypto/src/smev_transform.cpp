/*
 * Rewrites an XML document into one fixed serialised form that two independent producers can
 * reproduce byte for byte. transformSmev makes one SmevTransform and calls run, which parses the
 * input with a libxml2 parser whose event handlers call back into the same object; each event
 * writes to a text writer over a memory buffer. Namespace scopes form a stack parallel to the open
 * elements, and character data is collected until the next start or end tag, because blankness and
 * escaping are decided on the whole text. An exception inside a handler is turned into a flag that
 * run checks after parsing. An object serves a single run.
 */
#include "smev_transform.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>

#include "addon_exception.h"
#include "utf_conversion.h"
#include "xml_doc.h"
#include "xml_quiet.h"

namespace detail {
namespace crypto {

using addon_exception::XMLDocException;

namespace {

// Only these six ASCII characters count as blank. A no-break space, for instance, is content and
// keeps its text from being dropped.
const char whitespace[] = " \t\n\v\f\r";

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(whitespace) == std::string::npos;
}

std::string str(const xmlChar* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

const xmlChar* xml(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Attribute values as libxml2's serialiser writes them.
std::string escapeAttribute(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
        }
    }
    return out;
}

// The size test comes first because text.size() - n would wrap around for a text shorter than the
// tail.
bool endsWith(const std::string& text, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The peers' writer escapes text in pieces; ">" depends on what the piece holds so far.
std::string escapePiece(const char* piece, std::size_t length, bool longText)
{
    // What matters for ">" is the escaped output so far, not the input. In short text "a>b" stays
    // as it is, while "]>" becomes "]&gt;" and a leading ">" becomes "&gt;". In long text "a<>"
    // gives "a&lt;&gt;", since "a&lt;" has five bytes, but "<>" at the start of a piece gives
    // "&lt;>", since "&lt;" has only four.
    std::string out;
    out.reserve(length + length / 8);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = piece[i];
        if (c == '<') {
            out += "&lt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '>') {
            bool escape = out.empty() || out.back() == ']';
            if (!escape && longText)
                escape = (out.size() >= 5 && (endsWith(out, "&gt;") || endsWith(out, "&lt;"))) ||
                         (out.size() >= 6 && endsWith(out, "&amp;"));
            out += escape ? "&gt;" : ">";
        } else {
            out += c;
        }
    }
    return out;
}

// a goes before b.
bool goesFirst(const SmevTransform::Attribute& a, const SmevTransform::Attribute& b)
{
    if (a.uri.empty())
        return b.uri.empty() && a.localName < b.localName;
    if (b.uri.empty())
        return true;
    if (a.uri == b.uri)
        return false;
    return a.localName < b.localName;
}

// SAX2 trampolines: a failure stops the parser instead of unwinding through libxml2.
template <typename F>
void guarded(void* ctx, F f)
{
    // ctx is the parser's userData, which run sets to the transform itself.
    SmevTransform* self = static_cast<SmevTransform*>(ctx);
    try {
        f(self);
    } catch (...) {
        self->fail();
    }
}

void startElementNs(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes)
{
    guarded(ctx, [&](SmevTransform* t) { t->onStartElement(localName, prefix, uri, attributeCount, attributes); });
}

void endElementNs(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    guarded(ctx, [&](SmevTransform* t) { t->onEndElement(); });
}

void characters(void* ctx, const xmlChar* text, int length)
{
    guarded(ctx, [&](SmevTransform* t) { t->onCharacters(text, length); });
}

void cdataBlock(void* ctx, const xmlChar* text, int length)
{
    guarded(ctx, [&](SmevTransform* t) { t->onCdataBlock(text, length); });
}

} // namespace

SmevTransform::SmevTransform() = default;

SmevTransform::~SmevTransform()
{
    // The writer goes before the buffer, because freeing it flushes pending output into that
    // buffer.
    if (writer)
        xmlFreeTextWriter(writer);
    if (buffer)
        xmlBufferFree(buffer);
    if (parser)
        xmlFreeParserCtxt(parser);
}

void SmevTransform::fail()
{
    // The flag makes run reject the output; stopping the parser only spares the remaining events.
    failed = true;
    if (parser)
        xmlStopParser(parser);
}

void SmevTransform::check(int writerResult)
{
    if (writerResult < 0)
        throw XMLDocException(5);
}

std::string SmevTransform::run(const std::string& utf16leDocument)
{
    XmlQuietErrors quiet;
    parser = xmlCreateMemoryParserCtxt(utf16leDocument.data(), static_cast<int>(utf16leDocument.size()));
    if (!parser)
        throw XMLDocException(5);
    xmlCtxtUseOptions(parser, callerParseOptions);
    buffer = xmlBufferCreate();
    writer = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (!writer)
        throw XMLDocException(5);

    // Events without a handler are dropped by the parser, which is how comments and processing
    // instructions disappear. The wipe follows xmlCtxtUseOptions, so handler changes made by the
    // options do not outlast it. It also clears the SAX2 magic, which must be set again or the
    // namespace-aware callbacks are not used.
    std::memset(parser->sax, 0, sizeof(xmlSAXHandler));
    parser->sax->initialized = XML_SAX2_MAGIC;
    parser->sax->startElementNs = startElementNs;
    parser->sax->endElementNs = endElementNs;
    parser->sax->characters = characters;
    parser->sax->cdataBlock = cdataBlock;
    parser->userData = this;

    const int result = xmlParseDocument(parser);
    // A namespace error (an unbound prefix) leaves no URI to give a prefix to.
    if (result != 0 || failed || !parser->wellFormed || !parser->nsWellFormed)
        throw XMLDocException(5);
    // A failed flush gives an empty string instead of an exception, and transformSmev passes it on
    // as an empty result.
    if (xmlTextWriterFlush(writer) < 0)
        return std::string();
    // Freed before the buffer is read so that nothing stays behind in the writer; the null keeps
    // the destructor from freeing it again.
    xmlFreeTextWriter(writer);
    writer = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
}

std::string SmevTransform::prefixFor(const std::string& uri, std::vector<XMLNamespace>& scope)
{
    // The innermost scope is searched first. The current element's scope is already on the stack,
    // so an attribute sharing its element's URI reuses the prefix just made.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        for (const XMLNamespace& entry : **it)
            if (entry.uri == uri)
                return entry.prefix;
    // The counter never goes back when a scope closes. Two siblings that each declare "u" under a
    // parent without it become ns1:a and ns2:b.
    std::string prefix = "ns" + std::to_string(namespaceCounter);
    ++namespaceCounter;
    scope.push_back(XMLNamespace{uri, prefix});
    return prefix;
}

void SmevTransform::writeCollectedText()
{
    // Blank text is dropped, but other text keeps its surrounding whitespace. It is written raw
    // because escapeText has already escaped it.
    if (!isBlank(collectedText))
        check(xmlTextWriterWriteRaw(writer, xml(escapeText(collectedText))));
    collectedText.clear();
}

void SmevTransform::onStartElement(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                                   int attributeCount, const xmlChar** attributes)
{
    if (!writer)
        throw XMLDocException(5);
    // The parser's own bound on nesting is lifted with its text limit.
    if (scopes.size() > static_cast<std::size_t>(maxXmlDepth))
        throw XMLDocException(5);
    // Text before a child element belongs to the parent; it is written, not dropped.
    writeCollectedText();

    // Pushed before any name is resolved, since prefixFor enters new declarations here;
    // onEndElement pops it.
    scopes.push_back(std::make_shared<std::vector<XMLNamespace>>());
    std::vector<XMLNamespace>& scope = *scopes.back();

    std::string name = str(localName);
    if (uri || prefix)
        name = prefixFor(str(uri), scope) + ":" + name;
    check(xmlTextWriterStartElement(writer, xml(name)));

    std::vector<Attribute> entries;
    entries.reserve(attributeCount > 0 ? attributeCount : 0);
    for (int i = 0; i < attributeCount; ++i) {
        // SAX2 passes five pointers for each attribute: local name, prefix, URI, and the start and
        // end of the value, which is not null-terminated.
        const xmlChar** a = attributes + 5 * i;
        Attribute entry;
        entry.localName = str(a[0]);
        entry.prefix = str(a[1]);
        entry.uri = str(a[2]);
        if (a[3] && a[4] && a[4] >= a[3])
            entry.value = attributeValue(a[3], static_cast<int>(a[4] - a[3]));
        entries.push_back(std::move(entry));
    }
    sortAttributes(entries);

    // Names are resolved after sorting, so new prefixes are numbered in sorted order, and before
    // any writing, so that scope holds all the declarations to be written ahead of the attributes.
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Attribute& entry : entries)
        names.push_back(entry.uri.empty() ? entry.localName : prefixFor(entry.uri, scope) + ":" + entry.localName);

    auto writeAttribute = [&](const std::string& attributeName, const std::string& value) {
        check(xmlTextWriterStartAttribute(writer, xml(attributeName)));
        check(xmlTextWriterWriteRaw(writer, xml(escapeAttribute(value))));
        check(xmlTextWriterEndAttribute(writer));
    };
    for (const XMLNamespace& ns : scope)
        writeAttribute("xmlns:" + ns.prefix, ns.uri);
    for (std::size_t i = 0; i < entries.size(); ++i)
        writeAttribute(names[i], entries[i].value);
}

// Without entity substitution the parser hands attribute values over with "&" kept as
// "&#38;" and references to declared entities unexpanded; decode them as libxml2's own
// tree builder does, or "&" would come out as "&amp;#38;".
std::string SmevTransform::attributeValue(const xmlChar* value, int length)
{
    if (!std::memchr(value, '&', static_cast<std::size_t>(length)))
        return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
    // For example "a&#38;b" is decoded to "a&b", which escapeAttribute then writes as "a&amp;b".
    // The result is allocated by libxml2 and must be released with xmlFree.
    xmlChar* decoded = xmlStringLenDecodeEntities(parser, value, length, XML_SUBSTITUTE_REF, 0, 0, 0);
    if (!decoded)
        throw XMLDocException(5);
    std::string out(reinterpret_cast<const char*>(decoded));
    xmlFree(decoded);
    return out;
}

void SmevTransform::onEndElement()
{
    if (!writer)
        throw XMLDocException(5);
    writeCollectedText();
    // The full form writes a separate end tag even for an element without content.
    check(xmlTextWriterFullEndElement(writer));
    if (!scopes.empty())
        scopes.pop_back();
}

void SmevTransform::onCharacters(const xmlChar* text, int length)
{
    if (!writer)
        throw XMLDocException(5);
    // The parser may deliver one text in several calls. Text on both sides of a comment is joined
    // as well, because the comment raises no event.
    if (text && length > 0)
        collectedText.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void SmevTransform::onCdataBlock(const xmlChar* text, int length)
{
    if (!writer)
        throw XMLDocException(5);
    std::string content;
    if (text && length > 0)
        content.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    // A blank section is kept as an empty CDATA section, unlike blank text, which vanishes.
    check(xmlTextWriterWriteCDATA(writer, xml(isBlank(content) ? std::string() : content)));
}

void SmevTransform::sortAttributes(std::vector<Attribute>& attributes)
{
    const std::size_t n = attributes.size();
    if (n < 2)
        return;
    std::vector<Attribute> first(std::make_move_iterator(attributes.begin()),
                                 std::make_move_iterator(attributes.begin() + n / 2));
    std::vector<Attribute> second(std::make_move_iterator(attributes.begin() + n / 2),
                                  std::make_move_iterator(attributes.end()));
    sortAttributes(first);
    sortAttributes(second);
    attributes.clear();
    std::size_t j = 0;
    for (Attribute& a : first) {
        // The second half wins only when it strictly goes first, which keeps ties in input order.
        // Since goesFirst is not transitive, the result also depends on splitting at n / 2, so
        // another split could change the output.
        while (j < second.size() && goesFirst(second[j], a))
            attributes.push_back(std::move(second[j++]));
        attributes.push_back(std::move(a));
    }
    while (j < second.size())
        attributes.push_back(std::move(second[j++]));
}

std::string SmevTransform::escapeText(const std::string& text)
{
    if (text.empty())
        return std::string();
    // Lengths are in bytes: six Cyrillic letters already make 12. Longer text is cut every 512
    // bytes and each piece starts with empty output, so a ">" at offset 512 is always escaped. A
    // multi-byte character may be cut in two without harm, because only ASCII bytes are replaced
    // and the pieces are joined again.
    if (text.size() <= 12)
        return escapePiece(text.data(), text.size(), false);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t at = 0; at < text.size(); at += 512)
        out += escapePiece(text.data() + at, std::min<std::size_t>(512, text.size() - at), true);
    return out;
}

std::u16string transformSmev(const std::u16string& document)
{
    SmevTransform transform;
    const std::string output = transform.run(declaredUtf16le(document));
    if (output.empty())
        return std::u16string();
    return utf8ToWstring(trimmed(output));
}

} // namespace crypto
} // namespace detail
