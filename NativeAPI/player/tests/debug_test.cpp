#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PDebug.h"
#include "PLogger.h"
#include "PThread.h"

namespace {

struct Captured {
    std::vector<DebugMessageContext> contexts;
    std::vector<std::string> texts;
    DebugMessageHandler handler()
    {
        return [this](const DebugMessageContext& c, const std::string& t) {
            contexts.push_back(c);
            texts.push_back(t);
        };
    }
};

// Installs a capturing global handler for one test and puts the previous one back.
class GlobalHandlerGuard {
public:
    explicit GlobalHandlerGuard(const DebugMessageHandler& h) : previous(pInstallDebugMessageHandler(h)) {}
    ~GlobalHandlerGuard() { pInstallDebugMessageHandler(previous); }

private:
    DebugMessageHandler previous;
};

std::string threadText()
{
    std::ostringstream s;
    s << reinterpret_cast<void*>(PCurrentThread::getId());
    return s.str();
}

} // namespace

// Needs a process in which nothing has created the global record yet: it comes first in
// this file, and ctest runs every test in a process of its own.
TEST(PDebugStart, NothingPassesBeforeALevelIsSet)
{
    if (PDebug::debugLevel() != -1)
        GTEST_SKIP() << "an earlier test of this process already set a level";
    testing::internal::CaptureStderr();
    {
        PDebug message(0);
        EXPECT_FALSE(message.isDebuging());
        message << "hidden";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // constructing and destroying messages does not create the record
    EXPECT_EQ(PDebug::debugLevel(), -1);
}

TEST(PDebug, LevelFiveLineOnStandardError)
{
    PDebug::setDebugLevel(5);
    testing::internal::CaptureStderr();
    PDebug(5) << "ready";
    const std::string line = testing::internal::GetCapturedStderr();
    // "[D", "(", level, ")]", "{", thread handle as a pointer, "}", text, line break
    EXPECT_EQ(line, "[D(5)]{" + threadText() + "}ready\n");
    EXPECT_TRUE(std::regex_match(line, std::regex("\\[D\\(5\\)\\]\\{0x[0-9a-f]+\\}ready\n")));
}

TEST(PDebug, GlobalLevelFilter)
{
    struct Case {
        unsigned short global;
        unsigned short level;
        bool passes;
    } cases[] = {
        {3, 3, true},  // at the level
        {3, 4, false}, // above it
        {3, 0, true},
        {0, 0, true}, // level 0 lets only level 0 through
        {0, 1, false},
        {65535, 65535, true},
    };
    Captured got;
    GlobalHandlerGuard guard(got.handler());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "global " << c.global << " message " << c.level);
        got.texts.clear();
        PDebug::setDebugLevel(c.global);
        EXPECT_EQ(PDebug::debugLevel(), c.global);
        PDebug(c.level) << "m";
        EXPECT_EQ(got.texts.size(), c.passes ? 1u : 0u);
    }
}

TEST(PDebug, OwnHandlerAtLevelTen)
{
    Captured global, own;
    GlobalHandlerGuard guard(global.handler());

    PDebug::setDebugLevel(0);
    PDebug::getInstance(own.handler()) << "x";
    ASSERT_EQ(own.texts.size(), 1u);
    EXPECT_EQ(own.contexts[0].level, 10);
    EXPECT_EQ(own.contexts[0].type, 0);
    EXPECT_TRUE(global.texts.empty());

    PDebug::setDebugLevel(10);
    PDebug(own.handler()) << "y";
    ASSERT_EQ(global.texts.size(), 1u);
    EXPECT_EQ(global.texts[0], "y");
    EXPECT_EQ(own.texts.size(), 2u);
}

TEST(PDebug, EmptyMessageReachesNoHandler)
{
    Captured global, own;
    GlobalHandlerGuard guard(global.handler());
    PDebug::setDebugLevel(10);
    { PDebug message(own.handler()); }
    PDebug(1) << "";
    EXPECT_TRUE(global.texts.empty());
    EXPECT_TRUE(own.texts.empty());
}

TEST(PDebug, WriteAndInsertions)
{
    Captured own, global;
    GlobalHandlerGuard quiet(global.handler());
    // worked example: "%d-%s" with 7 and a, then the int 5, gives 7-a5
    PDebug(own.handler()).write("%d-%s", 7, "a") << 5;
    // bounded write of "abcdef" with maximum 3 appends abc
    PDebug(own.handler()).write(3UL, "%s", "abcdef");
    // no separators; bool as 1/0; standard stream formatting of numbers
    PDebug(own.handler()) << true << false << 1.5 << -2L << std::string("s") << static_cast<const char*>(nullptr);
    ASSERT_EQ(own.texts.size(), 3u);
    EXPECT_EQ(own.texts[0], "7-a5");
    EXPECT_EQ(own.texts[1], "abc");
    EXPECT_EQ(own.texts[2], "101.5-2s");
}

TEST(PDebug, InactiveMessageFormatsNothing)
{
    PDebug::setDebugLevel(1);
    PDebug message(2);
    EXPECT_FALSE(message.isDebuging());
    message.write("%s", "x") << 1;
    Captured global;
    GlobalHandlerGuard guard(global.handler());
    PDebug::setDebugLevel(2); // now active: only what comes from here on is kept
    message << "late";
    { PDebug taken(std::move(message)); }
    ASSERT_EQ(global.texts.size(), 1u);
    EXPECT_EQ(global.texts[0], "late");
}

