#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PFontInfo.h"
#include "PSystemFontHelper.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string makeFolder(const std::string& name)
{
    const std::string path = testsupport::tempDir() + "/" + name;
    fs::create_directories(path);
    return path;
}

void copyFont(const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(kDejaVu, to, fs::copy_options::overwrite_existing);
}

class FontCatalogue : public ::testing::Test {
protected:
    void TearDown() override { PSystemFontHelper::setFontFolders(PSystemFontHelper::defaultFontFolders()); }
};

TEST_F(FontCatalogue, EmptyAndDefaultNamesGiveTheBuiltInFont)
{
    PSystemFontHelper::setFontFolders({makeFolder("none")});
    // The built-in description: family "default", name "default", other texts empty, flags 0.
    for (const char* name : {"", "default"}) {
        SCOPED_TRACE(name);
        PFontInfo font = PFontInfo::getFontInfo(PString(name));
        EXPECT_TRUE(font.isValid());
        EXPECT_EQ(font.family(), PString("default"));
        EXPECT_EQ(font.name(), PString("default"));
        EXPECT_TRUE(font.style().isEmpty());
        EXPECT_TRUE(font.format().isEmpty());
        EXPECT_TRUE(font.filePath().isEmpty());
        EXPECT_EQ(font.flags(), 0u);
    }
    // The comparison with "default" is exact: "Default" is a system-font lookup.
    EXPECT_FALSE(PFontInfo::getFontInfo(PString("Default")).isValid());
    EXPECT_FALSE(PFontInfo::getFontInfo(PString("NoSuchFont")).isValid());
}

TEST_F(FontCatalogue, EmptyFoldersHoldOnlyTheBuiltInFont)
{
    PSystemFontHelper::setFontFolders({makeFolder("empty1"), makeFolder("empty2"), "/nonexistent/fonts"});
    EXPECT_EQ(PSystemFontHelper::getFontsCount(), 0u);
    EXPECT_FALSE(PSystemFontHelper::loadFontsInfo());
    EXPECT_EQ(PFontInfo::getAvailibleFontsInfoCount(), 1u);
    std::vector<PFontInfo> all = PFontInfo::getAvailibleFontsInfo();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name(), PString("default"));
    // Index 0 and every index past the end give the built-in description.
    for (unsigned long index : {0ul, 1ul, 2ul, 1000ul}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(PFontInfo::getFontInfo(index).name(), PString("default"));
    }
}

TEST_F(FontCatalogue, FontFileIsListedUnderItsBaseName)
{
    const std::string folder = makeFolder("one");
    const std::string path = folder + "/sub/BarcodeSans.ttf";
    copyFont(path);
    // Not TrueType by the lower-case ".ttf" test: upper case, other extensions, no base name.
    copyFont(folder + "/Upper.TTF");
    copyFont(folder + "/Open.otf");
    copyFont(folder + "/.ttf");
    PSystemFontHelper::setFontFolders({folder});

    ASSERT_EQ(PSystemFontHelper::getFontsCount(), 1u);
    PFontInfo font = PFontInfo::getFontInfo(PString("BarcodeSans"));
    ASSERT_TRUE(font.isValid());
    EXPECT_TRUE(font.family().isEmpty());
    EXPECT_EQ(font.name(), PString("BarcodeSans"));
    EXPECT_TRUE(font.style().isEmpty());
    EXPECT_EQ(font.format(), PString("TrueType"));
    EXPECT_EQ(font.filePath(), PString(path));
    EXPECT_EQ(font.flags(), 1u);

    // Position 1 is the first system font, one past the end is the built-in font again.
    EXPECT_EQ(PFontInfo::getFontInfo(1ul).filePath(), PString(path));
    EXPECT_EQ(PFontInfo::getFontInfo(2ul).name(), PString("default"));
    EXPECT_EQ(PFontInfo::getAvailibleFontsInfoCount(), 2u);
}

