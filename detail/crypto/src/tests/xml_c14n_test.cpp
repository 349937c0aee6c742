// XML holder and canonicalisation, checked against python3-lxml and xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/xpath.h>

#include "addon_exception.h"
#include "testsupport.h"
#include "utf_conversion.h"
#include "xml_doc.h"
#include "xml_quiet.h"

using namespace detail::crypto;

namespace {

const char* const python = "/usr/bin/python3";

// Canonical form by lxml: the whole document, or the first element an XPath selects.
const char* const lxmlScript = R"(
import sys
from lxml import etree
path, exclusive, comments, select = sys.argv[1:5]
node = etree.parse(path)
if select:
    node = node.xpath(select, namespaces={'p': 'urn:p'})[0]
sys.stdout.buffer.write(etree.tostring(node, method='c14n', exclusive=exclusive == '1', with_comments=comments == '1'))
)";

bool haveLxml()
{
    return testsupport::run({python, "-c", "import lxml.etree"}, "", 30).exitCode == 0;
}

std::string writeFixture(const std::string& name, const std::string& text)
{
    const std::string path = testsupport::tempDir() + "/" + name + ".xml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string lxmlC14n(const std::string& path, bool exclusive, bool comments, const std::string& select = std::string())
{
    const auto r = testsupport::run({python, "-c", lxmlScript, path, exclusive ? "1" : "0", comments ? "1" : "0", select}, "", 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

struct Fixture {
    const char* name;
    const char* text;  // UTF-8, no declaration
};

const Fixture fixtures[] = {
    {"namespaces",
     "<!-- before --><a:root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"urn:d\" b:attr=\"1\" z=\"2\" c=\"3\">"
     "<!-- c1 --><a:child>text</a:child>\n  <plain x=\"y\" xmlns=\"\">v</plain><b:x/><?pi data?></a:root><!--after-->"},
    {"entities",
     "<doc attr=\"&quot;q&quot; &#9;&#10;&lt;&amp;\">Tab&#9;cr&#13;&amp;amp; &lt;&gt; &#x41;&#65;"
     "<![CDATA[<cdata> & ]]><e a='&apos;'/></doc>"},
    {"cyrillic", "<Документ Имя=\"Значение\">Привет, мир<Пусто/></Документ>"},
    {"nonbmp", "<t v=\"&#x1D11E;\">\xF0\x90\x8D\x88 &#x10348;</t>"},
    {"exclusive",
     "<r xmlns:u=\"urn:unused\" xmlns:p=\"urn:p\" xmlns=\"urn:default\"><p:s Id=\"first\"><t p:q=\"1\">v<!--in--></t></p:s>"
     "<s>other</s></r>"},
};

TEST(XmlC14n, WholeDocumentModes0And1MatchLxml)
{
    if (!haveLxml())
        GTEST_SKIP() << "python3-lxml missing";
    for (const Fixture& f : fixtures) {
        const std::string path = writeFixture(f.name, f.text);
        const std::u16string text = utf8ToWstring(f.text);
        for (int mode : {0, 1}) {
            for (int comments : {0, 1}) {
                SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " comments " + std::to_string(comments));
                const std::string expected = lxmlC14n(path, mode == 1, comments == 1);  // lxml method="c14n"
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(wstringToUtf8(canonicalizeXmlDocument(text, mode, comments)), expected);
            }
        }
    }
}

TEST(XmlC14n, WholeDocumentMode2MatchesXmllintC14n11)
{
    if (!testsupport::haveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = writeFixture(f.name, f.text);
        // xmllint --c14n11 keeps comments.
        const auto r = testsupport::run({"xmllint", "--c14n11", path}, "", 60);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(wstringToUtf8(canonicalizeXmlDocument(utf8ToWstring(f.text), 2, 1)), r.out);
    }
}

TEST(XmlC14n, CanonicalizeNodeTakesOnlyTheGivenSubtree)
{
    if (!haveLxml())
        GTEST_SKIP() << "python3-lxml missing";
    // Two elements share the local name "s"; a verifier digests the first one alone.
    const Fixture& f = fixtures[4];
    const std::string path = writeFixture(f.name, f.text);
    const std::string expected = lxmlC14n(path, true, false, "//p:s");  // lxml exclusive, no comments
    XmlDocHolder holder;
    ASSERT_TRUE(holder.parseText(utf8ToWstring(f.text)));
    xmlNodePtr s = holder.findElement("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(holder.elementId(s), "first");
    EXPECT_EQ(holder.canonicalizeNode(s), expected);
    EXPECT_EQ(expected, "<p:s xmlns:p=\"urn:p\" Id=\"first\"><t xmlns=\"urn:default\" p:q=\"1\">v</t></p:s>");

    for (const Fixture& g : fixtures) {
        SCOPED_TRACE(g.name);
        XmlDocHolder h;
        ASSERT_TRUE(h.parseText(utf8ToWstring(g.text)));
        const std::string gpath = writeFixture(g.name, g.text);
        EXPECT_EQ(h.canonicalizeNode(h.rootElement()), lxmlC14n(gpath, true, false, "/*"));
    }
}

TEST(XmlC14n, XPathNodesMatchLxmlAndDecodeOutsideTheBmp)
{
    if (!haveLxml())
        GTEST_SKIP() << "python3-lxml missing";
    const std::u16string all = u"(//. | //@* | //namespace::*)";
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = writeFixture(f.name, f.text);
        EXPECT_EQ(wstringToUtf8(canonicalizeXPathNodes(utf8ToWstring(f.text), all)), lxmlC14n(path, true, false));
    }
    const Fixture& f = fixtures[4];
    const std::string path = writeFixture(f.name, f.text);
    const std::u16string subtree = u"(//. | //@* | //namespace::*)[ancestor-or-self::p:s]";
    EXPECT_EQ(wstringToUtf8(canonicalizeXPathNodes(utf8ToWstring(f.text), subtree)), lxmlC14n(path, true, false, "//p:s"));
    // U+10348 comes back as its surrogate pair.
    const std::u16string nonBmp = canonicalizeXPathNodes(utf8ToWstring(fixtures[3].text), all);
    EXPECT_NE(nonBmp.find(u"\U00010348"), std::u16string::npos);
}

TEST(XmlC14n, PrefixesResolveOnlyWhenAnElementUsesThem)
{
    const std::u16string doc = u"<r xmlns:el=\"urn:el\" xmlns:at=\"urn:at\" xmlns:none=\"urn:none\" at:k=\"1\"><el:e>x</el:e></r>";
    // Expected forms by hand from the Exclusive C14N rules: a namespace node outside the
    // selection is not rendered.
    struct Row {
        std::u16string expression;
        std::string expected;
    } rows[] = {
        {u"//el:e", "<el:e></el:e>"},
        {u"//el:e | //el:e/text() | //el:e/namespace::el", "<el:e xmlns:el=\"urn:el\">x</el:e>"},
        {u"//at:*", ""},      // used only by an attribute
        {u"//@at:k", ""},
        {u"//none:*", ""},    // declared, used by nothing
        {u"//[", ""},         // does not compile
        {u"//missing", ""},   // empty node set
        // No node set (a number, a string, a boolean): the whole document, in the exclusive
        // form lxml gives it (by hand: the unused prefix dropped, the others where used).
        {u"count(//*)", "<r xmlns:at=\"urn:at\" at:k=\"1\"><el:e xmlns:el=\"urn:el\">x</el:e></r>"},
        {u"'text'", "<r xmlns:at=\"urn:at\" at:k=\"1\"><el:e xmlns:el=\"urn:el\">x</el:e></r>"},
        {u"1 = 2", "<r xmlns:at=\"urn:at\" at:k=\"1\"><el:e xmlns:el=\"urn:el\">x</el:e></r>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wstringToUtf8(row.expression));
        EXPECT_EQ(wstringToUtf8(canonicalizeXPathNodes(doc, row.expression)), row.expected);
    }
}

TEST(XmlC14n, ExpressionWithoutANodeSetGivesTheWholeDocumentAsLxml)
{
    if (!haveLxml())
        GTEST_SKIP() << "python3-lxml missing";
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = writeFixture(f.name, f.text);
        EXPECT_EQ(wstringToUtf8(canonicalizeXPathNodes(utf8ToWstring(f.text), u"count(//*)")),
                  lxmlC14n(path, true, false));
    }
}

// The node-set road the element's canonical form was once made by: its subtree selected by
// XPath, every node of the document tested against the set. Quadratic, kept here as the
// reference the linear road must equal byte for byte.
std::string nodeSetC14n(xmlDocPtr doc, xmlNodePtr element)
{
    XmlQuietErrors quiet;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    ctx->node = element;
    xmlXPathObjectPtr selected = xmlXPathEvalExpression(BAD_CAST "(.//. | .//@* | .//namespace::*)", ctx);
    xmlChar* out = nullptr;
    const int n = xmlC14NDocDumpMemory(doc, selected->nodesetval, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &out);
    std::string text = n > 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n)) : "";
    xmlFree(out);
    xmlXPathFreeObject(selected);
    xmlXPathFreeContext(ctx);
    return text;
}