TEST(PDebug, MovedMessages)
{
    Captured own;
    {
        PDebug first(own.handler());
        first << "one";
        PDebug second(own.handler());
        second << "two";
        second = std::move(first); // "two" is discarded, "one" moves over
        PDebug third(std::move(second));
    }
    ASSERT_EQ(own.texts.size(), 1u);
    EXPECT_EQ(own.texts[0], "one");
}

TEST(PDebug, ThrowingHandlerDoesNotEscape)
{
    DebugMessageHandler thrower = [](const DebugMessageContext&, const std::string&) {
        throw std::runtime_error("sink down");
    };
    EXPECT_NO_THROW({ PDebug(thrower) << "x"; });
}

// The own handler is called whatever the global one did: a global handler that throws
// must not cost the message its own sink.
TEST(PDebug, ThrowingGlobalHandlerStillReachesOwnHandler)
{
    GlobalHandlerGuard guard([](const DebugMessageContext&, const std::string&) {
        throw std::runtime_error("global sink down");
    });
    PDebug::setDebugLevel(10);
    Captured own;
    EXPECT_NO_THROW({ PDebug(own.handler()) << "kept"; });
    ASSERT_EQ(own.texts.size(), 1u);
    EXPECT_EQ(own.texts[0], "kept");
    EXPECT_EQ(own.contexts[0].level, 10);
}

TEST(PDebugHandler, InstallAnswersThePreviousHandler)
{
    typedef void (*Plain)(const DebugMessageContext&, const std::string&);
    Captured a, b;
    DebugMessageHandler first = pInstallDebugMessageHandler(a.handler());
    ASSERT_TRUE(first.target<Plain>());
    EXPECT_EQ(*first.target<Plain>(), &pDefaultDebugMessageHandler);
    DebugMessageHandler second = pInstallDebugMessageHandler(b.handler());
    second(DebugMessageContext(), "to a");
    EXPECT_EQ(a.texts.size(), 1u);
    EXPECT_TRUE(b.texts.empty());
    pInstallDebugMessageHandler(first);
    EXPECT_EQ(*pDebugMessageHandler().target<Plain>(), &pDefaultDebugMessageHandler);
}

TEST(PDebugHandler, DefaultHandlerLineByKind)
{
    std::ostringstream out;
    pInstallDebugLogger(new PLogger(&out));
    struct Case {
        int type;
        unsigned short level;
        std::string text;
        std::string line;
    } cases[] = {
        {0, 7, "dbg", "[D(7)]{" + threadText() + "}dbg\n"},
        {1, 7, "warn", "[W]warn\n"},
        {2, 0, "fail", "[F]fail\n"},
        {3, 0, "other", ""},                 // unknown kind: nothing
        {-1, 0, "negative", ""},
        {1, 0, std::string("cut\0off", 7), "[W]cut\n"}, // up to the first null character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        out.str("");
        DebugMessageContext context;
        context.type = c.type;
        context.level = c.level;
        pDefaultDebugMessageHandler(context, c.text);
        EXPECT_EQ(out.str(), c.line);
    }
    EXPECT_NE(pDebugLogger(), nullptr);
    pInstallDebugLogger(new PLogger(&std::cerr));
}

TEST(PDebugHandler, FailedLoggerDropsTheLine)
{
    std::ostringstream out;
    out.setstate(std::ios::failbit);
    pInstallDebugLogger(new PLogger(&out));
    pDefaultDebugMessageHandler(DebugMessageContext(), "lost");
    out.clear();
    EXPECT_EQ(out.str(), "");
    pInstallDebugLogger(new PLogger());
    pDefaultDebugMessageHandler(DebugMessageContext(), "nowhere");
    pInstallDebugLogger(new PLogger(&std::cerr));
}

// Messages keep flowing while other threads replace the handler, the logger and the level.
TEST(PDebugConcurrency, ReplacingWhileEmitting)
{
    // one stream per logger: two loggers over one stream would not share a lock
    std::vector<std::unique_ptr<std::ostringstream>> sinks;
    for (int i = 0; i < 201; ++i)
        sinks.emplace_back(new std::ostringstream);
    pInstallDebugLogger(new PLogger(sinks[200].get()));
    PDebug::setDebugLevel(5);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::atomic<int> loops{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (!stop) {
                PDebug(5) << "line " << 1;
                ++loops;
            }
        });
    std::thread changer([&] {
        // let the writers reach the first logger before swapping starts, however loaded the machine
        while (loops < 100)
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            pInstallDebugLogger(new PLogger(sinks[i].get()));
            pInstallDebugMessageHandler([&](const DebugMessageContext&, const std::string&) { ++seen; });
            pInstallDebugMessageHandler(&pDefaultDebugMessageHandler);
            PDebug::setDebugLevel(static_cast<unsigned short>(4 + i % 2));
        }
        stop = true;
    });
    changer.join();
    for (auto& w : writers)
        w.join();
    pInstallDebugLogger(new PLogger(&std::cerr));
    size_t written = 0;
    for (auto& s : sinks)
        written += s->str().size();
    EXPECT_GT(written, 0u);
}
