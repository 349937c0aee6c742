/*
 * Checks ini parsing at three levels: text handed straight to parseIniData, files read through the
 * static readSettings, and a PINIReader object that keeps its settings between calls. The first
 * tests are tables whose rows pair an input with the expected outcome, and SCOPED_TRACE names the
 * failing row. The last two tests rewrite a file between getSettings calls, so the order of their
 * statements is what they test. File names are distinct within the shared temporary directory,
 * which keeps one case from reading another's data.
 */
#include "PINIReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testsupport.h"

namespace {

// The "<absent>" fallback keeps a missing key distinct from a key whose value is an empty string.
std::string valueOf(const PPropertyBag& bag, const char* key)
{
    return bag.value(PString(key), PVariant("<absent>")).toStdString();
}

std::string writeFile(const std::string& name, const std::string& content)
{
    const std::string path = testsupport::tempDir() + "/" + name;
    // Binary mode keeps line ends exactly as given. The unnamed stream is destroyed at the end of
    // this statement, so the file is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(PINIReader, Parses)
{
    // count is the number of keys in the whole bag: the first row yields a and b, and its comment
    // line adds nothing, hence 2. In the last row the escape \x96 stops before x only because x is
    // not a hex digit; a letter from a to f there would be absorbed into it.
    struct Case { std::string text; const char* key; const char* value; size_t count; const char* source; } cases[] = {
        {"a=1\nb = two words \n;c=3\n", "b", "two words", 2, "outer spaces trimmed, comment line"},
        {"a=1\r\nb = two words \r\n;c=3\r\n", "b", "two words", 2, "CR LF as LF"},
        {"a=1\nb=2\n", "a", "1", 2, "plain pairs"},
        {"key ; note\nk=v\n", "k", "v", 1, "key then comment: no failure, nothing added"},
        {"k=v;x=y\n", "k", "v", 1, "= after ; ignored"},
        {"k\t=\tx\ty\n", "k", "xy", 1, "tabs vanish, inside the value too"},
        {"k=first\nk=second\n", "k", "first", 1, "first occurrence wins"},
        {"k=\n=v\nz=1\n", "z", "1", 1, "empty value or key skipped"},
        {"q=\"quoted\"\n", "q", "\"quoted\"", 1, "quotes are ordinary"},
        {"; only\n;comments\n", "x", "<absent>", 0, "comments only"},
        {"a=1\nlast=kept", "last", "kept", 2, "last line without a line feed"},
        {"a=\xD0\x96x\n", "a", "x", 1, "non-ASCII bytes dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Starts with a non-zero code so that the 0 expected below proves a successful parse
        // resets the error.
        PError error(5, PString("stale"));
        const PPropertyBag bag = parseIniData(c.text, &error);
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(bag.keys().size(), c.count);
        EXPECT_EQ(valueOf(bag, c.key), c.value);
    }
    // Values are strings, numbers are not converted.
    EXPECT_EQ(parseIniData("n=42\n").value(PString("n"), PVariant()).type(), PVariant::vtString);
}

TEST(PINIReader, Failures)
{
    struct Case { std::string text; int code; const char* message; const char* source; } cases[] = {
        {"a=1\nkey only\nb=2\n", 100, "wrong ini format", "key without =, earlier pairs dropped"},
        {"a=1=2\n", 100, "wrong ini format", "second = in a value"},
        {"[section]\na=1\n", 1, "", "section header"},
        {"a=[x]\n", 100, "wrong ini format", "[ in a value"},
        {"]\n", 100, "wrong ini format", "closing bracket alone"},
        {"a=1\nlast", 100, "wrong ini format", "key without = on a last line without line feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        PError error;
        const PPropertyBag bag = parseIniData(c.text, &error);
        // A failure yields no partial result: in the first row a=1 is valid, yet the bag is empty.
        EXPECT_TRUE(bag.keys().empty());
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message().toStdString(), c.message);
        EXPECT_EQ(error.module().toStdString(), "NativeAPI/player/PINIReader");
    }
    // Empty text: empty bag, the error left as it was.
    PError untouched(5, PString("kept"));
    EXPECT_TRUE(parseIniData("", &untouched).keys().empty());
    EXPECT_EQ(untouched.code(), 5);
}

TEST(PINIReader, Files)
{
    // No test may create missing.ini, or the code 200 row would fail.
    const std::string missing = testsupport::tempDir() + "/missing.ini";
    struct Case { std::string path; int code; const char* message; } cases[] = {
        {"", 2, "bad file path"},
        {missing, 200, "cant access file"},
        {writeFile("empty.ini", ""), 2, "failed to read, or file is empty"},
        {writeFile("section.ini", "[s]\n"), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PError error;
        EXPECT_TRUE(PINIReader::readSettings(PString(c.path), &error).keys().empty());
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message().toStdString(), c.message);
    }
    PError error(7, PString("stale"));
    const PPropertyBag bag = PINIReader::readSettings(PString(writeFile("good.ini", "port = COM1\n")), &error);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(valueOf(bag, "port"), "COM1");
}

TEST(PINIReader, CachesFirstGoodRead)
{
    const std::string path = writeFile("cache.ini", "a=1\n");
    PINIReader reader{PString(path)};
    // This first call must come before the rewrite, since it is what fills the cache.
    EXPECT_EQ(valueOf(reader.getSettings(), "a"), "1");
    std::ofstream(path, std::ios::binary) << "a=2\n";
    EXPECT_EQ(valueOf(reader.getSettings(), "a"), "1");  // not read again
    // Setting the path again, even to the same value, forces a fresh read.
    reader.setFilePath(PString(path));
    EXPECT_EQ(valueOf(reader.getSettings(), "a"), "2");
}

TEST(PINIReader, GoodReadClearsEarlierFailure)
{
    const std::string path = writeFile("later.ini", "broken\n");
    PINIReader reader{PString(path)};
    EXPECT_TRUE(reader.getSettings().keys().empty());
    EXPECT_EQ(reader.lastError().code(), 100);
    // No setFilePath call is needed here, because a failed read is not cached and the next
    // getSettings tries the file again.
    std::ofstream(path, std::ios::binary) << "a=1\n";
    EXPECT_EQ(valueOf(reader.getSettings(), "a"), "1");
    EXPECT_EQ(reader.lastError().code(), 0);
}

} // namespace