TEST(XmlC14n, CanonicalizeNodeEqualsTheNodeSetRoadForEveryElement)
{
    std::vector<std::string> documents;
    for (const Fixture& f : fixtures)
        documents.push_back(f.text);
    // Namespaces undeclared, redeclared, used by attributes only, xml: attributes above the
    // element (not inherited in the exclusive form), instructions, comments and CDATA inside.
    documents.push_back("<r xmlns=\"urn:d\" xmlns:q=\"urn:q\" xml:lang=\"ru\"><a xmlns=\"\" q:k=\"v\"><b/>t</a>"
                        "<p:s xmlns:p=\"urn:1\"><p:s xmlns:p=\"urn:2\" xmlns:q=\"urn:q2\"><q:t/></p:s></p:s>"
                        "<c><?pi x?><!--c--><![CDATA[ <&> ]]><d xml:space=\"preserve\"> </d></c></r>");
    documents.push_back("<!--before--><?top pi?><root a=\"1\">\n  <x>1</x>\n  <x>2</x>\n</root><!--after-->");
    for (const std::string& text : documents) {
        XmlDocHolder holder;
        ASSERT_TRUE(holder.parseText(utf8ToWstring(text))) << text;
        int elements = 0;
        std::vector<xmlNodePtr> stack{holder.rootElement()};
        while (!stack.empty()) {
            xmlNodePtr element = stack.back();
            stack.pop_back();
            for (xmlNodePtr child = element->last; child; child = child->prev)
                if (child->type == XML_ELEMENT_NODE)
                    stack.push_back(child);
            SCOPED_TRACE(text + " / " + reinterpret_cast<const char*>(element->name));
            EXPECT_EQ(holder.canonicalizeNode(element), nodeSetC14n(holder.document(), element));
            ++elements;
        }
        EXPECT_GT(elements, 0);
    }
}

