// XML building, the translation table's loaders and Parameters documents of the recognition builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PTranslation.h"
#include "PXmlNodes.h"
#include "PlatformNativeBaseCEL.h"
#include "testsupport.h"

#if !PLAYER_SCOPED_TRACE
#error "this test belongs to the recognition build"
#endif

namespace {

// Builds documents with PXmlDocument and its node handles and compares the serialised text with
// strings written by hand, then does the same for the formats that rest on this XML: translation
// files and Parameters documents. A document creates an element, appendChild places it, and only
// then does it show in toString(). This declaration starts the text of each document that was
// built rather than parsed, with no line break after it. The loader tests check both the stored
// texts and the error that a bad document leaves behind.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// xmllint's verdict on a text, when xmllint is there.
void expectWellFormed(const std::string& xml)
{
    // Without the tool this check passes silently, so the exact comparisons in the tests are what
    // holds on every machine.
    if (!testsupport::haveTool("xmllint"))
        return;
    // The dash makes xmllint read the text from standard input, and --noout keeps it from printing
    // the document back, which leaves the complaints in r.err.
    const testsupport::RunResult r = testsupport::run({"xmllint", "--noout", "-"}, xml, 30);
    EXPECT_EQ(r.exitCode, 0) << xml << "\n" << r.err;
}

TEST(XmlBuilding, FreshDocumentIsTheDeclaration)
{
    PXmlDocument doc;
    EXPECT_TRUE(doc.isValid());
    EXPECT_EQ(doc.toString().toStdString(), kDeclaration);  // the usual declaration tag
}

TEST(XmlBuilding, ElementsAttributesAndTexts)
{
    PXmlDocument doc;
    // The element belongs to doc from the start but has no place in it yet.
    PXmlElement root = doc.createElement(PString("Root"));
    EXPECT_TRUE(root.isValid());
    EXPECT_EQ(doc.toString().toStdString(), kDeclaration);  // created, not attached
    EXPECT_TRUE(doc.appendChild(root).isValid());
    // Set after the element was attached and still expected in the output: a handle refers to the
    // node in the document and is no copy of it.
    root.setAttribute(PString("n"), PVariant(42));
    root.setAttribute(PString("q"), PVariant(std::string("a<\"b\"&")));
    PXmlElement child = doc.createElement(PString("Item"));
    // Attached while still empty; its text is filled in afterwards through the same handle.
    root.appendChild(child);
    child.setText(PString("one"));
    child.setText(PString("x < y & Ж"));  // replaces the first text
    root.appendChild(doc.createElement(PString("Empty")));
    const std::string xml = doc.toString().toStdString();
    // escaping as XML 1.0 requires: < and & in texts, < " & in attribute values
    EXPECT_EQ(xml, std::string(kDeclaration) +
                       "<Root n=\"42\" q=\"a&lt;&quot;b&quot;&amp;\"><Item>x &lt; y &amp; Ж</Item><Empty/></Root>");
    expectWellFormed(xml);

    // read back through the reader
    PXmlDocument again;
    ASSERT_TRUE(again.setContent(xml));
    // The path begins with the root's own name. The text comes back unescaped, equal to what
    // setText was given.
    EXPECT_EQ(again.getElement(PString("Root/Item")).text().toStdString(), "x < y & Ж");
    EXPECT_EQ(again.getElement(PString("Root")).attribute(PString("q"), PVariant()).toStdString(), "a<\"b\"&");
}

TEST(XmlBuilding, RefusedAppends)
{
    PXmlDocument doc;
    PXmlDocument other;
    PXmlElement a = doc.createElement(PString("A"));
    PXmlElement b = doc.createElement(PString("B"));
    doc.appendChild(a);
    // B sits inside A before the table is built, which is what makes the later attempt to put A
    // into B a cycle.
    a.appendChild(b);
    // The appends run while this table is initialised, before the loop looks at their results.
    const struct {
        const char* what;
        PXmlNode result;
    } cases[] = {
        {"from another document", doc.appendChild(other.createElement(PString("X")))},
        {"an invalid child", a.appendChild(PXmlElement())},
        {"onto an invalid node", PXmlElement().appendChild(b)},
        {"a node into itself", a.appendChild(a)},
        {"a node into its own child", b.appendChild(a)},
        {"a document as child", a.appendChild(doc)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.result.isValid());
    }
    // None of the six refused appends may have changed the tree, so the document still shows just
    // the two elements attached at the start.
    EXPECT_EQ(doc.toString().toStdString(), std::string(kDeclaration) + "<A><B/></A>");

    // a node already attached moves
    doc.appendChild(b);
    // B has left A and now follows it. The document accepts a second top-level element, which XML
    // itself does not allow, so this text is not one for expectWellFormed.
    EXPECT_EQ(doc.toString().toStdString(), std::string(kDeclaration) + "<A/><B/>");
    EXPECT_TRUE(a.toString().isEmpty());  // not a document
}

TEST(XmlBuilding, SetContentReplacesTheDeclaration)
{
    PXmlDocument doc;
    ASSERT_TRUE(doc.setContent(std::string("<r/>")));
    // Parsing replaces the whole content, the declaration of the fresh document included, and none
    // is added when the parsed text has none.
    EXPECT_EQ(doc.toString().toStdString(), "<r/>");
}

// A document and its nodes live as long as the last handle on them, the document's own
// handle gone or not (the sanitizer builds catch a handle left dangling).
TEST(XmlBuilding, NodeHandlesKeepTheirDocument)
{
    const struct {
        const char* what;
        bool reparse;  // the handle's document replaced by setContent before it goes
    } cases[] = {{"built document", false}, {"replaced by setContent", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both handles are declared outside the inner block, so they outlive the document they are
        // taken from.
        PXmlElement kept;
        PXmlElement built;
        {
            PXmlDocument doc;
            ASSERT_TRUE(doc.setContent(std::string("<Root><Item id=\"7\">seven</Item></Root>")));
            // One handle comes from parsing and the next from createElement, so both ways of
            // getting a node are covered.
            kept = doc.getElement(PString("Root/Item"));
            built = doc.createElement(PString("Built"));
            // Appended after Item, which is why Built is expected as Item's next sibling at the
            // end.
            doc.getElement(PString("Root")).appendChild(built);
            if (c.reparse) {
                // The old tree is now out of the document, and only the two handles still refer to
                // it.
                ASSERT_TRUE(doc.setContent(std::string("<Other/>")));
            }
        }
        // other documents take the freed memory, if any was freed
        std::vector<PXmlDocument> others(64);
        for (PXmlDocument& o : others) {
            ASSERT_TRUE(o.setContent(std::string("<Zz><Yy q=\"w\">text</Yy></Zz>")));
            o.appendChild(o.createElement(PString("Xx")));
        }
        ASSERT_TRUE(kept.isValid());
        EXPECT_EQ(kept.name().toStdString(), "Item");
        EXPECT_EQ(kept.text().toStdString(), "seven");
        EXPECT_EQ(kept.attribute(PString("id"), PVariant()).toStdString(), "7");
        // Writing must work as well as reading: the node can still be changed after its document's
        // own handle has gone.
        built.setAttribute(PString("n"), PVariant(1));
        EXPECT_EQ(built.attribute(PString("n"), PVariant()).toStdString(), "1");
        // Parent and sibling are still reachable, so a handle keeps the whole tree around its node
        // alive and not just the node.
        EXPECT_EQ(built.parentElement().name().toStdString(), "Root");
        EXPECT_EQ(kept.nextSiblingElement().name().toStdString(), "Built");
    }
}

struct LocaleGuard {
    PLocale::LocaleID saved = PLocale::getDefaultLocaleId();
    ~LocaleGuard() { PLocale::setDefaultLocaleId(saved); }
};

TEST(TranslationLoad, LoadTrForLocale)
{
    PTranslation t;
    // None of the named locale ids 1, 2 and 65536; the loader takes any number as the locale.
    const int locale = 700;
    // not XML: code 100 with the reader's message
    PError e = t.loadTrForLocale(locale, PString("<a>"));
    EXPECT_EQ(e.code(), 100);
    // Searched for and not compared whole, because the rest of the message comes from the reader
    // and may differ.
    EXPECT_NE(e.message().toStdString().find("xml format error"), std::string::npos);
    EXPECT_EQ(e.method().toStdString(), "loadTrForLocale");
    // a root without a child element
    e = t.loadTrForLocale(locale, PString("<root>text</root>"));
    EXPECT_EQ(e.code(), 100);
    // This text is well-formed but has the wrong shape. It shares code 100 with the parse error,
    // so the message tells the two apart.
    EXPECT_EQ(e.message().toStdString(), "Invalid localization xml fromat");
    // Neither failed load may have stored anything for the locale.
    EXPECT_TRUE(t.keys(locale).empty());

    // the component-information shape loads; from the first String on every sibling counts
    e = t.loadTrForLocale(locale, PString("<ExtCompT><Strings><Skip id=\"s\">no</Skip><String id=\"A\">Alpha</String>"
                                          "<Other id=\"B\">Beta</Other><String>Nameless</String></Strings></ExtCompT>"));
    EXPECT_EQ(e.code(), 0);
    std::vector<PString> keys = t.keys(locale);
    // The order of keys() is not relied on. After sorting, the empty key of the nameless entry
    // comes first.
    std::sort(keys.begin(), keys.end());
    // Skip stands before the first String and is left out. String A, Other B and the entry without
    // an id make three.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].toStdString(), "");
    EXPECT_EQ(keys[1].toStdString(), "A");
    EXPECT_EQ(keys[2].toStdString(), "B");
    EXPECT_EQ(t.tr(PString("B"), PString("?"), PLocale::LocaleID(locale)).toStdString(), "Beta");
    // The question mark is the caller's fallback, returned because the key s was never stored.
    EXPECT_EQ(t.tr(PString("s"), PString("?"), PLocale::LocaleID(locale)).toStdString(), "?");

    // a second load overwrites and keeps
    EXPECT_EQ(t.loadTrForLocale(locale, PString("<x><y><String id=\"A\">Again</String></y></x>")).code(), 0);
    // The root and its child are named x and y here, so their names play no part in the loading;
    // only the place of the String elements does.
    EXPECT_EQ(t.tr(PString("A"), PString("?"), PLocale::LocaleID(locale)).toStdString(), "Again");
    EXPECT_EQ(t.tr(PString("B"), PString("?"), PLocale::LocaleID(locale)).toStdString(), "Beta");
    // Asking for a locale that was never loaded gives an empty list, not an error.
    EXPECT_TRUE(t.keys(12345).empty());
}

TEST(TranslationLoad, SettingsLocalesDocument)
{
    PTranslation t;
    // Four Locale elements whose ids take different routes: one with both ru and us, one with us
    // alone, one with neither and one without an id.
    const std::string doc =
        "<Settings><Locales>"
        "<Locale id=\"ru_us\"><String id=\"k\">both</String></Locale>"
        "<Locale id=\"en_us\"><String id=\"k\">english</String></Locale>"
        "<Locale id=\"vi\"><String id=\"k\">custom</String></Locale>"
        "<Locale><String id=\"n\">no id</String></Locale>"
        "</Locales></Settings>";
    PError e;
    EXPECT_TRUE(t.load(doc, &e));
    EXPECT_EQ(e.code(), 0);
    // The last two elements both land in the custom locale. They use the different keys k and n,
    // so neither hides the other.
    const struct {
        int locale;
        const char* key;
        const char* expected;
    } cases[] = {
        {PLocale::Russian, "k", "both"},           // "ru" wins over "us"
        {PLocale::English, "k", "english"},        // only "us"
        {PLocale::customLocale, "k", "custom"},    // neither
        {PLocale::customLocale, "n", "no id"},     // no id at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(t.tr(PString(c.key), PString("?"), PLocale::LocaleID(c.locale)).toStdString(), c.expected);
    }

    // The first text breaks off, the second has no Locales under its root, and the third has
    // Locales as the root itself, which does not count either.
    const struct {
        const char* text;
        const char* message;
    } broken[] = {{"<Settings><Locales>", "xml format error"},
                  {"<Settings><Other/></Settings>", "Invalid localization xml fromat"},
                  {"<Locales/>", "Invalid localization xml fromat"}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.text);
        PError error;
        EXPECT_FALSE(t.load(b.text, &error));
        EXPECT_EQ(error.code(), 100);
        EXPECT_NE(error.message().toStdString().find(b.message), std::string::npos);
        EXPECT_EQ(error.method().toStdString(), "load");
    }
    // The error pointer is optional; without it the false return is the only sign of failure.
    EXPECT_FALSE(t.load("<x"));  // without an error pointer: no exception
}

TEST(ParametersXml, WriteAndReadBack)
{
    PPropertyBag empty;
    // hand-written: the declaration and a self-closing Parameters
    EXPECT_EQ(writeParametersXML(empty).toStdString(), std::string(kDeclaration) + "<Parameters/>");

    // Path, Шаг and Quote bring in a space, an ampersand, a name outside ASCII and both kinds of
    // quotes, the characters that writing and reading could damage.
    PPropertyBag bag;
    bag.addValue(PString("Path"), PVariant(std::string("/tmp/a b&c.tif")));
    bag.addValue(PString("Шаг"), PVariant(std::string("5")));
    bag.addValue(PString("Quote"), PVariant(std::string("\"<>'")));
    const PString written = writeParametersXML(bag);
    expectWellFormed(written.toStdString());
    // Preset to a code that would stand out, so the check below can tell an untouched error from
    // one reset to 0.
    PError error(9, PString("untouched"));
    const PPropertyBag read = readParametersXML(written, &error);
    EXPECT_EQ(error.code(), 9);  // success leaves the error alone
    // Compared key by key, so the order in which the parameters were written does not matter.
    for (const PString& key : bag.keys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(read.value(key).toStdString(), bag.value(key).toStdString());
    }
    // The loop would miss entries that exist only in the bag read back; equal sizes rule them out.
    EXPECT_EQ(read.keys().size(), bag.keys().size());
}

TEST(ParametersXml, CarriageReturnsSurviveTheRoundTrip)
{
    // Written and read back, a text keeps every character, its line ends included; so does a key.
    const char* const texts[] = {"a\rb", "a\r\nb", "\r", "\r\r\n", "plain"};
    // An XML parser turns a raw carriage return, alone or before a line feed, into a line feed.
    // The writer therefore has to put it out as a character reference, or the four characters of
    // a, CR, LF, b would not come back as they were.
    for (const char* t : texts) {
        // Prints the text with its control characters escaped, so that a failing case can be
        // recognised in the test log.
        SCOPED_TRACE(testing::PrintToString(std::string(t)));
        PPropertyBag bag;
        bag.addValue(PString("key\r"), PVariant(std::string(t)));
        const PString written = writeParametersXML(bag);
        expectWellFormed(written.toStdString());
        PError error;
        const PPropertyBag read = readParametersXML(written, &error);
        EXPECT_EQ(error.code(), 0);
        // Asserted before the value is read, so a key changed on the way is reported as a missing
        // key and not as a wrong value.
        ASSERT_TRUE(read.contains(PString("key\r")));
        EXPECT_EQ(read.value(PString("key\r")).toStdString(), t);
    }
}

TEST(ParametersXml, ReadingRules)
{
    PError error;
    // An empty string gets its own code 120, while text that is not well-formed gives 100. Both
    // return an empty bag.
    EXPECT_TRUE(readParametersXML(PString(), &error).keys().empty());
    EXPECT_EQ(error.code(), 120);
    EXPECT_EQ(error.message().toStdString(), "parameters string is empty");
    EXPECT_TRUE(readParametersXML(PString("<Parameters>"), &error).keys().empty());
    EXPECT_EQ(error.code(), 100);
    EXPECT_EQ(error.message().toStdString(), "failed to set content: possible bad xml format");

    // Needed because a successful read leaves the error alone: without the reset the code 100 from
    // the broken text would still be there.
    error = PError();
    // The element called Any is read like the others, but its name a is already taken, so its
    // value 2 is dropped.
    PPropertyBag bag = readParametersXML(
        PString("<Parameters><Parameter Name=\"a\" Value=\"1\"/><Any Name=\"a\" Value=\"2\"/>"
                "<Parameter Name=\"b\"/><Parameter Value=\"nameless\"/></Parameters>"),
        &error);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(bag.value(PString("a")).toStdString(), "1");  // the first of equal names wins
    // The key exists although it has no value, so contains() and the type of the value have to be
    // asked separately.
    EXPECT_TRUE(bag.contains(PString("b")));
    EXPECT_EQ(bag.value(PString("b")).type(), PVariant::vtEmpty);  // no Value: the empty variant
    EXPECT_EQ(bag.value(PString("")).toStdString(), "nameless");
    // A root with another name and no children is no failure: the bag is empty and the code stays
    // 0.
    EXPECT_TRUE(readParametersXML(PString("<Other/>"), &error).keys().empty());
    EXPECT_EQ(error.code(), 0);
}

} // namespace
