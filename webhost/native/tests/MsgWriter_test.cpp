// The reply writer, the writer settings, and the chunking of long messages.
#include "BuildConstants.h"
#include "GenerationScope.h"
#include "FrameCapture.h"
#include "MsgWriter.h"
#include "ProbeService.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace webhost;
using webhost::testing::Generation;
using webhost::testing::FrameCapture;
using webhost::testing::json;

namespace {

Json::Value hello()
{
    Json::Value reply(Json::objectValue);
    reply["type"] = 1;
    reply["retVal"] = true;
    return reply;
}

std::string readAll(const std::string& path) { return testsupport::readFile(path); }

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

} // namespace

TEST(WebHostWriterSettings, HelloTextPerGeneration)
{
    ProbeService probe;
    // 2024: tabs, one member per line, " : ", keys ascending, no final line feed (33 bytes).
    std::string text = messageText(hello());
    probe.stripMsg(text);
    EXPECT_EQ(text, "{\n\t\"retVal\" : true,\n\t\"type\" : 1\n}");
    EXPECT_EQ(text.size(), 33u);
    Generation g(HostGeneration::Gen2021);
    // 2021: compact, with a line feed that stripMsg removes (24 bytes).
    text = messageText(hello());
    EXPECT_EQ(text.back(), '\n');
    probe.stripMsg(text);
    EXPECT_EQ(text, "{\"retVal\":true,\"type\":1}");
    EXPECT_EQ(text.size(), 24u);
}

TEST(WebHostWriterSettings, EscapesAndStrip)
{
    ProbeService probe;
    // JSON string escapes of RFC 8259 with ASCII-only output: lowercase \u for other control
    // characters and for non-ASCII, code points above U+FFFF as a surrogate pair. The
    // surrounding quotes are in both texts that calcLen compares, so they do not count.
    const struct {
        std::string text;
        uint32_t escaped;
        const char* why;
    } cases[] = {
        {"abc", 3, "nothing to escape"},
        {"a\"b\\", 6, "quote and backslash"},
        {"\n\r\t\b\f", 10, "two-character escapes"},
        {"\x01", 6, "\\u0001"},
        {"\xC3\xA9", 6, "\\u00e9"},
        {"\xF0\x9D\x84\x9E", 12, "\\ud834\\udd1e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(probe.calcLen(c.text), c.escaped);
    }
    Json::Value v(Json::objectValue);
    v["t"] = "\xC3\xA9\x01";
    EXPECT_NE(messageText(v).find("\"\\u00e9\\u0001\""), std::string::npos) << messageText(v);

    const struct {
        std::string in, out;
    } strips[] = {{"{}\n", "{}"}, {"{}\r\n\n\r", "{}"}, {"\n\n", ""}, {"", ""}, {"a\nb", "a\nb"}};
    for (const auto& c : strips) {
        std::string s = c.in;
        probe.stripMsg(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(WebHostChunking, SplitsAndJoins)
{
    const struct {
        std::string text;
        size_t frames;  // 0: not checked
        const char* why;
    } cases[] = {
        {std::string(1048566, 'q'), 1, "exactly the limit: one frame"},
        {std::string(1048567, 'q'), 2, "one more: chunks"},
        {std::string(3000000, 'x'), 3, "3,000,000 plain characters: three chunks"},
        {std::string(1500000, '"'), 0, "dense escaping"},
        {std::string(1100000, '\x01'), 0, "six characters per byte"},
        {std::string(1000000, 'q') + std::string(600000, '"'), 0,
         "escaping denser in one part: a chunk longer than the limit is chunked again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FrameCapture capture;
        auto probe = make_object<ProbeService>();
        probe->write_message(c.text);
        const std::vector<std::string> frames = capture.frames();
        if (c.frames) {
            EXPECT_EQ(frames.size(), c.frames);
        }
        if (frames.size() == 1) {
            EXPECT_EQ(frames[0], c.text);
            continue;
        }
        // Each frame fits the browser's 1 MiB; the chunks join back into the text.
        for (const std::string& f : frames)
            EXPECT_LE(f.size(), 1048576u);
        EXPECT_EQ(capture.texts(), std::vector<std::string>{c.text});
        // Without a chunk of a chunk, the chunks are numbered 1..count in one run.
        bool nested = false;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Json::Value chunk = json(frames[i]);
            EXPECT_EQ(chunk["type"].asInt(), 17);
            EXPECT_EQ(chunk["query_id"].asUInt(), 0u);
            nested = nested || chunk["count"].asUInt64() != frames.size();
            if (!nested) {
                EXPECT_EQ(chunk["num"].asUInt64(), i + 1);
            }
        }
        EXPECT_EQ(nested, c.text.size() == 1600000) << "only the mixed text nests";
    }
}

TEST(WebHostChunking, LongReplyCarriesTheQueryId)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    Json::Value message = json(R"({"type":2,"method":"repeat","params":["x",3000000],"query_id":42})");
    probe->translateMsg(message);
    const auto frames = capture.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames)
        EXPECT_EQ(json(f)["query_id"].asUInt(), 42u);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["retVal"].asString(), std::string(3000000, 'x'));
}

TEST(WebHostWriter, FramesFromManyThreadsNeverInterleave)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    // Small callbacks and callbacks long enough to be chunked, from 6 threads at once.
    Json::Value message = json(R"({"type":2,"method":"storm","params":[6,20,200],"query_id":1})");
    probe->translateMsg(message);
    message = json(R"({"type":2,"method":"storm","params":[4,2,1100000],"query_id":2})");
    probe->translateMsg(message);
    // Frames decode whole and chunk runs stay contiguous, or messages() would throw or lose them.
    const auto messages = capture.messages();
    size_t small = 0, large = 0;
    for (const auto& m : messages) {
        if (m["type"] != 15)
            continue;
        const std::string payload = m["params"][2].asString();
        const char letter = static_cast<char>('a' + m["params"][0].asInt());
        EXPECT_EQ(payload, std::string(payload.size(), letter));
        (payload.size() == 200 ? small : large)++;
    }
    EXPECT_EQ(small, 120u);
    EXPECT_EQ(large, 8u);
}

