/*
 * Runs the probe executable and compares its output, error text and exit code with fixed
 * expectations. Each test goes through probe(), which puts the program's path before the
 * arguments, and the tests that compare whole lines then split the captured output with lines().
 * The tests share no state in this code, so their order does not matter. Together they pin the
 * exit codes: 0 when the actions succeed, 1 when an action fails, 2 for a malformed command line
 * and 3 when the library or class cannot be had.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Takes args by value, so the program path can go in front without changing the caller's vector.
testsupport::RunResult probe(std::vector<std::string> args)
{
    args.insert(args.begin(), ADDIN_PROBE_PATH);
    return testsupport::run(args, std::string(), 60);
}

// Splits on '\n' alone. A final newline adds no empty entry but an empty line inside the text
// does: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            result.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        result.push_back(current);
    return result;
}

TEST(AddinProbeTest, Help)
{
    testsupport::RunResult r = probe({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: addin-probe"), std::string::npos);
    EXPECT_NE(r.out.find("file:PATH"), std::string::npos);
    EXPECT_NE(r.out.find("AddError: CODE SOURCE DESCRIPTION STATUS"), std::string::npos);
}

TEST(AddinProbeTest, FindsAndReports)
{
    // Seven actions in one run. Each find prints two lines, so the fixed part is 1 + 3 * 2 + 1 + 1
    // = 9 lines, and the failing get adds two more. The value is set through one name and read
    // through the other, which shows that both reach the same property.
    testsupport::RunResult r = probe({SAMPLE_ADDIN_PATH, "CSample", "info", "find", "Text", "find", "Текст", "find",
                                      "tEXT", "set", "Текст=привет", "get", "Text", "get", "#2"});
    // The sample registers two properties, Text / Текст at index 0 and Greeting at 1; #2 is past the end.
    std::vector<std::string> expected = {
        "GetInfo = 3003",
        "FindProp Text = 0",
        "FindMethod Text = -1",
        "FindProp Текст = 0",
        "FindMethod Текст = -1",
        "FindProp tEXT = -1",
        "FindMethod tEXT = -1",
        "Текст: ok",
        "Text = str:привет",
    };
    std::vector<std::string> out = lines(r.out);
    // Must be an ASSERT: the checks below index up to expected.size() + 1 and would read past the
    // end of a shorter output.
    ASSERT_EQ(out.size(), expected.size() + 2) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(out[i], expected[i]);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(out[expected.size()].rfind("AddError: 1003 CSample ", 0), 0u) << out[expected.size()];
    EXPECT_NE(out[expected.size()].find("[2]no prop found for index 2 2"), std::string::npos);
    EXPECT_EQ(out[expected.size() + 1], "#2: failed");
    EXPECT_EQ(r.exitCode, 1);  // one action failed
}

TEST(AddinProbeTest, CallsAndBinaryOutput)
{
    std::string dir = testsupport::tempDir();
    std::string input = dir + "/in.bin", output = dir + "/out.bin";
    // The explicit length keeps the embedded zero; without it the string would end after "PNG".
    const std::string bytes("PNG\0\x01\xFF", 6);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the probe reads it.
    std::ofstream(input, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    testsupport::RunResult r = probe({"-o", output, SAMPLE_ADDIN_PATH, "CSample", "call", "Сбой", "boom", "call",
                                      "Echo", "file:" + input, "call", "Повторить", "str:call"});
    std::vector<std::string> expected = {
        "AddError: 1003 CSample sample/SampleAddIn:42[500]sample failure: boom 500",
        "Сбой: ok",
        "Сбой = empty",
    };
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0], expected[0]);
    EXPECT_EQ(out[1], expected[1]);
    EXPECT_EQ(out[2], expected[2]);
    // The last two calls are looked for anywhere in the output, so extra lines between them do not
    // fail the test.
    bool saved = false, echoedWord = false;
    for (const std::string& line : out) {
        saved = saved || line == "Echo = blob:6 bytes -> " + output;
        echoedWord = echoedWord || line == "Повторить = str:call";
    }
    EXPECT_TRUE(saved) << r.out;
    EXPECT_TRUE(echoedWord) << r.out;
    EXPECT_EQ(testsupport::readFile(output), bytes);
    // The first call reported an error through AddError and still succeeded, so the exit code
    // stays 0.
    EXPECT_EQ(r.exitCode, 0);
}

// --locale reaches the sample's SetLocale, and its Greeting answers through tr in that
// language; without it the default locale (English) holds. Texts as the sample stores them.
TEST(AddinProbeTest, LocaleSwitchesTheLanguage)
{
    struct Case {
        std::vector<std::string> options;
        const char* line;
    } cases[] = {
        {{}, "Greeting = str:Hello"},
        {{"--locale", "ru"}, "Greeting = str:Привет"},
        {{"--locale", "en"}, "Greeting = str:Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.options;
        for (const char* a : {SAMPLE_ADDIN_PATH, "CSample", "get", "Greeting"})
            args.push_back(a);
        testsupport::RunResult r = probe(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Comparing whole vectors also proves that nothing else was printed.
        EXPECT_EQ(lines(r.out), std::vector<std::string>{c.line}) << r.out;
    }
}

TEST(AddinProbeTest, BadUsage)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* why;
    } cases[] = {
        {{}, 2, "nothing given"},
        {{SAMPLE_ADDIN_PATH}, 2, "no class"},
        {{SAMPLE_ADDIN_PATH, "CSample", "frobnicate"}, 2, "unknown action"},
        {{SAMPLE_ADDIN_PATH, "CSample", "set", "Text"}, 2, "set without a value"},
        {{SAMPLE_ADDIN_PATH, "CSample", "call", "Echo", "int:x"}, 2, "bad typed value"},
        {{SAMPLE_ADDIN_PATH, "CSample", "get"}, 2, "get without a name"},
        {{"/nonexistent/lib.so", "CSample", "info"}, 3, "no library"},
        {{SAMPLE_ADDIN_PATH, "CBarcode", "info"}, 3, "no such class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::RunResult r = probe(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Whatever the exit code, the user has to be told something on the error stream.
        EXPECT_FALSE(r.err.empty());
    }
}

} // namespace