TEST(XmlC14n, CanonicalizeNodeWalksTheElementsSubtreeAlone)
{
    // An entity reference is a node libxml2's canonicaliser refuses wherever it meets one.
    // The node-set road walked the whole document and so refused every element of it; the
    // element's own walk meets only its subtree, the work that grows with the element.
    XmlDocHolder holder;
    ASSERT_TRUE(holder.parseText(u"<!DOCTYPE r [<!ENTITY e \"x\">]><r><a>1</a><b>&e;</b></r>"));
    EXPECT_EQ(holder.canonicalizeNode(holder.findElement("a")), "<a>1</a>");
    try {
        holder.canonicalizeNode(holder.findElement("b"));
        ADD_FAILURE() << "no error";
    } catch (const addon_exception::XMLDocException& e) {
        EXPECT_EQ(e.code(), 4);
    }
    // The reference road gives nothing for either element.
    EXPECT_EQ(nodeSetC14n(holder.document(), holder.findElement("a")), "");
}

TEST(XmlC14n, LargeTextNodesParseAndNestingStaysBounded)
{
    // One text node of more than ten million characters, as a large Base64 attachment is.
    const std::u16string big(10000001, u'A');
    const std::u16string document = u"<a><b>" + big + u"</b></a>";
    const std::u16string canonical = canonicalizeXmlDocument(document, 1, 0);
    EXPECT_EQ(canonical.size(), big.size() + 14);
    XmlDocHolder holder;
    ASSERT_TRUE(holder.parseText(document));
    EXPECT_EQ(holder.canonicalizeNode(holder.findElement("b")).size(), big.size() + 7);
    EXPECT_EQ(canonicalizeXPathNodes(document, u"//b/text()").size(), big.size());

    // Nesting: 257 open elements parse as before; one more is refused with row 5, as is
    // a document nested a hundred thousand deep.
    auto nested = [](int depth) {
        std::u16string text;
        for (int i = 0; i < depth; ++i)
            text += u"<e>";
        for (int i = 0; i < depth; ++i)
            text += u"</e>";
        return text;
    };
    EXPECT_TRUE(holder.parseText(nested(257)));
    EXPECT_FALSE(holder.parseText(nested(258)));
    EXPECT_FALSE(holder.parseText(nested(100000)));
    EXPECT_FALSE(canonicalizeXmlDocument(nested(257), 1, 0).empty());
    EXPECT_THROW(canonicalizeXmlDocument(nested(258), 1, 0), addon_exception::XMLDocException);
}

