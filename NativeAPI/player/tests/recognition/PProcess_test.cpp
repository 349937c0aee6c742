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
    // Source: sh(1) exits with the command's status, 127 for a command it cannot find.
    const struct {
        // The code is only 0 or 1; the real exit status or signal number appears in the message
        // alone. In the kill row $$ is the shell's own process id, so the shell itself dies by the
        // signal. The seq row prints 1,288,895 bytes: were they left unread, the child would block
        // on a full pipe and never exit.
        const char* command;
        int code;
        const char* message;
    } cases[] = {
        {"true", 0, ""},
        {"", 0, ""},                                                      // the shell runs nothing
        {"false", 1, "Process exited with status 1"},
        {"exit 7", 1, "Process exited with status 7"},
        {"no-such-program-tessary-xyz", 1, "Process exited with status 127"},
        {"true | false", 1, "Process exited with status 1"},              // a pipeline's last command
        {"kill -TERM $$", 1, "Process ended by signal 15"},
        {"seq 1 200000", 0, ""},  // 1.2 MB of output, more than a pipe holds: read, not cut off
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

TEST(PProcess, TheShellRunsTheCommand)
{
    const std::string dir = testsupport::tempDir();
    // Source: sh(1) quoting, lists, pipes and redirections.
    const std::string spaced = dir + "/a b'c";
    // The name holds a space and an apostrophe, so it reaches touch as one word only through the
    // double quotes.
    EXPECT_EQ(PProcess::execCommand(PString("echo hello ; touch \"" + spaced + "\"")).code(), 0);
    EXPECT_TRUE(std::ifstream(spaced).good());

    const std::string piped = dir + "/piped";
    // The path stands in single quotes, which works as long as the temporary directory's name has
    // no apostrophe.
    EXPECT_EQ(PProcess::execCommand(PString("printf 'x y z' | tr ' ' '-' > '" + piped + "'")).code(), 0);
    std::ifstream in(piped);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "x-y-z");

    // What the command prints goes to the discarded pipe, not to our standard output.
    testing::internal::CaptureStdout();
    // The capture redirects the descriptor itself, so output inherited by the child process would
    // be caught too.
    EXPECT_EQ(PProcess::execCommand(PString("echo not-for-us")).code(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PProcess, StartDetachedIsNotSupported)
{
    // The command would succeed if run, so the error can only come from the call's refusal.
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
    // No character classes, a length of zero or below, or an empty alphabet each give an empty
    // string, not an error.
    EXPECT_EQ(player::randomString(6, 0u), "");
    EXPECT_EQ(player::randomString(0, player::rcDigits), "");
    EXPECT_EQ(player::randomString(-3, std::string("ab")), "");
    EXPECT_EQ(player::randomString(4, std::string()), "");
    // One letter to choose from makes the random result predictable.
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
        // Bounds given in the wrong order are accepted and span the same inclusive range.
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
    // Joining makes the write to theirs visible here. The other thread's engine may be gone by
    // now, so its address is only compared, never followed.
    t.join();
    EXPECT_NE(mine, theirs);
}

} // namespace
