// The cryptography add-in's framework build: UTF conversions, NUL-keeping byte arrays,
// Windows-error PError, intToHexText.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include <utf8cpp/utf8.h>

#include "PByteArray.h"
#include "PError.h"
#include "utf_conversion.h"

namespace {

// Each row is checked in both directions, so an error in one converter cannot be hidden by a
// matching error in the other. For U+10348 the offset 0x348 gives the surrogate pair D800 DF48 on
// the wide side and the four bytes F0 90 8D 88 on the other.
TEST(SigvaultUtf, ConvertsBothWaysWithSurrogatePairs)
{
    // Byte sequences: RFC 3629 section 7 examples and U+10348 from its table of forms.
    struct Row {
        std::u16string wide;
        // A \x escape swallows every hex digit after it, so a literal has to be split where a
        // plain letter from a to f follows an escaped byte, as between \xA9 and b.
        std::string utf8;
        const char* source;
    } rows[] = {
        {u"", "", "empty"},
        {u"A\u2262\u0391.", "A\xE2\x89\xA2\xCE\x91.", "RFC 3629 example 1"},
        {u"\uD55C\uAD6D\uC5B4", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "RFC 3629 example 2"},
        {u"\uFEFF\u65E5\u672C\u8A9E", "\xEF\xBB\xBF\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "RFC 3629 example 3"},
        {u"\U000233B4", "\xF0\xA3\x8E\xB4", "RFC 3629 example 4"},
        {u"\U00010348", "\xF0\x90\x8D\x88", "U+10348 as RFC 3629 encodes it"},
        // Range boundaries of RFC 3629's table, encoded by hand.
        {u"\u0080\u07FF", "\xC2\x80\xDF\xBF", "two-byte range"},
        {u"\u0800\uD7FF\uE000\uFFFF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "three-byte range"},
        {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "four-byte range"},
        {u"a\u00E9b\u4E2Dc", "a\xC3\xA9" "b\xE4\xB8\xAD" "c", "ASCII between"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(wstringToUtf8(row.wide), row.utf8);
        EXPECT_EQ(utf8ToWstring(row.utf8), row.wide);
    }
}

TEST(SigvaultUtf, BrokenInputRaisesUtfcppErrors)
{
    // Messages: utfcpp's exception texts.
    const std::u16string loneHigh(1, char16_t(0xD800)), loneLow(1, char16_t(0xDC00));
    // A high surrogate at the end of the text, a low one with no high before it, and a high one
    // after a valid character, which shows that a good start does not hide the bad end.
    for (const std::u16string& bad : {loneHigh, loneLow, std::u16string(u"a") + loneHigh}) {
        try {
            wstringToUtf8(bad);
            // Reached only when the call returns normally; it records a failure without throwing,
            // so the catch below does not run.
            ADD_FAILURE() << "no error";
        } catch (const utf8::exception& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-16");
        }
    }
    struct Row {
        std::string bytes;
        // The message depends on how far decoding gets: a sequence cut short, a malformed or
        // overlong one, or a well-formed one whose value is not allowed. F4 90 80 80 decodes to
        // 0x100000 + 0x10000 = 0x110000, just past the last code point.
        const char* message;
    } rows[] = {
        {"\xE2\x89", "Not enough space"},
        {"\x80", "Invalid UTF-8"},
        {"\xC0\x80", "Invalid UTF-8"},   // overlong NUL
        {"\xC1\xBF", "Invalid UTF-8"},   // overlong U+007F
        {"\xE0\x80\x80", "Invalid UTF-8"},  // overlong three-byte NUL
        {"\xE0\x9F\xBF", "Invalid UTF-8"},  // overlong U+07FF
        {"\xE2\x28\xA1", "Invalid UTF-8"},  // bad continuation
        {"a\xC3", "Not enough space"},
        {"\xED\xBF\xBF", "Invalid code point"},  // U+DFFF
        {"\xF8\x88\x80\x80\x80", "Invalid UTF-8"},  // five-byte form
        {"\xF4\x90\x80\x80", "Invalid code point"},  // U+110000
        {"\xED\xA0\x80", "Invalid code point"},      // U+D800
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        try {
            utf8ToWstring(row.bytes);
            ADD_FAILURE() << "no error";
        } catch (const utf8::exception& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(SigvaultFramework, ByteArrayFromTextKeepsTheNul)
{
    // Sizes: strlen + 1 by hand.
    const PByteArray abc("abc");
    ASSERT_EQ(abc.size(), 4u);
    EXPECT_EQ(abc[3], 0);
    // The cast pointer is read up to the first NUL, so this relies on the terminator checked
    // above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(abc.data())), "abc");
    EXPECT_EQ(PByteArray("").size(), 1u);
    // A null pointer gives no bytes at all, while the empty text still holds its terminator.
    EXPECT_EQ(PByteArray(static_cast<const char*>(nullptr)).size(), 0u);
}

TEST(SigvaultFramework, IntToHexText)
{
    // Expected: the 32-bit pattern written by hand.
    EXPECT_EQ(intToHexText(5), "0x00000005");
    EXPECT_EQ(intToHexText(-1), "0xffffffff");
    EXPECT_EQ(intToHexText(0x7FFFFFFF), "0x7fffffff");
    EXPECT_EQ(intToHexText(0), "0x00000000");
}

std::string utf8Of(const PString& s)
{
    return s.toStdString();
}

TEST(SigvaultFramework, WindowsErrorCarriesCodeSystemTextAndPlace)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, 5, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // On failure no buffer is allocated, so the test must stop before text is read.
    ASSERT_GT(n, 0u);
    // The copy is taken before the buffer is freed, and keeps any line break the system puts at
    // the end of the message.
    const std::string system(text, n);
    LocalFree(text);

    const PError e(5, PString("mod"), PString("meth"), 12);
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(utf8Of(e.message()), "Ошибка 0x00000005:" + system);
    EXPECT_EQ(utf8Of(e.module()), "mod");
    EXPECT_EQ(utf8Of(e.method()), "meth");
    EXPECT_EQ(e.line(), 12);

    // Code 0 makes PError take the thread's last error, here 183 or 0xb7, so no other system call
    // should come between this and the construction.
    SetLastError(ERROR_ALREADY_EXISTS);
    const PError fromLast(0, PString("m"), PString("f"), 1);
    EXPECT_EQ(fromLast.code(), 183);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system text open.
    EXPECT_EQ(utf8Of(fromLast.message()).rfind("Ошибка 0x000000b7:", 0), 0u);

    SetLastError(0);
    const PError empty(0, PString("m"), PString("f"), 1);
    EXPECT_EQ(empty.code(), 0);
    EXPECT_TRUE(empty.message().isEmpty());
    EXPECT_TRUE(empty.module().isEmpty());

    // A code without a system text keeps the code only.
    const PError unknown(123456, PString("m"), PString("f"), 1);
    EXPECT_EQ(unknown.code(), 123456);
    EXPECT_TRUE(unknown.message().isEmpty());
    EXPECT_TRUE(unknown.module().isEmpty());
    // The line passed in was 1; the place is dropped together with the message.
    EXPECT_EQ(unknown.line(), 0);
}

} // namespace
