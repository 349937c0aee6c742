#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "PLogger.h"
#include "PThread.h"
#include "testsupport.h"

namespace {

std::string slurp(const std::string& path)
{
    return testsupport::readFile(path);
}

void spit(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(PLogger, DefaultLoggerWritesNothing)
{
    PLogger logger;
    EXPECT_FALSE(logger.isOpened());
    EXPECT_EQ(logger.addNote("%d", 1), -1);
    logger << "x" << 1 << true; // no stream: nothing to crash on
    EXPECT_TRUE(logger.close());
}

TEST(PLogger, OpenModes)
{
    const std::string dir = testsupport::tempDir();
    struct Case {
        const char* name;
        int mode;
        std::string before;
        std::string after;
    } cases[] = {
        {"truncate", 48, "old", "new"},   // output and truncate: a new file
        {"append", 17, "old", "oldnew"},  // output and append: continue the file
        {"output only", 16, "old", "new"}, // output alone empties the file as the file streams do
        {"absent file", 17, "", "new"},    // append creates the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".log";
        if (!c.before.empty())
            spit(path, c.before);
        {
            PLogger logger(path, c.mode);
            ASSERT_TRUE(logger.isOpened());
            logger << std::string("new");
        }
        EXPECT_EQ(slurp(path), c.after);
    }
}

TEST(PLogger, NotesAndInsertions)
{
    const std::string path = testsupport::tempDir() + "/notes.log";
    PLogger logger(path, 48);
    ASSERT_TRUE(logger.isOpened());
    EXPECT_EQ(logger.addNote("%s=%d;", "a", 12), 5); // "a=12;" by hand: 5 characters
    EXPECT_EQ(logger.addNote("%s", ""), 0);           // empty text: nothing written
    logger << true << false << 7 << -3L << 2.5 << static_cast<unsigned short>(9);
    EXPECT_EQ(slurp(path), "a=12;107-32.59"); // no separators, bool as 1/0
}

TEST(PLogger, LongNoteIsCutInsideItsBuffer)
{
    const std::string path = testsupport::tempDir() + "/long.log";
    PLogger logger(path, 48);
    const std::string text(5000, 'x');
    EXPECT_EQ(logger.addNote("%s", text.c_str()), 4095); // 4096-byte buffer less its terminator
    EXPECT_EQ(slurp(path), std::string(4095, 'x'));
}

TEST(PLogger, OpenTwiceKeepsTheFirstStream)
{
    const std::string dir = testsupport::tempDir();
    PLogger logger(dir + "/first.log", 48);
    ASSERT_TRUE(logger.isOpened());
    EXPECT_TRUE(logger.open(dir + "/second.log", 48));
    logger << std::string("x");
    EXPECT_EQ(slurp(dir + "/first.log"), "x");
    EXPECT_FALSE(std::ifstream(dir + "/second.log").good());
}

TEST(PLogger, MissingFolder)
{
    PLogger logger(testsupport::tempDir() + "/no/such/folder/x.log", 48);
    EXPECT_FALSE(logger.isOpened());
    EXPECT_EQ(logger.addNote("x"), -1);
    logger << std::string("x");
}

TEST(PLogger, BorrowedStreamOutlivesTheLogger)
{
    std::ostringstream out;
    {
        PLogger logger(&out);
        EXPECT_TRUE(logger.isOpened());
        logger << std::string("a");
        EXPECT_TRUE(logger.close());
        EXPECT_FALSE(logger.isOpened());
        logger << std::string("b"); // forgotten: goes nowhere
    }
    out << "c";
    EXPECT_EQ(out.str(), "ac");
}

// A link planted where the log file will be must not redirect the writes.
TEST(PLogger, RefusesAPlantedSymbolicLink)
{
    const std::string dir = testsupport::tempDir();
    const std::string victim = dir + "/victim";
    const std::string link = dir + "/app.log";
    spit(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    for (int mode : {48, 17}) {
        SCOPED_TRACE(mode);
        PLogger logger(link, mode);
        EXPECT_FALSE(logger.isOpened());
        logger << std::string("overwritten");
        EXPECT_EQ(logger.addNote("x"), -1);
    }
    EXPECT_EQ(slurp(victim), "precious");
}

TEST(PLogFileName, DefaultFolder)
{
    EXPECT_EQ(pGetDefaultLogFilePath(), "/tmp/");
}

TEST(PLogFileName, Pattern)
{
    std::ostringstream handle;
    handle << reinterpret_cast<void*>(PCurrentThread::getId());
    std::string first, second;
    // the same second on the same thread gives the same name; retry when a second ticks over
    for (int attempt = 0; attempt < 5; ++attempt) {
        first = pGetLogFileName("Stribbon", ".log");
        second = pGetLogFileName("Stribbon", ".log");
        if (first == second)
            break;
    }
    EXPECT_EQ(first, second);
    // prefix, "_x" pointer bits, "_t" handle, "_" 14-digit local time, suffix
    const std::string bits = std::to_string(sizeof(void*) * 8);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, std::regex("Stribbon_x" + bits + "_t(0x[0-9a-f]+)_([0-9]{14})\\.log")))
        << first;
    EXPECT_EQ(m[1].str(), handle.str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(m[2].str().substr(0, 4), std::to_string(local.tm_year + 1900));
}

TEST(PLogFileName, CurrentTimeString)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(getCurrentTimeString("%Y"), std::to_string(local.tm_year + 1900));
    EXPECT_TRUE(std::regex_match(getCurrentTimeString("%Y-%m-%d::%H:%M:%S"),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}::[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ(getCurrentTimeString(""), "");                    // strftime produces nothing
    EXPECT_EQ(getCurrentTimeString(std::string(300, 'a')), ""); // longer than the 256-byte buffer
}
