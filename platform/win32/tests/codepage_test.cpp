// The 8-bit code pages, which are UTF-8 here.
#include <string>

#include <gtest/gtest.h>

#include <stringapiset.h>

TEST(CodePage, ConvertsBothWays)
{
    struct Case {
        std::string bytes;
        std::u16string units;
        const char* source;
    } cases[] = {
        {"AddIn", u"AddIn", "ASCII is the same in both"},
        {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438", "UTF-8 of \"При\" from the Unicode tables"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", "U+1F600: UTF-8 F0 9F 98 80, surrogates D83D DE00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        for (uint32_t page : {CP_ACP, CP_THREAD_ACP, CP_UTF8}) {
            const int n = MultiByteToWideChar(page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, 0);
            ASSERT_EQ(n, static_cast<int>(c.units.size()));
            std::u16string wide(n, u'\0');
            ASSERT_EQ(MultiByteToWideChar(page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), &wide[0], n), n);
            EXPECT_EQ(wide, c.units);
            const int m = WideCharToMultiByte(page, 0, c.units.data(), static_cast<int>(c.units.size()), nullptr, 0,
                                              nullptr, nullptr);
            std::string narrow(m, '\0');
            ASSERT_EQ(WideCharToMultiByte(page, 0, c.units.data(), static_cast<int>(c.units.size()), &narrow[0], m,
                                          nullptr, nullptr),
                      m);
            EXPECT_EQ(narrow, c.bytes);
        }
    }
}

TEST(CodePage, ReplacesWhatDoesNotConvert)
{
    // U+FFFD for bytes that are no UTF-8 and for a lone surrogate (the system's behaviour
    // without WC_ERR_INVALID_CHARS).
    char16_t out[8] = {};
    const char bad[] = "a\xFF" "b";
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 3, out, 8), 3);
    EXPECT_EQ(std::u16string(out, 3), u"a\uFFFDb");
    const char16_t lone[] = {u'x', 0xD800, 0};
    char narrow[8] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(narrow), "x\xEF\xBF\xBD");
    // Too small a buffer writes nothing and says so; an unknown code page is refused.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1251, 0, "abc", 3, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