TEST_F(FontCatalogue, SameNameInTwoFoldersResolvesToTheFirstFolder)
{
    const std::string system = makeFolder("system");
    const std::string local = makeFolder("local");
    copyFont(system + "/Same.ttf");
    copyFont(local + "/Same.ttf");
    copyFont(local + "/Other.ttf");
    PSystemFontHelper::setFontFolders({system, local});

    // Each folder is listed in front of the ones before it: local entries first, then system.
    std::vector<PFontInfo> list = PSystemFontHelper::getFontsInfo();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].filePath(), PString(local + "/Other.ttf"));
    EXPECT_EQ(list[1].filePath(), PString(local + "/Same.ttf"));
    EXPECT_EQ(list[2].filePath(), PString(system + "/Same.ttf"));
    // The later entry wins the name index, so the first folder's file is found.
    EXPECT_EQ(PFontInfo::getFontInfo(PString("Same")).filePath(), PString(system + "/Same.ttf"));
    // Identity is family and name only.
    EXPECT_TRUE(list[1] == list[2]);
    EXPECT_EQ(std::hash<PFontInfo>()(list[1]), std::hash<PFontInfo>()(list[2]));
    // The hash is the string hash of family + ":" + name (the family is empty here).
    EXPECT_EQ(std::hash<PFontInfo>()(list[1]), std::hash<PString>()(PString(":Same")));
    EXPECT_FALSE(list[0] == list[1]);
}

TEST_F(FontCatalogue, FolderNamesAreNotInterpretedByAShell)
{
    // Quotes, $(...) and ; in a folder name are only characters of the path: the font
    // under it is listed and nothing is run.
    const std::string base = makeFolder("shell");
    const std::string marker = base + "/ran";
    const std::string folder = base + "/a\" $(touch " + marker + "); b";
    copyFont(folder + "/Quoted.ttf");
    PSystemFontHelper::setFontFolders({folder});
    std::vector<PFontInfo> list = PSystemFontHelper::getFontsInfo();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].filePath(), PString(folder + "/Quoted.ttf"));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FontCatalogue, SymbolicLinksAreNeitherListedNorFollowed)
{
    const std::string folder = makeFolder("links");
    copyFont(folder + "/Real.ttf");
    fs::create_symlink(folder + "/Real.ttf", folder + "/Link.ttf");
    fs::create_directories(folder + "/loop");
    fs::create_directory_symlink(folder, folder + "/loop/back");
    PSystemFontHelper::setFontFolders({folder});
    std::vector<PFontInfo> list = PSystemFontHelper::getFontsInfo();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name(), PString("Real"));
}

TEST_F(FontCatalogue, EmptyResultIsTriedAgain)
{
    const std::string folder = makeFolder("later");
    PSystemFontHelper::setFontFolders({folder});
    EXPECT_EQ(PSystemFontHelper::getFontsCount(), 0u);
    copyFont(folder + "/Late.ttf");
    EXPECT_EQ(PSystemFontHelper::getFontsCount(), 1u);
    // Once filled the list stays: a font added later is not seen.
    copyFont(folder + "/Later.ttf");
    EXPECT_EQ(PSystemFontHelper::getFontsCount(), 1u);
}

TEST_F(FontCatalogue, DefaultFoldersAreTheUsualLinuxOnes)
{
    std::vector<std::string> folders = PSystemFontHelper::defaultFontFolders();
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders[0], "/usr/share/fonts");
    EXPECT_EQ(folders[1], "/usr/local/share/fonts");
    const char* home = std::getenv("HOME");
    if (home && *home) { // an empty HOME adds no folders
        ASSERT_EQ(folders.size(), 4u);
        EXPECT_EQ(folders[2], std::string(home) + "/.local/share/fonts");
        EXPECT_EQ(folders[3], std::string(home) + "/.fonts");
    }
    // fonts-dejavu-core installs DejaVuSans.ttf under /usr/share/fonts.
    PSystemFontHelper::setFontFolders(folders);
    EXPECT_EQ(PFontInfo::getFontInfo(PString("DejaVuSans")).filePath(), PString(kDejaVu));
}

TEST(FontDescription, DescriptionWithoutPathIsNotValid)
{
    auto* record = new PFontInfoPrivate;
    record->name = PString("Arial");
    EXPECT_FALSE(PFontInfo(record).isValid());
    EXPECT_FALSE(PFontInfo().isValid());
}

TEST(FontDescription, FontCopiesShareTheirSize)
{
    PFont font(PString("ignored"), PString("default"), 12);
    PFont copy = font;
    copy.setFontSize(20);
    EXPECT_EQ(font.fontSize(), 20u);
    EXPECT_EQ(font.fontInfo().name(), PString("default"));
}

} // namespace
