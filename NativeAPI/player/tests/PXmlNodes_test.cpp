/*
 * Checks the XML wrapper, in which a document parses a text and then hands out handles to its
 * nodes by path, by name or by sibling step. A lookup that finds nothing gives a null handle,
 * whose calls answer with empty values or the given default, so lookups can be chained without a
 * check at each step. A failed parse keeps the earlier tree, and copies of a document share one
 * tree.
 */
#include "PXmlNodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first a has attributes and no text, the second text and no attributes, so a test can tell
// which one it was given. The attribute y is present but empty, unlike z, which is absent.
const char kDoc[] = "<r><a x=\"1\" y=\"\"/><a>t</a></r>";

// The length test must come first: with a shorter text the subtraction would wrap round and
// compare would throw.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PXmlDocument, SetContent)
{
    PXmlDocument doc;
    EXPECT_EQ(doc.type(), 10);
    EXPECT_FALSE(doc.isValid());
    ASSERT_TRUE(doc.setContent(std::string(kDoc)));
    EXPECT_TRUE(doc.isValid());

    // Bad texts: code 100 "xml format error", the tree kept.
    const char* bad[] = {"", "<r><a></b></r>", "just text <"};
    // The tree parsed above has to outlive all three failures, so r/a is looked up again after
    // each one.
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        PString error;
        EXPECT_FALSE(doc.setContent(std::string(text), false, &error));
        const std::string message = error.toStdString();
        EXPECT_TRUE(endsWith(message, "[100]xml format error")) << message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The part between prefix and tail is left open.
        EXPECT_EQ(message.rfind("NativeAPI/player/PXmlNodes:", 0), 0u) << message;
        EXPECT_TRUE(doc.getElement(PString("r/a")).isValid());
    }
    // Without an error pointer it just answers false.
    EXPECT_FALSE(doc.setContent(PString("")));
    // The PString form parses the same.
    PXmlDocument other;
    // The two bytes are one UTF-8 character, which must come back unchanged.
    EXPECT_TRUE(other.setContent(PString("<x>\xD0\x96</x>")));
    EXPECT_EQ(other.getElement(PString("x")).text(), PString("\xD0\x96"));
}

TEST(PXmlDocument, Navigation)
{
    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string(kDoc)));
    EXPECT_FALSE(doc.getElement(PString("a")).isValid());  // the root is r
    PXmlElement a = doc.getElement(PString("r/a"));
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(a.type(), 2);
    EXPECT_EQ(a.name(), PString("a"));
    const auto names = a.attributes();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], PString("x"));
    EXPECT_EQ(names[1], PString("y"));
    EXPECT_EQ(a.attribute(PString("x"), PVariant("d")).toPString(), PString("1"));
    EXPECT_EQ(a.attribute(PString("y"), PVariant("d")).toPString(), PString(""));
    // A valid element answers an absent attribute with empty text; the default serves null
    // handles, as in the NullHandles test.
    EXPECT_EQ(a.attribute(PString("z"), PVariant("d")).toPString(), PString(""));  // not the default
    PXmlElement second = a.nextSiblingElement();
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(second.text(), PString("t"));
    EXPECT_FALSE(second.nextSiblingElement().isValid());
    EXPECT_EQ(second.previousSiblingElement().attribute(PString("x"), PVariant()).toPString(), PString("1"));

    struct Case { const char* path; bool valid; const char* attributeX; } paths[] = {
        {"", false, ""},
        {"/a", true, "1"},     // a inside the root, whatever its name
        {"r/a/", true, "1"},   // a trailing slash adds no step
        {"r//", true, "1"},    // an empty step takes any element
        {"r/b", false, ""},
    };
    // Where no element is found, the empty text is the default handed back by the null handle.
    // Where one is found, "1" proves it is the first a and not the second.
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        PXmlElement e = doc.getElement(PString(p.path));
        EXPECT_EQ(e.isValid(), p.valid);
        EXPECT_EQ(e.attribute(PString("x"), PVariant("")).toPString(), PString(p.attributeX));
    }
    // A null name matches an element of any name, here the root.
    EXPECT_EQ(doc.firstChildElement(PString()).name(), PString("r"));
}