TEST(WebHostWriter, LogFileRules)
{
    const std::string dir = testsupport::tempDir();
    FrameCapture capture;
    auto writer = MsgWriter::get();

    // Used only when it exists: nothing is created.
    EXPECT_FALSE(writer->use_log_file(dir + "/missing.txt"));
    struct stat st;
    EXPECT_NE(::stat((dir + "/missing.txt").c_str(), &st), 0);

    // A link is not followed, so its target keeps its text.
    writeFile(dir + "/target.txt", "precious");
    ASSERT_EQ(::symlink((dir + "/target.txt").c_str(), (dir + "/link.txt").c_str()), 0);
    EXPECT_FALSE(writer->use_log_file(dir + "/link.txt"));
    EXPECT_EQ(readAll(dir + "/target.txt"), "precious");

    // A second name for someone's file is refused as well.
    ASSERT_EQ(::link((dir + "/target.txt").c_str(), (dir + "/hard.txt").c_str()), 0);
    EXPECT_FALSE(writer->use_log_file(dir + "/hard.txt"));
    EXPECT_EQ(readAll(dir + "/target.txt"), "precious");

    // A file of another user is refused (only testable when we may give one away).
    writeFile(dir + "/other.txt", "theirs");
    if (::geteuid() == 0 && ::chown((dir + "/other.txt").c_str(), 65534, 65534) == 0) {
        EXPECT_FALSE(writer->use_log_file(dir + "/other.txt"));
        EXPECT_EQ(readAll(dir + "/other.txt"), "theirs");
    }

    // Our own file is emptied and then holds every text with a line feed; a chunked
    // message is logged chunk by chunk.
    writeFile(dir + "/log.txt", "old text");
    ASSERT_TRUE(writer->use_log_file(dir + "/log.txt"));
    writer->log("Working...");
    auto probe = make_object<ProbeService>();
    probe->write_message("{\"a\":1}");
    probe->write_message(std::string(1048567, 'z'));
    const auto frames = capture.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(readAll(dir + "/log.txt"), "Working...\n{\"a\":1}\n" + frames[1] + "\n" + frames[2] + "\n");
}