TEST(XmlC14n, BadDocumentsAndModes)
{
    auto code = [](auto call) -> int {
        try {
            call();
        } catch (const addon_exception::XMLDocException& e) {
            return e.code();
        }
        return 0;
    };
    // Row 5: a declaration of its own, broken text, an empty text.
    const std::u16string withDecl = u"<?xml version=\"1.0\"?><a/>";
    EXPECT_EQ(code([&] { canonicalizeXmlDocument(withDecl, 0, 0); }), 5);
    EXPECT_EQ(code([&] { canonicalizeXPathNodes(withDecl, u"//a"); }), 5);
    EXPECT_EQ(code([&] { canonicalizeXmlDocument(u"<a><b></a>", 0, 0); }), 5);
    EXPECT_EQ(code([&] { canonicalizeXmlDocument(u"", 0, 0); }), 5);
    EXPECT_EQ(code([&] { canonicalizeXPathNodes(u"", u"//a"); }), 5);
    // Mode 7 is no canonicalisation.
    EXPECT_TRUE(canonicalizeXmlDocument(u"<a/>", 7, 0).empty());
    // Comments by the flag (lxml's forms of this document, by hand).
    const std::u16string commented = u"<a><!--c-->x</a>";
    EXPECT_EQ(wstringToUtf8(canonicalizeXmlDocument(commented, 1, 0)), "<a>x</a>");
    EXPECT_EQ(wstringToUtf8(canonicalizeXmlDocument(commented, 1, 1)), "<a><!--c-->x</a>");
}

TEST(XmlDocHolder, BuildsFindsAndDumps)
{
    XmlDocHolder holder;
    holder.newDocument();
    EXPECT_THROW(holder.newDocument(), addon_exception::XMLDocException);
    xmlNodePtr root = holder.newElement("Signature");
    holder.declareNamespace(root, "http://www.w3.org/2000/09/xmldsig#", "ds");
    holder.addAttribute(root, "Id", "sig-1");
    holder.setRoot(root);
    xmlNodePtr value = holder.newElement("SignatureValue", root->ns, u"Знач<ение>");
    holder.addChild(root, value);
    holder.addChild(root, holder.copyNode(value));
    xmlNodePtr empty = holder.newElement("KeyInfo", root->ns);
    holder.addChild(root, empty);
    holder.setContent(empty, "");
    // Serialised form by hand: libxml2 escapes "<" and ">" in text, empty elements as "/>";
    // a copy made outside the tree declares the namespace it needs.
    const std::string expected =
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig-1\">"
        "<ds:SignatureValue>Знач&lt;ение&gt;</ds:SignatureValue>"
        "<ds:SignatureValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">Знач&lt;ение&gt;</ds:SignatureValue>"
        "<ds:KeyInfo/></ds:Signature>";
    EXPECT_EQ(wstringToUtf8(holder.dumpNode(holder.rootElement())), expected);
    EXPECT_EQ(holder.findElement("KeyInfo"), empty);
    EXPECT_EQ(holder.findElement("SignatureValue"), value);
    EXPECT_EQ(holder.findElement("Missing"), nullptr);
    EXPECT_EQ(holder.elementId(root), "sig-1");
    EXPECT_EQ(holder.elementId(value), "");
    if (testsupport::haveTool("xmllint")) {
        const auto r = testsupport::run({"xmllint", "--noout", "-"}, expected, 60);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    holder.freeXmlDocument();
    EXPECT_EQ(holder.rootElement(), nullptr);
    EXPECT_FALSE(holder.parseText(u""));
    EXPECT_FALSE(holder.parseText(u"<a>"));
}

} // namespace
