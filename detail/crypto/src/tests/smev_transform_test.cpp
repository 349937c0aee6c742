// SMEV transform: the fixed normal form, checked by hand rules, xmllint and lxml.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "addon_exception.h"
#include "smev_transform.h"
#include "testsupport.h"
#include "utf_conversion.h"

using namespace detail::crypto;

namespace {

// Sends XML through transformSmev and compares the normal form with results worked out by hand.
// One table of cases serves two tests: the first compares exact text, the second writes input and
// output to files for xmllint and an lxml script that looks for lost content. Further tests cover
// refused documents, very long text, deep nesting and the escaping of text called directly. The
// outside tools are optional, and a missing one only drops its own check.
const char* const python = "/usr/bin/python3";

// Compares input and output with lxml: element names, namespace URIs, attribute values
// and non-blank texts of the input must all be found in the output.
const char* const lossScript = R"(
import sys
from lxml import etree
inp = etree.parse(sys.argv[1]); out = etree.parse(sys.argv[2])
def els(t): return sorted((etree.QName(e).localname, etree.QName(e).namespace or '') for e in t.iter() if isinstance(e.tag, str))
def atts(t): return sorted((etree.QName(k).localname, etree.QName(k).namespace or '', v) for e in t.iter() if isinstance(e.tag, str) for k, v in e.attrib.items())
alltext = ''.join(out.xpath('//text()'))
missing = [s.strip() for s in inp.xpath('//text()') if s.strip() and s.strip() not in alltext]
problems = []
if els(inp) != els(out): problems.append('elements %r %r' % (els(inp), els(out)))
if atts(inp) != atts(out): problems.append('attributes %r %r' % (atts(inp), atts(out)))
if missing: problems.append('texts %r' % missing)
print('OK' if not problems else ' '.join(problems))
)";

// Converts to UTF-16 and back, so the table can stay in UTF-8. Exceptions pass through, which the
// tests of refused documents rely on.
std::string smev(const std::string& utf8)
{
    return wstringToUtf8(transformSmev(utf8ToWstring(utf8)));
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;  // by hand from the transform's rules
};

// Exactly one 512-byte piece, so whatever follows it starts the next piece. It has to be defined
// before the table, which uses it while being initialised.
const std::string longA(512, 'a');