TEST(PXmlDocument, PathWithEmptyStep)
{
    PXmlDocument doc;
    // The two b elements tell the readings apart: if the empty step were simply dropped, the path
    // would reach 2.
    ASSERT_TRUE(doc.setContent(std::string("<r><c><b>1</b></c><b>2</b></r>")));
    // r//b: the first child of r of any name (c), then b inside it.
    EXPECT_EQ(doc.getElement(PString("r//b")).text(), PString("1"));
}

// nextSibling and parent give plain node handles. These know their type and value, but child
// lookups through them find nothing, even where the child exists.
TEST(PXmlDocument, PlainNodesFindNoChildren)
{
    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string("<r><a><b/></a>text<a/></r>")));
    PXmlElement a = doc.getElement(PString("r/a"));
    PXmlNode next = a.nextSibling();
    ASSERT_TRUE(next.isValid());
    EXPECT_EQ(next.type(), 1);
    EXPECT_EQ(next.value().toPString(), PString("text"));
    // This parent is the same a that has just found its b, so the failed lookups below come from
    // the kind of handle, not from the tree.
    PXmlNode parent = a.firstChildElement(PString("b")).parent();
    ASSERT_TRUE(parent.isValid());
    EXPECT_EQ(parent.value().toPString(), PString("a"));
    EXPECT_FALSE(parent.firstChildElement(PString("b")).isValid());
    EXPECT_FALSE(parent.getElement(PString("b")).isValid());
    EXPECT_FALSE(a.previousSibling().isValid());
    EXPECT_EQ(a.previousSibling().type(), 0);
}

// text() looks at the first child alone. Spaces are kept, entities are decoded and CDATA is taken
// literally.
TEST(PXmlDocument, Texts)
{
    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string(
        "<r><s>  padded  </s><e>a &lt; b</e><c><!--note-->after</c><d><![CDATA[<raw>]]></d></r>")));
    EXPECT_EQ(doc.getElement(PString("r/s")).text(), PString("  padded  "));
    EXPECT_EQ(doc.getElement(PString("r/e")).text(), PString("a < b"));
    EXPECT_EQ(doc.getElement(PString("r/c")).text(), PString(""));  // a comment comes first
    EXPECT_EQ(doc.getElement(PString("r/d")).text(), PString("<raw>"));
}

TEST(PXmlDocument, NullHandles)
{
    PXmlElement none;
    EXPECT_FALSE(none.isValid());
    // A null element still answers 2, while a null plain node answers 0, so type() cannot stand in
    // for isValid().
    EXPECT_EQ(none.type(), 2);
    EXPECT_EQ(none.attribute(PString("x"), PVariant("fallback")).toPString(), PString("fallback"));
    EXPECT_TRUE(none.attributes().empty());
    EXPECT_TRUE(none.text().isEmpty());
    EXPECT_FALSE(none.value().isValid());
    EXPECT_EQ(none.parent().type(), 0);
    EXPECT_FALSE(none.getElement(PString("a")).isValid());

    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string(kDoc)));
    EXPECT_FALSE(doc.value().isValid());
    PXmlElement root = doc.getElement(PString("r"));
    // The root's parent is the document, which is no element, so the handle is null and its name
    // empty.
    EXPECT_TRUE(root.parentElement().name().isEmpty());
    EXPECT_EQ(PXmlNode().type(), 0);
}

TEST(PXmlDocument, CopiesShareTheTree)
{
    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string(kDoc)));
    PXmlDocument copy = doc;
    // Parsing through the copy replaces the tree for both handles, so paths that start at the old
    // root r no longer apply to either.
    ASSERT_TRUE(copy.setContent(std::string("<q><a x=\"2\"/></q>")));
    // One record: the original sees the new tree too.
    EXPECT_EQ(doc.getElement(PString("q/a")).attribute(PString("x"), PVariant()).toPString(), PString("2"));
}

} // namespace
