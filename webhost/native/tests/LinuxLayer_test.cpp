// The Linux layer: the program's own folder and the narrow-text helpers.
#include "Platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using namespace webhost::platform;

TEST(WebHostLinuxLayer, ProgramFolderIsTheFolderOfThisProgram)
{
    // The test programs are built into build/tests.
    char expected[PATH_MAX];
    ASSERT_NE(::realpath(TESSARY_BIN_DIR "/../tests", expected), nullptr);
    EXPECT_EQ(programFolder(), std::string(expected) + "/");
}

TEST(WebHostLinuxLayer, OnlyFullPathsAreLoaded)
{
    // A relative or empty path would let the loader search its own folders.
    EXPECT_EQ(loadLibrary(""), nullptr);
    EXPECT_EQ(loadLibrary("libm.so.6"), nullptr);
#if defined(__i386__)
    void* math = loadLibrary("/lib/i386-linux-gnu/libm.so.6");
#else
    void* math = loadLibrary("/lib/x86_64-linux-gnu/libm.so.6");
#endif
    ASSERT_NE(math, nullptr);
    EXPECT_NE(findSymbol(math, "cos"), nullptr);
    EXPECT_EQ(findSymbol(math, "GetClassObject"), nullptr);
    EXPECT_EQ(findSymbol(nullptr, "cos"), nullptr);
    unloadLibrary(math);
    unloadLibrary(nullptr);
}

TEST(WebHostLinuxLayer, Trim)
{
    struct Case {
        const char* in;
        const char* left;
        const char* right;
        const char* both;
    } cases[] = {
        // by hand: only the blank counts
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"\tx\t", "\tx\t", "\tx\t", "\tx\t"},
        {"x", "x", "x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ltrim(c.in), c.left);
        EXPECT_EQ(rtrim(c.in), c.right);
        EXPECT_EQ(trim(c.in), c.both);
    }
}

TEST(WebHostLinuxLayer, NoBoxWithoutAToolkit)
{
    setMessageBox(nullptr);
    EXPECT_FALSE(messageBox("question", MessageConfirm));
    EXPECT_FALSE(messageBox("note", MessageAlert));
}
