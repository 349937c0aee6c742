// The Android font list over the fixture folder: Sans.ttf, Serif-Bold.ttf, .ttf, a.ttf.ttf,
// x.ttc and bttf, copies of DejaVu fonts.

#include <gtest/gtest.h>

#include <vector>

#include "PFontEngine.h"
#include "PSystemFontHelper.h"

TEST(AndroidFonts, ListsTheTrueTypeNamesOfTheFolder)
{
    const std::string folder = STRIBBON_TEST_FONT_DIR;
    struct Expected {
        const char* name;
        const char* file;
        const char* source;
    } expected[] = {
        // Byte order, as the listing prints it in the C locale: capitals first.
        {"Sans", "Sans.ttf", "the stem before .ttf"},
        {"Serif-Bold", "Serif-Bold.ttf", "the stem before .ttf"},
        {"a.ttf", "a.ttf.ttf", "everything before the last .ttf"},
        // .ttf: empty stem (and a hidden name); x.ttc: no "ttf" in it; bttf: no ".ttf" in it.
    };
    const std::list<PFontInfo> found = PSystemFontHelper::getSystemFontsInfo();
    ASSERT_EQ(found.size(), sizeof expected / sizeof expected[0]);
    size_t i = 0;
    for (const PFontInfo& font : found) {
        const Expected& e = expected[i++];
        SCOPED_TRACE(std::string(e.file) + ": " + e.source);
        EXPECT_TRUE(font.isValid());
        EXPECT_EQ(font.name().toStdString(), e.name);
        EXPECT_EQ(font.filePath().toStdString(), folder + e.file);
        EXPECT_EQ(font.family().toStdString(), "");
        EXPECT_EQ(font.style().toStdString(), "");
        EXPECT_EQ(font.format().toStdString(), "TrueType");
        EXPECT_EQ(font.flags(), 1u);
    }
}

TEST(AndroidFonts, TheProcessListIsTheFolder)
{
    EXPECT_EQ(PSystemFontHelper::getFontsCount(), 3u);
    EXPECT_EQ(PSystemFontHelper::getFontInfo(PString("Serif-Bold")).filePath().toStdString(),
              std::string(STRIBBON_TEST_FONT_DIR) + "Serif-Bold.ttf");
    EXPECT_FALSE(PSystemFontHelper::getFontInfo(PString("bttf")).isValid());
}
