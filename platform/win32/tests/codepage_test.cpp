// Code-page conversions: the ANSI code page setting, sizes, replacement and refusal.
#include <gtest/gtest.h>

#include "stringapiset.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the code page variable for one scope, with null meaning unset. The destructor removes the
// variable rather than restoring an earlier value, so each test has to create its own guard before
// converting anything.
struct CodePageGuard {
    explicit CodePageGuard(const char* value)
    {
        if (value != nullptr)
            ::setenv("TESSARY_ANSI_CODE_PAGE", value, 1);
        else
            ::unsetenv("TESSARY_ANSI_CODE_PAGE");
    }
    ~CodePageGuard() { ::unsetenv("TESSARY_ANSI_CODE_PAGE"); }
};

// Asks for the size first, then converts into a buffer of exactly that size and expects the same
// count again. The length is passed explicitly, so no NUL is part of the result. A size of zero or
// less becomes "<fail>", which lets a test compare refusals as plain strings.
std::string toAnsi(const std::u16string& text, DWORD flags = 0, BOOL* usedDefault = nullptr)
{
    const int n = WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      usedDefault);
    if (n <= 0)
        return "<fail>";
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                                  usedDefault),
              n);
    return out;
}

// The reverse of toAnsi, with the same two calls and the same failure marker.
std::u16string fromAnsi(const std::string& bytes, DWORD flags = 0)
{
    const int n = MultiByteToWideChar(CP_ACP, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return u"<fail>";
    std::u16string out(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n), n);
    return out;
}

TEST(CodePage, AnsiCodePageIsASettingWith1251ByDefault)
{
    // The last row shows that an unreadable setting falls back to 1251 just as an absent one does.
    // The six letters take six bytes in 1251 and 866 but twelve in UTF-8.
    const struct {
        const char* setting;
        UINT acp;
        const char* privet;  // "Привет" in that code page, from the code page's published chart
    } rows[] = {
        {nullptr, 1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"866", 866, "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {"65001", CP_UTF8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"garbage", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        // Lives for one row. The rows expect different code pages within one process, so a setting
        // read once and remembered would fail here.
        CodePageGuard guard(row.setting);
        EXPECT_EQ(GetACP(), row.acp);
        EXPECT_EQ(toAnsi(u"Привет"), row.privet);
        EXPECT_EQ(fromAnsi(row.privet), u"Привет");
        // The thread's code page is the locale's, UTF-8 whatever the ANSI setting.
        char16_t wide[8] = {};
        // Twelve bytes make six letters, and the length of -1 adds the NUL, hence 7.
        EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", -1, wide, 8), 7);
        EXPECT_EQ(std::u16string(wide), u"Привет");
    }
}

TEST(CodePage, NulTerminatedLengthsCountTheNul)
{
    CodePageGuard guard(nullptr);
    // "Да" and its NUL: three units either way.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC4\xE0", -1, nullptr, 0), 3);
    // Filled with ones so that the terminator has to come from the call; the string built from the
    // array below relies on it.
    char16_t wide[3] = {1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC4\xE0", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide), u"Да");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"Да", -1, nullptr, 0, nullptr, nullptr), 3);
}

// Each refusal must return 0 and set its own error. Clearing the last error beforehand keeps a
// code left by an earlier call from passing the check.
TEST(CodePage, ShortBufferAndBadArgumentsAreRefused)
{
    CodePageGuard guard(nullptr);
    // Room for two units against three characters of input, so the conversion has to refuse
    // instead of cutting the text short.
    char16_t wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    // A length of zero is an error, not an empty conversion, even though the source pointer is
    // valid.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No default character may be given for UTF-8.
    BOOL used = FALSE;
    // Asking whether a default was used is enough for refusal, even though the letter itself
    // converts.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, UnmappableTextIsReplacedOrRefused)
{
    CodePageGuard guard(nullptr);
    BOOL used = FALSE;
    // U+4E2D and U+1F600 have no Windows-1251 byte: each becomes "?", the pair as one.
    EXPECT_EQ(toAnsi(u"a\u4E2Db\U0001F600c", 0, &used), "a?b?c");
    EXPECT_TRUE(used);
    // The flag is still TRUE from the conversion above, so this also proves that the call writes
    // FALSE when nothing was replaced.
    EXPECT_EQ(toAnsi(u"abc", 0, &used), "abc");
    EXPECT_FALSE(used);
    SetLastError(0);
    // With the strict flag the sizing call already refuses, so toAnsi returns its marker without
    // converting.
    EXPECT_EQ(toAnsi(u"a\u4E2D", WC_ERR_INVALID_CHARS), "<fail>");
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // 0x98 is the one unassigned byte of Windows-1251 (its chart).
    EXPECT_EQ(fromAnsi("a\x98z"), u"a\uFFFDz");
    SetLastError(0);
    // The same bytes that gave U+FFFD above now fail: the flag decides between replacing and
    // refusing.
    EXPECT_EQ(fromAnsi("a\x98z", MB_ERR_INVALID_CHARS), u"<fail>");
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // A lone surrogate does not go to UTF-8.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    // The array has no terminator, so the length of 3 is needed.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

} // namespace
