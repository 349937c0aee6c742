// Outside programs and random strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "PProcess.h"
#include "testsupport.h"

namespace {

TEST(PProcess, ExitStatusIsReported)
{
    const struct {
        const char* command;
        int code;
        const char* message;
    } cases[] = {
        {"true", 0, ""},                                                   // exit status 0
        {"false", 1, "Process exited with status 1"},                      // false(1) exits with 1
        {"sh -c 'exit 7'", 1, "Process exited with status 7"},
        {"no-such-program-tessary-xyz", 65535 + 2, "Failed to open process"},  // ENOENT is 2
        {"", 65535 + 22, "Failed to open process"},                        // EINVAL is 22
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const PError e = PProcess::execCommand(PString(c.command));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message().toStdString(), c.message);
        if (c.code != 0) {
            EXPECT_EQ(e.method().toStdString(), "execCommand");
        }
    }
}

TEST(PProcess, NoShellInterpretsTheCommand)
{
    const std::string dir = testsupport::tempDir();
    const std::string marker = dir + "/marker";
    // through a shell the ";" would run touch; here it is one more argument of echo
    const PError e = PProcess::execCommand(PString("echo hello ; touch " + marker));
    EXPECT_EQ(e.code(), 0);
    EXPECT_FALSE(std::ifstream(marker).good());

    // an argument vector runs as given, spaces and quotes included
    const std::string spaced = dir + "/a b'c";
    EXPECT_EQ(PProcess::execCommand(std::vector<PString>{PString("touch"), PString(spaced)}).code(), 0);
    EXPECT_TRUE(std::ifstream(spaced).good());
}

TEST(PProcess, SplitCommand)
{
    const struct {
        const char* command;
        std::vector<std::string> words;
    } cases[] = {
        {"  a  b\tc ", {"a", "b", "c"}},
        {"prog \"two words\" 'single $HOME' back\\ slash", {"prog", "two words", "single $HOME", "back slash"}},
        {"x \"\" y", {"x", "", "y"}},
        {"say \"a \\\"quoted\\\" b\"", {"say", "a \"quoted\" b"}},
        {"a|b>c", {"a|b>c"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> got;
        for (const PString& w : PProcess::splitCommand(PString(c.command)))
            got.push_back(w.toStdString());
        EXPECT_EQ(got, c.words);
    }
}

TEST(PProcess, StartDetachedIsNotSupported)
{
    const PError e = PProcess::startDetached(PString("true"));
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message().toStdString(), "Operation is not supported");
    EXPECT_EQ(e.method().toStdString(), "startDetached");
}

TEST(RandomStrings, DigitsAndEdges)
{
    const std::string digits = player::randomString(6, player::rcDigits);
    EXPECT_EQ(digits.size(), 6u);
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) << digits;
    EXPECT_EQ(player::randomString(6, 0u), "");
    EXPECT_EQ(player::randomString(0, player::rcDigits), "");
    EXPECT_EQ(player::randomString(-3, std::string("ab")), "");
    EXPECT_EQ(player::randomString(4, std::string()), "");
    EXPECT_EQ(player::randomString(5, std::string("z")), "zzzzz");

    const std::string drawn = player::randomString(200, std::string("xy"));
    EXPECT_EQ(drawn.find_first_not_of("xy"), std::string::npos);
}

TEST(RandomStrings, BoundsAndReals)
{
    EXPECT_EQ(player::randomInt(7, 7), 7u);
    for (int i = 0; i < 100; ++i) {
        const uint32_t v = player::randomInt(3, 5);
        EXPECT_TRUE(v >= 3 && v <= 5) << v;
        const uint32_t swapped = player::randomInt(5, 3);
        EXPECT_TRUE(swapped >= 3 && swapped <= 5) << swapped;
        const double r = player::randomReal(-1.0, 1.0);
        EXPECT_TRUE(r >= -1.0 && r <= 1.0) << r;
    }
}

TEST(RandomStrings, OneEnginePerThread)
{
    std::mt19937_64* mine = &player::randomEngine();
    EXPECT_EQ(mine, &player::randomEngine());
    std::mt19937_64* theirs = nullptr;
    std::thread t([&]() { theirs = &player::randomEngine(); });
    t.join();
    EXPECT_NE(mine, theirs);
}

} // namespace
