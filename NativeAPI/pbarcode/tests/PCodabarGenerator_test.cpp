// Codabar.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"

using namespace bctest;

namespace {
const int kCodabar = 13;
}

TEST(PCodabarGenerator, Validation)
{
    struct {
        // A std::string with explicit lengths, because a C string would end at the embedded
        // U+0000. The literals are split after an escape so that following digits or letters are
        // not read as part of it.
        std::string value;
        bool valid;
        // Sum of the characters plus one gap between neighbours: A, B and the marks ':', '/', '.',
        // '+' take 10 modules, digits, '-' and '$' take 9. "AB" is 2*10 + 1 = 21.
        unsigned int width;
        const char* comment;
    } data[] = {
        // A and B 10 modules, digits 9, five one-module gaps.
        {"A1234B", true, 61, "worked example"},
        {"AB", true, 21, "start and stop only"},
        {"C-$:/.+D", true, 6 * 10 + 2 * 9 + 7, "every punctuation character"},
        {"D0123456789A", true, 10 * 9 + 2 * 10 + 11, "all digits, different start and stop"},
        {"a123b", false, 0, "lower-case start and stop"},
        {"A12A34B", false, 0, "letter A in the middle"},
        {"A12*4B", false, 0, "character outside the set"},
        {"A12\xC3\xA9" "4B", false, 0, "non-ASCII in the middle"},
        // U+0000 is no Codabar character; the strchr-style set test would take it for one.
        {std::string("A12\0" "34B", 7), false, 0, "embedded U+0000 in the middle"},
        {std::string("\0" "1234B", 6), false, 0, "U+0000 as start character"},
        {std::string("A1234\0", 6), false, 0, "U+0000 as stop character"},
        {"A1234", false, 0, "no stop character"},
        {"1234", false, 0, "no start and stop"},
        {"A", false, 0, "too short"},
        {"", false, 0, "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        // Makes sure that the settings bag keeps the whole value. If it were cut at U+0000, "A12"
        // would be rejected for its missing stop and the row would prove nothing about the
        // character in the middle.
        ASSERT_EQ(settingsFor(d.value).value(PString("CodeValue"), PVariant()).toPString().toStdString(), d.value);
        auto g = generatorFor(kCodabar, d.value);
        EXPECT_EQ(g->isValid(), d.valid);
        // No check digit is computed or compared here, so raw and valid go together and the check
        // text stays empty.
        EXPECT_EQ(g->codeIsRaw(), d.valid);
        EXPECT_EQ(g->codeCS().toStdString(), "");
        if (!d.valid) {
            expectUnusable(*g);
            continue;
        }
        EXPECT_EQ(g->codeText().toStdString(), d.value);
        PBarcode b = g->generate();
        EXPECT_EQ(b.type(), kCodabar);
        EXPECT_EQ(b.width(), d.width);
        EXPECT_EQ(b.height(), 1u);
        // Start and stop letters are part of the displayed text.
        EXPECT_EQ(b.displayText().toStdString(), d.value);
        EXPECT_EQ(b.cs().toStdString(), "");
    }
}

TEST(PCodabarGenerator, Encodation)
{
    // ANSI/AIM BC3: A = 0011010, B = 0101001 (1 = wide, two modules), one-module gap.
    EXPECT_EQ(rowOf(generatorFor(kCodabar, "AB")->generate()), "1011001001" "0" "1001001011");
}

TEST(PCodabarGenerator, ReadBack)
{
    // zbarimg reports start and stop, ZXingReader the data between them. Neither reports a
    // symbol with fewer than two data characters, so AB is not read back.
    const char* values[] = {"A1234B", "C-$:/.+D", "D0123456789A", "B40156B", "A12B"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        PBarcode b = generatorFor(kCodabar, value)->generate();
        ASSERT_TRUE(b.isValid());
        // Needed as a std::string so that the start and stop characters can be cut off below.
        const std::string v = value;
        EXPECT_EQ(readBack(b, Reader::Zbar), std::vector<std::string>{v});
        // substr(1, size - 2) drops the first and last character: "A12B" becomes "12".
        EXPECT_EQ(readBack(b, Reader::ZXing, "Codabar"), std::vector<std::string>{v.substr(1, v.size() - 2)});
    }
}

TEST(PCodabarGenerator, SameValueKeepsBarcode)
{
    auto g = generatorFor(kCodabar, "A1234B");
    PBarcode first = g->generate();
    // An equal value keeps the cached record; a different one must replace both the record and the
    // text.
    g->setSettings(settingsFor("A1234B"));
    EXPECT_TRUE(sameRecord(first, g->generate()));
    g->setSettings(settingsFor("A99B"));
    EXPECT_FALSE(sameRecord(first, g->generate()));
    EXPECT_EQ(g->codeText().toStdString(), "A99B");
}
