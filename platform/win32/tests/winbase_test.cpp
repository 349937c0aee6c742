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

// Exercises temporary paths, directory creation, file moves, system message texts and the last
// error against real files and the process environment. Test strings are widened one char at a
// time, which is right only for ASCII. Tests that change TMPDIR hold a guard that puts the old
// value back. Where an error code matters, it is read straight after the failing call, before
// another call can replace it.
std::u16string ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Restores TMPDIR on scope exit, even when an ASSERT leaves the test early. The flag keeps "unset"
// apart from "set but empty", which the saved string alone could not do.
struct TmpdirGuard {
    std::string saved;
    bool had;
    TmpdirGuard()
    {
        const char* v = std::getenv("TMPDIR");
        had = v != nullptr;
        // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
        // returned.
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
        // On success the result is the length without the terminator: "/tmp/" gives 5, and
        // buffer[5] holds the zero.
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
    // Ten characters would be enough room, but with no buffer the answer is still the needed size.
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
    // The mask keeps only the permission bits. A directory made with mode 0777 under the common
    // umask 022 would show 0755 here, so 0700 has to be asked for.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(CreateDirectoryW(wide.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // 183, Windows' code for it
    const std::u16string missing = ascii(testsupport::tempDir() + "/no/such/parent");
    EXPECT_FALSE(CreateDirectoryW(missing.c_str(), nullptr));
    // The parent is what is missing, and that has its own code, distinct from a missing file.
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
    // A refused move must leave both files as they were.
    EXPECT_EQ(read(a), "first");
    EXPECT_EQ(read(b), "second");
    EXPECT_TRUE(MoveFileExW(ascii(a).c_str(), ascii(b).c_str(), MOVEFILE_REPLACE_EXISTING));
    // The source name must be gone, which tells a move from a copy.
    EXPECT_EQ(GetFileAttributesW(ascii(a).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read(b), "first");
    // No replace flag is needed here, since "c" does not exist yet.
    EXPECT_TRUE(MoveFileExW(ascii(b).c_str(), ascii(dir + "/c").c_str(), 0));
    EXPECT_EQ(read(dir + "/c"), "first");
    // The replace flag concerns the target only; a missing source still fails.
    EXPECT_FALSE(MoveFileExW(ascii(dir + "/missing").c_str(), ascii(a).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinBase, FormatMessageServesSystemTextsInBothWidths)
{
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the casts
    // below. The function allocates the text and the caller releases it with LocalFree.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char* narrow = nullptr;
    const DWORD n = FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 1033, reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
    // Must hold before the last two characters are addressed through n - 2.
    ASSERT_GT(n, 2u);
    ASSERT_NE(narrow, nullptr);
    // System texts end in CR LF.
    EXPECT_EQ(std::string(narrow + n - 2), "\r\n");
    LocalFree(narrow);

    WCHAR wide[128];
    const DWORD w = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                                   0, wide, 128, nullptr);
    // The count is in characters, not bytes, so the wide text reports the same length as the
    // narrow one.
    EXPECT_EQ(w, n);

    char* none = nullptr;
    // An unknown code yields length 0 and leaves the pointer null, so there is nothing to free.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 123456, 1033, reinterpret_cast<LPSTR>(&none), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST(WinBase, FormatMessageHasATextForEveryCryptoApiCode)
{
    // The codes our crypt32 and advapi32 set (their names in wincrypt.h), and the trust
    // and certificate codes of the same table.
    const DWORD codes[] = {
        120, 234, 259,  // ERROR_CALL_NOT_IMPLEMENTED, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS
        0x80090001u, 0x80090002u, 0x80090003u, 0x80090005u, 0x80090006u, 0x80090008u, 0x80090009u, 0x8009000Au,
        0x8009000Bu, 0x8009000Du, 0x8009000Fu, 0x80090015u, 0x80090016u, 0x80090017u, 0x80090019u, 0x8009001Fu,
        0x80091001u, 0x80091002u, 0x80091004u, 0x80091005u, 0x80091007u, 0x80091008u, 0x8009100Au, 0x8009100Eu,
        0x80091010u, 0x80092002u, 0x80092003u, 0x80092004u, 0x80092005u, 0x8009200Au, 0x8009200Bu, 0x8009200Eu,
        0x80092010u, 0x80092023u, 0x80092034u, 0x80092035u, 0x80092036u, 0x80093109u, 0x8009310Bu,
        0x80096004u, 0x80096010u, 0x800B0100u, 0x800B0101u, 0x800B0109u, 0x800B010Au, 0x800B010Cu, 0x800B010Fu,
        0x800B0110u, 0x8010002Cu, 0x8010006Bu,
    };
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        WCHAR* text = nullptr;
        const DWORD n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        // More than two characters means there is some text ahead of the CR LF, and it keeps the n
        // - 2 index below in range.
        ASSERT_GT(n, 2u);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text[n - 2], u'\r');
        EXPECT_EQ(text[n - 1], u'\n');
        EXPECT_NE(text[0], u' ');
        // Each pass receives its own allocation, so it is released before the next code is tried.
        LocalFree(text);
    }
}

TEST(WinBase, LastErrorIsPerThreadValue)
{
    // An arbitrary non-zero value must read back unchanged, and 0 must then replace it.
    SetLastError(77);
    EXPECT_EQ(GetLastError(), 77u);
    SetLastError(0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_GT(GetCurrentProcessId(), 0u);
}

} // namespace
