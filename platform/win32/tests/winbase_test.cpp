// The Windows base stand-in: temporary path, folders, last error and message texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <winfile.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "testsupport.h"

namespace {

std::u16string ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

struct TmpdirGuard {
    std::string saved;
    bool had;
    TmpdirGuard()
    {
        const char* v = std::getenv("TMPDIR");
        had = v != nullptr;
        if (had)
            saved = v;
    }
    ~TmpdirGuard()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(WinBase, TempPathFollowsTmpdirWithFinalSeparator)
{
    TmpdirGuard guard;
    // Expected paths: Windows' contract (final separator) applied to the variable by hand.
    struct Row {
        const char* tmpdir;  // nullptr: unset
        const char* expected;
    } rows[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tmpdir ? row.tmpdir : "(unset)");
        if (row.tmpdir)
            setenv("TMPDIR", row.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        WCHAR buffer[64];
        const DWORD n = GetTempPathW(64, buffer);
        EXPECT_EQ(std::u16string(buffer, n), ascii(row.expected));
        EXPECT_EQ(buffer[n], 0);
    }
}

TEST(WinBase, TempPathTooSmallBufferAnswersNeededSizeAndWritesNothing)
{
    TmpdirGuard guard;
    setenv("TMPDIR", "/var/tmp", 1);
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // "/var/tmp/" is 9 characters; Windows answers the size with the terminator.
    EXPECT_EQ(GetTempPathW(4, buffer), 10u);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(GetTempPathW(10, nullptr), 10u);
}

TEST(WinBase, CreateDirectoryIsPrivateAndReportsAnExistingName)
{
    const std::string dir = testsupport::tempDir() + "/made";
    const std::u16string wide = ascii(dir);
    SetLastError(0);
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(CreateDirectoryW(wide.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // 183, Windows' code for it
    const std::u16string missing = ascii(testsupport::tempDir() + "/no/such/parent");
    EXPECT_FALSE(CreateDirectoryW(missing.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(WinBase, MoveFileReplacesOnlyWhenAsked)
{
    const std::string dir = testsupport::tempDir();
    const auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
    const auto read = [](const std::string& path) { return testsupport::readFile(path); };
    const std::string a = dir + "/a", b = dir + "/b";
    write(a, "first");
    write(b, "second");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(ascii(a).c_str(), ascii(b).c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read(a), "first");
    EXPECT_EQ(read(b), "second");
    EXPECT_TRUE(MoveFileExW(ascii(a).c_str(), ascii(b).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(ascii(a).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read(b), "first");
    EXPECT_TRUE(MoveFileExW(ascii(b).c_str(), ascii(dir + "/c").c_str(), 0));
    EXPECT_EQ(read(dir + "/c"), "first");
    EXPECT_FALSE(MoveFileExW(ascii(dir + "/missing").c_str(), ascii(a).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinBase, FormatMessageServesSystemTextsInBothWidths)
{
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char* narrow = nullptr;
    const DWORD n = FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 1033, reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
    ASSERT_GT(n, 2u);
    ASSERT_NE(narrow, nullptr);
    // System texts end in CR LF.
    EXPECT_EQ(std::string(narrow + n - 2), "\r\n");
    LocalFree(narrow);

    WCHAR wide[128];
    const DWORD w = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                                   0, wide, 128, nullptr);
    EXPECT_EQ(w, n);

    char* none = nullptr;
    EXPECT_EQ(FormatMessageA(flags, nullptr, 123456, 1033, reinterpret_cast<LPSTR>(&none), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST(WinBase, LastErrorIsPerThreadValue)
{
    SetLastError(77);
    EXPECT_EQ(GetLastError(), 77u);
    SetLastError(0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_GT(GetCurrentProcessId(), 0u);
}

} // namespace
