/*
 * Covers loading localized texts from XML and looking them up by string id and locale. A document
 * is accepted whole or not at all, and an accepted one is merged into what the table already
 * holds. The free function tr reads the shared table returned by getTranslation under the
 * process-wide default locale, and gives back the caller's default when that locale has no text.
 * Since both the table and the locale are global, the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "PTranslation.h"

namespace {

// The shape load expects: localization, strings, string with a sid, locale with a lid. MSG has
// both languages, while AMP has only English, with an entity and outer blanks, so that missing
// texts and exact text content can be tested. The XML comment must be skipped.
const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<localization>\n"
    "  <!-- texts of the sockets -->\n"
    "  <strings>\n"
    "    <string sid=\"MSG\">\n"
    "      <locale lid=\"en\">Hello</locale>\n"
    "      <locale lid=\"ru\">Привет</locale>\n"
    "    </string>\n"
    "    <string sid=\"AMP\"><locale lid=\"en\"> a &amp; b </locale></string>\n"
    "  </strings>\n"
    "</localization>\n";

// Restores the process-wide state the tests change.
class PTranslationTest : public testing::Test {
protected:
    // Runs even when an ASSERT ends a test early. Without it a Russian default locale or loaded
    // texts would leak into later tests and make results depend on their order.
    void TearDown() override
    {
        PLocale::setDefaultLocaleId(PLocale::English);
        getTranslation()->clear();
    }
};

TEST_F(PTranslationTest, LocaleNames)
{
    struct Case {
        const char* name;
        PLocale::LocaleID id;
    } cases[] = {
        {"ru", PLocale::Russian}, {"ru_RU", PLocale::Russian}, {"en_ru", PLocale::Russian},
        {"en", PLocale::English}, {"RU", PLocale::English},     {"", PLocale::English}, {"de", PLocale::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only lower-case "ru" leads to Russian, also as the second part in "en_ru". The other
        // names in the table, including "RU", "de" and the empty one, end up as English and raise
        // no error.
        EXPECT_EQ(PLocale::getLocaleIdFromName(PString(c.name)), c.id);
    }
}

TEST_F(PTranslationTest, TrFollowsTheDefaultLocale)
{
    PError error;
    // Asserted and not merely expected, because the lookups below mean nothing if the shared table
    // was not filled.
    ASSERT_TRUE(getTranslation()->load(kDocument, &error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(PLocale::getDefaultLocaleId(), PLocale::English);
    EXPECT_EQ(tr(PString("MSG"), PString("Здравствуй")).toStdString(), "Hello");
    // The locale is consulted at each lookup, so switching it takes effect without loading again.
    PLocale::setDefaultLocaleId(PLocale::Russian);
    EXPECT_EQ(tr(PString("MSG"), PString("Здравствуй")).toStdString(), "Привет");
    // No fallback to another locale: AMP has no Russian text.
    EXPECT_EQ(tr(PString("AMP"), PString("default")).toStdString(), "default");
    PLocale::setDefaultLocaleId(PLocale::English);
    EXPECT_EQ(tr(PString("AMP"), PString("default")).toStdString(), " a & b ");  // entity resolved, blanks kept
    // An id that was never loaded is treated like a missing language: the default comes back
    // unchanged.
    EXPECT_EQ(tr(PString("NEVER"), PString("as is")).toStdString(), "as is");
}

TEST_F(PTranslationTest, BadDocumentsChangeNothing)
{
    struct Case {
        const char* document;
        const char* message;
        const char* why;
    } cases[] = {
        {"not xml <", "Bad xml", "not XML"},
        {"<root><strings/></root>", "Bad xml localization format", "root is not localization"},
        {"<localization/>", "Bad xml localization format", "no strings"},
        {"<localization><strings><string sid=\"A\"><locale lid=\"en\"></locale></string></strings></localization>",
         "Bad xml localization format", "empty locale"},
        {"<localization><strings><string><locale lid=\"en\">x</locale></string></strings></localization>",
         "Bad xml localization format", "string without sid"},
        {"<localization><strings><text sid=\"A\"/></strings></localization>", "Bad xml localization format",
         "strings child is not string"},
        {"<localization><strings><string sid=\"A\"><lang lid=\"en\">x</lang></string></strings></localization>",
         "Bad xml localization format", "string child is not locale"},
        {"<localization><strings><string sid=\"A\"><locale>x</locale></string></strings></localization>",
         "Bad xml localization format", "locale without lid"},
        // the valid first string must not be added either
        {"<localization><strings><string sid=\"OK\"><locale lid=\"en\">yes</locale></string><bad/></strings></localization>",
         "Bad xml localization format", "valid text before a fault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh table for each row, so that isEmpty afterwards shows whether the failed load
        // left anything behind.
        PTranslation table;
        PError error;
        EXPECT_FALSE(table.load(c.document, &error));
        // Parse errors and format errors share code 100; only the message separates "Bad xml" from
        // a well-formed document of the wrong shape.
        EXPECT_EQ(error.code(), 100);
        EXPECT_EQ(error.message().toStdString(), c.message);
        EXPECT_EQ(error.module().toStdString(), "NativeAPI/player/PTranslation");
        EXPECT_TRUE(table.isEmpty());
        // Matters most for the last row, where "OK" is well formed but is followed by a bad
        // element. Texts must not become visible until the whole document has been accepted.
        EXPECT_EQ(table.tr(PString("OK"), PString("d"), PLocale::English).toStdString(), "d");
    }
}

TEST_F(PTranslationTest, LoadingAddsAndReplaces)
{
    PTranslation table;
    // One id that the document lacks and one that it contains: KEEP must survive the load, while
    // the old MSG text must be replaced by "Hello".
    table.setTr(PString("KEEP"), PLocale::English, PString("kept"));
    table.setTr(PString("MSG"), PLocale::English, PString("old"));
    ASSERT_TRUE(table.load(kDocument));
    EXPECT_EQ(table.tr(PString("KEEP"), PString(), PLocale::English).toStdString(), "kept");
    EXPECT_EQ(table.tr(PString("MSG"), PString(), PLocale::English).toStdString(), "Hello");

    // "RU" and "de" both map to English: the later text wins.
    ASSERT_TRUE(table.load("<localization><strings><string sid=\"MSG\"><locale lid=\"RU\">one</locale>"
                           "<locale lid=\"de\">two</locale></string></strings></localization>"));
    EXPECT_EQ(table.tr(PString("MSG"), PString(), PLocale::English).toStdString(), "two");
    // Replacement works per id and locale. The second document gave only English texts for MSG, so
    // the Russian one from the first load stays.
    EXPECT_EQ(table.tr(PString("MSG"), PString(), PLocale::Russian).toStdString(), "Привет");

    // Without a sink a rejected document is thrown, and the texts already loaded are still there
    // afterwards.
    EXPECT_THROW(table.load("<x/>"), PError);
    // An empty strings element is accepted and adds nothing, whereas a missing one is a format
    // error.
    ASSERT_TRUE(table.load("<localization><strings/></localization>"));

    EXPECT_FALSE(table.isEmpty());
    EXPECT_TRUE(table.clear());
    EXPECT_TRUE(table.isEmpty());
    // After clear the lookup falls back to its default, just as for an id that never existed.
    EXPECT_EQ(table.tr(PString("KEEP"), PString("gone"), PLocale::English).toStdString(), "gone");
    // A lookup does not leave an empty table behind.
    EXPECT_TRUE(table.isEmpty());
}

} // namespace