// Prefixes are numbered anew through the document. A child reuses its parent's prefix for the same
// URI, but a second sibling gets ns2 even where the URI is the same, because the count does not go
// back. A ">" is escaped by position: in the short text row the one after "c" stays and the one
// after "]" becomes "&gt;". With 512 letters in front, the first ">" opens a new piece and is
// escaped, while the one after "b" stays.
const Case cases[] = {
    {"unused namespace dropped, child reuses the prefix",
     "<a:root xmlns:a=\"urn:a\" xmlns:b=\"urn:unused\" Id=\"1\"><a:child/></a:root>",
     "<ns1:root xmlns:ns1=\"urn:a\" Id=\"1\"><ns1:child></ns1:child></ns1:root>"},
    {"default namespace gets ns1", "<root xmlns=\"urn:d\"/>", "<ns1:root xmlns:ns1=\"urn:d\"></ns1:root>"},
    {"siblings get their own prefixes",
     "<r><a:x xmlns:a=\"urn:a\"/><a:y xmlns:a=\"urn:a\"/></r>",
     "<r><ns1:x xmlns:ns1=\"urn:a\"></ns1:x><ns2:y xmlns:ns2=\"urn:a\"></ns2:y></r>"},
    {"attribute order", "<e xmlns:n=\"urn:n\" z=\"1\" a=\"2\" n:y=\"3\"/>",
     "<e xmlns:ns1=\"urn:n\" ns1:y=\"3\" a=\"2\" z=\"1\"></e>"},
    {"attribute in the element's namespace", "<a:e xmlns:a=\"urn:a\" a:k=\"v\"/>",
     "<ns1:e xmlns:ns1=\"urn:a\" ns1:k=\"v\"></ns1:e>"},
    {"two namespaces: merge order", "<e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:b=\"1\" p:a=\"2\" c=\"3\"/>",
     "<e xmlns:ns1=\"urn:p\" xmlns:ns2=\"urn:q\" ns1:a=\"2\" ns2:b=\"1\" c=\"3\"></e>"},
    {"two namespaces: the comparison is no order, the merge decides",
     "<e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:z=\"1\" q:a=\"2\" p:b=\"3\"/>",
     "<e xmlns:ns1=\"urn:q\" xmlns:ns2=\"urn:p\" ns1:a=\"2\" ns2:z=\"1\" ns2:b=\"3\"></e>"},
    {"whitespace between elements goes, around text stays", "<r>\n  <a>  text  </a>\n</r>", "<r><a>  text  </a></r>"},
    {"short text", "<t>a&lt;b&amp;c&gt;d]&gt;'\"</t>", "<t>a&lt;b&amp;c>d]&gt;'\"</t>"},
    {"greater-than first", "<t>&gt;x</t>", "<t>&gt;x</t>"},
    {"long text after &amp;", "<t>abcdefghijk&amp;&gt;</t>", "<t>abcdefghijk&amp;&gt;</t>"},
    {"long text after &lt;", "<t>abcdefghijk&lt;&gt;</t>", "<t>abcdefghijk&lt;&gt;</t>"},
    {"long text, &gt; at its start counts only with five before", "<t>&gt;&gt;abcdefghijk</t>", "<t>&gt;>abcdefghijk</t>"},
    {"long text after ]", "<t>abcdefghijkl]&gt;</t>", "<t>abcdefghijkl]&gt;</t>"},
    {"short text after &amp;", "<t>a&amp;&gt;</t>", "<t>a&amp;></t>"},
    {"greater-than at a 512-byte piece start", "<t>" + longA + "&gt;b&gt;</t>", "<t>" + longA + "&gt;b></t>"},
    {"mixed content keeps the text before the child", "<r>before<c/>after</r>", "<r>before<c></c>after</r>"},
    {"comments and processing instructions go", "<r><!--c--><?pi x?>t</r>", "<r>t</r>"},
    {"CDATA stays", "<r><![CDATA[<x>&]]></r>", "<r><![CDATA[<x>&]]></r>"},
    {"blank CDATA becomes empty", "<r><![CDATA[   ]]></r>", "<r><![CDATA[]]></r>"},
    {"attribute values", "<e a=\"&lt;&gt;&amp;&quot;&#10;&#13;&#9;'\"/>", "<e a=\"&lt;&gt;&amp;&quot;&#10;&#13;&#9;'\"></e>"},
    {"non-ASCII as itself", "<д а=\"ё\">ж\xF0\x90\x8D\x88</д>", "<д а=\"ё\">ж\xF0\x90\x8D\x88</д>"},
    {"ampersand in an attribute value stays one", "<e a=\"x&amp;y&#38;z\"/>", "<e a=\"x&amp;y&amp;z\"></e>"},
    {"outer whitespace trimmed, DOCTYPE goes", "<!DOCTYPE r>\n<r/>\n", "<r></r>"},
};

TEST(SmevTransform, EdgeCases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smev(c.input), c.expected);
    }
}

TEST(SmevTransform, OutputsAreWellFormedAndLoseNothing)
{
    const bool xmllint = testsupport::haveTool("xmllint");
    // The interpreter can be there without lxml, so the import itself is tried.
    const bool lxml = testsupport::run({python, "-c", "import lxml.etree"}, "", 30).exitCode == 0;
    // Either tool alone is enough to go on; the test is skipped only when both are missing.
    if (!xmllint && !lxml)
        GTEST_SKIP() << "xmllint and python3-lxml missing";
    const std::string dir = testsupport::tempDir();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are numbered because the case names contain spaces and punctuation.
        const std::string in = dir + "/in" + std::to_string(n) + ".xml", out = dir + "/out" + std::to_string(n) + ".xml";
        ++n;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a tool reads it.
        std::ofstream(in, std::ios::binary) << c.input;
        std::ofstream(out, std::ios::binary) << smev(c.input);
        if (xmllint) {
            const auto r = testsupport::run({"xmllint", "--noout", out}, "", 60);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // xmllint can print a complaint and still exit with 0, so its error output has to be
            // empty too.
            EXPECT_EQ(r.err, "");
        }
        if (lxml) {
            // After "-c" and the script, the two paths arrive as sys.argv[1] and sys.argv[2],
            // input first.
            const auto r = testsupport::run({python, "-c", lossScript, in, out}, "", 60);
            EXPECT_EQ(r.out, "OK\n") << r.err;
        }
    }
}

