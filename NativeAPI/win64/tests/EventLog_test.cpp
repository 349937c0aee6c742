// The Event Log form of the system-log stream, alone and as the add-in's system-log sink.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winevtlog.h>

#include "AddInHost.h"
#include "PPropertyBag.h"
#include "PSysLog.h"
#include "testsupport.h"

namespace evl = winstandin::eventlog;

namespace {

struct EventFolder : ::testing::Test {
    std::string folder;
    void SetUp() override
    {
        folder = testsupport::tempDir();
        setenv("TESSARY_EVENTLOG_DIR", folder.c_str(), 1);
        evl::reset();
    }
    void TearDown() override { unsetenv("TESSARY_EVENTLOG_DIR"); }
};

// The stream's protected xsputn, reached as a stream reaches it.
struct OpenLog : PSysLog {
    std::streamsize put(const char* text, std::streamsize n) { return xsputn(text, n); }
};

PPropertyBag tagged(const char* tag)
{
    PPropertyBag bag;
    bag.addValue(PString("tag"), PVariant(PString(tag)));
    return bag;
}

} // namespace

TEST_F(EventFolder, NeverOpenedReportsNothing)
{
    {
        OpenLog log;
        EXPECT_FALSE(log.isOpen());
        EXPECT_FALSE(log.write(2, "hello", 5));
        EXPECT_EQ(log.put("hello world", 11), 0);
    }
    EXPECT_EQ(evl::reportCalls(), 0);
    EXPECT_EQ(evl::deregisterCalls(), 0); // destroying a closed stream calls nothing
    EXPECT_TRUE(evl::readEvents(folder).empty());
}

TEST_F(EventFolder, WriteAndXsputnEvents)
{
    {
        OpenLog log;
        ASSERT_TRUE(log.open(tagged("Probe")));
        EXPECT_TRUE(log.isOpen());
        EXPECT_TRUE(log.write(2, "hello, more", 5));
        EXPECT_EQ(log.put("hello world", 11), 11);
        EXPECT_EQ(evl::liveSources(), 1);
    }
    EXPECT_EQ(evl::liveSources(), 0); // destruction deregisters
    EXPECT_EQ(evl::deregisterCalls(), 1);

    const std::vector<evl::Event> events = evl::readEvents(folder);
    ASSERT_EQ(events.size(), 2u);
    // Source: the caller's type 2, category 0, id 0, the first 5 bytes, no strings.
    EXPECT_EQ(events[0].source, "Probe");
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].eventId, 0u);
    EXPECT_TRUE(events[0].strings.empty());
    EXPECT_EQ(events[0].data, "hello");
    // Source: xsputn reports information events, EVENTLOG_INFORMATION_TYPE = 4.
    EXPECT_EQ(events[1].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(events[1].data, "hello world");
}

TEST_F(EventFolder, OpenAndReopen)
{
    OpenLog log;
    EXPECT_FALSE(log.open(tagged(""))); // refused name
    EXPECT_FALSE(log.isOpen());
    EXPECT_TRUE(log.open(tagged("First")));
    EXPECT_TRUE(log.open(tagged("Second")));
    // A second open replaces the source and deregisters the first one.
    EXPECT_EQ(evl::liveSources(), 1);
    EXPECT_EQ(evl::deregisterCalls(), 1);
    EXPECT_FALSE(log.open(tagged("bad/name"))); // refused: the stream stays on "Second"
    EXPECT_TRUE(log.write(4, "x", 1));
    const std::vector<evl::Event> events = evl::readEvents(folder);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "Second");
}

TEST(EventRecord, ParserRefusesBrokenRecords)
{
    evl::Event event;
    const struct {
        std::string bytes;
        bool ok;
        const char* why;
    } cases[] = {
        {"EVT1\nsource=S\ntype=4\ncategory=0\nid=0\nstrings=0\ndata=3\nabc", true, "a whole record"},
        {"EVT1\nsource=S\ntype=4\ncategory=0\nid=0\nstrings=1\n2:ab\ndata=0\n", true, "one string"},
        {"EVT1\nsource=S\ntype=4\ncategory=0\nid=0\nstrings=0\ndata=4\nabc", false, "data cut short"},
        {"EVT1\nsource=S\ntype=70000\ncategory=0\nid=0\nstrings=0\ndata=0\n", false, "type beyond 16 bits"},
        {"EVT1\nsource=S\ntype=4\ncategory=0\nid=0\nstrings=1\n99999:ab\ndata=0\n", false, "string longer than the file"},
        {"EVT2\nsource=S\n", false, "another form"},
        {"", false, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(evl::parseEvent(c.bytes, event), c.ok);
    }
}

namespace {
std::string setLogging(addinhost::AddInObject& object, int* code)
{
    addinhost::CallResult call = object.call(
        "SetLogging", {addinhost::Value::fromText("<SetLogging><Parameters><LogType>1</LogType></Parameters></SetLogging>"),
                       addinhost::Value::empty(), addinhost::Value::empty()});
    *code = call.params.size() == 3 ? static_cast<int>(call.params[1].integer) : -1;
    return call.params.size() == 3 ? call.params[2].text : std::string();
}
} // namespace

TEST_F(EventFolder, SetLoggingOpensTheEventLog)
{
    std::string error;
    auto library = addinhost::AddInLibrary::open(ADDIN_WIN_LIBRARY_PATH, &error);
    ASSERT_TRUE(library) << error;
    auto object = library->create("CBarcode", addinhost::ConnectOptions(), &error);
    ASSERT_TRUE(object && object->connected()) << error;

    int code = -1;
    setLogging(*object, &code);
    EXPECT_EQ(code, 0);
    std::vector<evl::Event> events = evl::readEvents(folder);
    ASSERT_FALSE(events.empty());
    // Source: the add-in's sink tag "Stribbon" and its first trace "SetLogging: Log opened",
    // as a debug message (type 0) in the line form "[D]{thread}(time)Stribbon_...: text\n".
    EXPECT_EQ(events[0].source, "Stribbon");
    EXPECT_EQ(events[0].type, 0);
    EXPECT_EQ(events[0].data.compare(0, 4, "[D]{"), 0) << events[0].data;
    EXPECT_NE(events[0].data.find(": SetLogging: Log opened\n"), std::string::npos) << events[0].data;

    // A source the Event Log refuses: no folder to keep events in.
    unsetenv("TESSARY_EVENTLOG_DIR");
    const std::string text = setLogging(*object, &code);
    // Source: the add-in's error table, code 2 "Failed to open log endpoint".
    EXPECT_EQ(code, 2);
    EXPECT_NE(text.find("Failed to open log endpoint"), std::string::npos) << text;
}
