// The settings file, the result format code, page file names and the page merge.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Ocrane.h"
#include "testsupport.h"

using namespace ocrane;

namespace {
// Checks the wrapper's text and file handling without starting a process or an engine: settings
// parsing, the language number, the format code taken from a path, page file names and the merge.
// The tables of cases run through one function each, and a trace names the case that failed.
// Settings texts go through utf16le, decodeSettings and parseSettings in turn, so the byte form is
// covered too. The merge works on real files, because mergePages takes paths and must delete the
// page files.
std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}
} // namespace

TEST(OcraneSettings, LinesKeysAndValues)
{
    // 6 characters of folder, 890 of name and 4 of extension make 900.
    const std::u16string longPath = u"/data/" + std::u16string(900 - 10, u'p') + u".tif";
    const struct {
        std::u16string text;
        std::u16string image, result;
        int16_t language;
        const char* why;
    } cases[] = {
        {u"Image=/a.tif\nResult=/r.txt\nLanguage=3\n", u"/a.tif", u"/r.txt", 3, "the loader's three lines"},
        {u"Image = a.tif\n", u"", u"", 0, "blanks around '=' make another key"},
        {u"Image=a=1.tif\n", u"a=1.tif", u"", 0, "the value is all after the first '='"},
        {u"\uFEFFImage=/a.tif\nResult=/r.txt\n", u"", u"/r.txt", 0, "a byte-order mark hides the first key"},
        {u"Image=/a.tif\rResult=/r.htm\r\nLanguage=7", u"/a.tif", u"/r.htm", 7, "CR, CRLF and no final line end"},
        {u"Image=/first.tif\nImage=/second.tif\n", u"/second.tif", u"", 0, "the later key wins"},
        {u"  Image=/a.tif  \n\n\nimage=/b.tif\nImage=\n=x\n", u"/a.tif", u"", 0,
         "trimmed lines; keys are case-sensitive; empty value or key ignored"},
        {u"Image=" + longPath + u"\n", longPath, u"", 0, "a 900-character path is read whole"},
    };
    // A key that a text does not set, or sets under another spelling, must leave its field empty
    // or 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Settings s = parseSettings(decodeSettings(utf16le(c.text)));
        EXPECT_TRUE(s.image == c.image) << toUtf8(s.image);
        EXPECT_TRUE(s.result == c.result) << toUtf8(s.result);
        EXPECT_EQ(s.language, c.language);
    }
}

TEST(OcraneSettings, LanguageNumbers)
{
    // Source: the C library's atoi on the same texts, kept to 16 bits by hand.
    const struct {
        // The last two cases show the cut to 16 bits: 65537 is 0x10001, whose low half is 1, and
        // 32768 is 0x8000, which reads as -32768. Text without a leading number gives 0.
        std::u16string text;
        int16_t value;
    } cases[] = {
        {u" -3x", -3}, {u"x", 0}, {u"+12", 12}, {u"\t7", 7}, {u"", 0}, {u"-", 0}, {u"65537", 1}, {u"32768", -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        EXPECT_EQ(parseLanguage(c.text), c.value);
    }
}

TEST(OcraneSettings, OddByteAndEncoding)
{
    // Source: UTF-16LE of "Image=ж" is 49 00 6D 00 61 00 67 00 65 00 3D 00 36 04; the odd byte is dropped.
    const std::string bytes("I\0m\0a\0g\0e\0=\0\x36\x04X", 15);
    // The length 15 is given because the text holds zero bytes that would end a C string: seven
    // units of two bytes and the odd X.
    EXPECT_TRUE(parseSettings(decodeSettings(bytes)).image == u"\u0436");
}

TEST(OcraneSettings, FormatCodesAndPageFiles)
{
    // Both HTML extensions give 0x2000, also in capitals; another extension or none gives 2. The
    // last path has its dot in the folder name, which must not count as an extension.
    const struct {
        std::u16string path;
        long code;
    } codes[] = {
        {u"/out/doc.txt", 2}, {u"/out/doc.HTM", 0x2000}, {u"/out/doc.html", 0x2000}, {u"/out/doc.rtf", 2},
        {u"/out/doc", 2},     {u"/out.htm/doc", 2},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(toUtf8(c.path));
        EXPECT_EQ(resultFormatCode(c.path), c.code);
    }
    // Source: C:\out\doc.txt gives C:\out\doc0.txt, doc1.txt ... (folder, name, index, extension).
    EXPECT_TRUE(pageResultPath(u"/out/doc.txt", 0) == u"/out/doc0.txt");
    // The index is written in decimal without padding, between the name and the extension.
    EXPECT_TRUE(pageResultPath(u"/out/doc.txt", 12) == u"/out/doc12.txt");
    // The only dot belongs to the folder, so the number goes to the very end.
    EXPECT_TRUE(pageResultPath(u"/o.d/doc", 1) == u"/o.d/doc1");
}

TEST(OcraneMerge, HtmlBodies)
{
    // A body needs an opening marker with a closing one after it; otherwise the answer is empty,
    // even when text follows the opening marker.
    const struct {
        std::string page, body;
        const char* why;
    } cases[] = {
        {"<html><body>a</body></html>", "a", "lower case"},
        {"<HTML><BODY>b</BODY></HTML>", "b", "upper case"},
        {"<html><body>no end", "", "no closing marker"},
        {"</body>x<body>y", "", "closing marker only before the opening one"},
        {"nothing", "", "no markers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(htmlBody(c.page), c.body);
    }
}

TEST(OcraneMerge, TextHtmlAndOther)
{
    const std::string dir = testsupport::tempDir();
    // The temporary stream closes before the lambda returns, so the page is on disk when
    // mergePages reads it.
    auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    auto gone = [](const std::string& path) { return !std::ifstream(path).good(); };

    // The length 8 keeps the zero byte and the tail in the file; without it the string would end
    // at "one".
    write(dir + "/t0.txt", std::string("one\0tail", 8));
    write(dir + "/t1.txt", "two");
    ASSERT_TRUE(mergePages(fromUtf8(dir + "/t.txt"), {fromUtf8(dir + "/t0.txt"), fromUtf8(dir + "/t1.txt")}));
    // Source: page texts up to their first zero byte, joined by " \r\n".
    EXPECT_EQ(testsupport::readFile(dir + "/t.txt"), "one \r\ntwo");
    // A successful merge removes its page files.
    EXPECT_TRUE(gone(dir + "/t0.txt") && gone(dir + "/t1.txt"));

    // Each page is cut down to its body, the bodies are joined by " <br>" and the outer tags are
    // written once.
    write(dir + "/h0.htm", "<html><body>A</body></html>");
    write(dir + "/h1.htm", "<html><body>B</body></html>");
    ASSERT_TRUE(mergePages(fromUtf8(dir + "/h.htm"), {fromUtf8(dir + "/h0.htm"), fromUtf8(dir + "/h1.htm")}));
    EXPECT_EQ(testsupport::readFile(dir + "/h.htm"), "<html><body>A <br>B</body></html>");

    // Pages of another type are not joined: the answer is false and no result appears, yet the
    // page files are removed all the same.
    write(dir + "/r0.rtf", "x");
    write(dir + "/r1.rtf", "y");
    EXPECT_FALSE(mergePages(fromUtf8(dir + "/r.rtf"), {fromUtf8(dir + "/r0.rtf"), fromUtf8(dir + "/r1.rtf")}));
    EXPECT_TRUE(gone(dir + "/r.rtf") && gone(dir + "/r0.rtf") && gone(dir + "/r1.rtf"));
}