TEST(SmevTransform, BadDocumentsRaiseRowFive)
{
    // The first entry is well-formed XML: an XML declaration is refused as well. The empty string
    // is an error and not an empty result.
    const char* bad[] = {
        "<?xml version=\"1.0\"?><r/>",
        "<r><a></r>",
        "",
        "<p:r/>",  // unbound prefix
        "text only",
        // Declarations raise no event, so a reference to a declared entity is undefined.
        "<!DOCTYPE e [<!ENTITY n \"Nn\">]><e a=\"&n;\"/>",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            smev(text);
            ADD_FAILURE() << "no error";
        } catch (const addon_exception::XMLDocException& e) {
            EXPECT_EQ(e.code(), 5);
            // The message ends in a space, which is part of the expected text.
            EXPECT_EQ(wstringToUtf8(e.text()), "Ошибка в формате XML документа ");
        }
    }
}

TEST(SmevTransform, LargeTextNodesAndBoundedNesting)
{
    // A text node of more than ten million characters comes through whole.
    const std::string big(10000001, 'A');
    std::string out;
    // Caught here so that a failure on the long text does not keep the nesting checks from
    // running.
    try {
        out = smev("<a>" + big + "</a>");
    } catch (const addon_exception::XMLDocException& e) {
        ADD_FAILURE() << "row " << int(e.code());
    }
    // A plain comparison, because EXPECT_EQ would print both texts of ten million characters on
    // failure.
    EXPECT_TRUE(out == "<a>" + big + "</a>") << out.size();
    // A depth of 2 gives "<e><e></e></e>". With no blanks, attributes or short empty tags this
    // already is the normal form, so the output must equal the input.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    // 257 open elements as before; deeper is refused with row 5.
    EXPECT_EQ(smev(nested(257)), nested(257));
    // 258 is the first depth past the limit; 100000 must end in the same exception and not exhaust
    // the stack.
    for (int depth : {258, 100000}) {
        SCOPED_TRACE(depth);
        EXPECT_THROW(smev(nested(depth)), addon_exception::XMLDocException);
    }
}

TEST(SmevTransform, EscapeTextPieces)
{
    // By hand from the piece rules.
    struct Row {
        // With 511 letters "<" is byte 512 and ends the first piece, so ">" opens the second. With
        // 510 both fit into one piece, and ">" is escaped for the "<" before it. In the last row
        // "&lt;" is plain input text: its "&" is escaped, but the ">" after it stays, so it does
        // not count as an escaped "<".
        std::string in, out;
    } rows[] = {
        {"", ""},
        {">", "&gt;"},
        {"a>", "a>"},
        {"]>", "]&gt;"},
        {"<&'\"", "&lt;&amp;'\""},
        {std::string(511, 'x') + "<>", std::string(511, 'x') + "&lt;" + "&gt;"},  // ">" starts the second piece
        {std::string(510, 'x') + "<>", std::string(510, 'x') + "&lt;&gt;"},      // "&lt;" before it, inside the piece
        {"abcde&lt;>" "xxx", "abcde&amp;lt;>xxx"},
    };
    for (const Row& row : rows) {
        // Shortened so that the rows of 512 letters do not flood the trace.
        SCOPED_TRACE(row.in.substr(0, 20));
        EXPECT_EQ(SmevTransform::escapeText(row.in), row.out);
    }
}

} // namespace
