// Android logging: trace and tracef, the PDebug echo, the Android system-log stream and
// the Java logger's native write.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PAndroidLog.h"
#include "PDebug.h"
#include "PJNIHelper.h"
#include "PLogger.h"
#include "PPropertyBag.h"
#include "PSysLog.h"
#include "stribbon_jvm.h"

using namespace stribbontest;

namespace {

// Starts each test with the bridge disconnected, so logging is checked without Java unless a test
// connects it. The disconnect in TearDown undoes the connect made by SystemLogStream before the
// base class cleans up.
class AndroidLog : public JvmCase {
protected:
    void SetUp() override
    {
        JvmCase::SetUp();
        PJNIHelper::disconnect();
    }
    void TearDown() override
    {
        PJNIHelper::disconnect();
        JvmCase::TearDown();
    }
};

// The stream's protected xsputn, as a std::ostream reaches it.
struct OpenSysLog : PSysLog {
    std::streamsize put(const char* text, std::streamsize count) { return xsputn(text, count); }
};

// Keeps a missing tag apart from an empty one. Null gives a bag with no "tag" entry at all, while
// "" adds an entry holding an empty string; SystemLogStream tests both.
PPropertyBag tagged(const char* tag)
{
    PPropertyBag bag;
    if (tag)
        bag.addValue(PString("tag"), PVariant(PString(tag)));
    return bag;
}

// The Java logger's native method, called the way Java calls it.
void javaLoggerWrite(jlong handle, const char* text)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(kLogger);
    jmethodID m = env->GetStaticMethodID(c, "PLoggerWrite", "(JLjava/lang/String;)V");
    jstring s = env->NewStringUTF(text);
    env->CallStaticVoidMethod(c, m, handle, s);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(c);
}

} // namespace

// The null tag and the null text are treated differently: the first suppresses the record, the
// second becomes an empty string. The tag is compared only in rows that expect a record, so the
// null one never reaches the comparison.
TEST_F(AndroidLog, TraceWritesOneInformationRecordUnlessTheTagIsNull)
{
    struct Case {
        const char* tag;
        const char* text;
        size_t records;
        const char* source;
    } cases[] = {
        {nullptr, "lost", 0, "a null tag writes nothing at all"},
        {"PLayer", "hello", 1, "one record, priority 4 (ANDROID_LOG_INFO)"},
        {"", "empty tag", 1, "an empty tag is still a tag"},
        {"T", nullptr, 1, "a null text is written as an empty one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        androidlog::clear();
        trace(c.tag, c.text);
        const std::vector<androidlog::Record> all = androidlog::records();
        ASSERT_EQ(all.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(all[0].priority, 4);
            EXPECT_EQ(all[0].tag, c.tag);
            EXPECT_EQ(all[0].text, c.text ? c.text : "");
        }
    }
}

TEST_F(AndroidLog, TracefFormatsLikePrintf)
{
    // Expected to leave no trace: the total of one record below belongs to the second call.
    tracef(nullptr, "%d", 1);
    tracef("PLayer", "%s=%d;%%", "a", 5);
    const std::vector<androidlog::Record> all = androidlog::records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].priority, 4);
    EXPECT_EQ(all[0].text, "a=5;%"); // printf by hand
}

// Checks three receivers of a level 10 message. The global handler and the PLayer record need a
// global level of at least 10, so at 5 both stay silent. The message's own handler is called
// whatever the global level is, except that an empty text reaches nobody.
TEST_F(AndroidLog, DebugMessagesByLevel)
{
    int globalCalls = 0;
    int ownCalls = 0;
    std::string seen;
    // The handler captures locals of this test by reference, so the previous one is kept here and
    // put back before the test returns. A later message would otherwise write to variables that no
    // longer exist.
    const DebugMessageHandler previous =
        pInstallDebugMessageHandler([&](const DebugMessageContext& context, const std::string& text) {
            ++globalCalls;
            seen = text;
            EXPECT_EQ(context.type, 0);
        });
    struct Case {
        int globalLevel;
        bool ownHandler;  // made by getInstance with a handler: level 10
        const char* text;
        int global;
        int own;
        int echoed;
        const char* source;
    } cases[] = {
        {5, true, "ten over five", 0, 1, 0, "level 10 above the global 5: only its own handler"},
        {10, false, "ten at ten", 1, 0, 1, "level 10 at the global 10: the global handler and PLayer once"},
        {10, true, "", 0, 0, 0, "no text: nothing, not even its own handler"},
        {10, true, "both", 1, 1, 1, "at the level and with a handler: all three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        androidlog::clear();
        globalCalls = 0;
        ownCalls = 0;
        PDebug::setDebugLevel(static_cast<unsigned short>(c.globalLevel));
        {
            // The inner block ends the life of the message before the counters are read, so
            // whatever it sends on destruction is counted as well.
            PDebug message = c.ownHandler
                ? PDebug::getInstance([&](const DebugMessageContext& context, const std::string&) {
                      ++ownCalls;
                      EXPECT_EQ(context.level, 10);
                  })
                : PDebug(10);
            message << c.text;
        }
        EXPECT_EQ(globalCalls, c.global);
        EXPECT_EQ(ownCalls, c.own);
        // The first count looks for this text under the tag and the second takes all records under
        // it. Together they rule out a missing echo as well as an extra record with other text.
        EXPECT_EQ(countRecords("PLayer", c.text), c.echoed);
        EXPECT_EQ(recordsOf("PLayer").size(), static_cast<size_t>(c.echoed));
    }
    pInstallDebugMessageHandler(previous);
    PDebug::setDebugLevel(0);
}

TEST_F(AndroidLog, SystemLogStream)
{
    {
        SCOPED_TRACE("no tag: closed, and nothing is written");
        PSysLog log;
        EXPECT_FALSE(log.open(tagged(nullptr)));
        EXPECT_FALSE(log.isOpen());
        EXPECT_FALSE(static_cast<bool>(log));
        EXPECT_FALSE(log.write(0, "x", 1));
        EXPECT_TRUE(androidlog::records().empty());
    }
    {
        SCOPED_TRACE("a later empty tag answers false and keeps the first tag");
        PSysLog log;
        EXPECT_TRUE(log.open(tagged("First")));
        // A refused second open does not close the stream; the write that follows still goes out
        // under "First".
        EXPECT_FALSE(log.open(tagged("")));
        EXPECT_TRUE(log.write(0, "still", 5));
        EXPECT_EQ(countRecords("First", "still"), 1);
    }
    {
        SCOPED_TRACE("priority 7 makes a record of priority 4");
        androidlog::clear();
        PSysLog log;
        ASSERT_TRUE(log.open(tagged("Prio")));
        EXPECT_TRUE(log.write(7, "fatal?", 6));
        const std::vector<androidlog::Record> all = recordsOf("Prio");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].priority, 4);
    }
    {
        SCOPED_TRACE("xsputn of 5 of 11 characters logs those 5 and answers 5");
        androidlog::clear();
        OpenSysLog log;
        EXPECT_EQ(log.put("Hello World", 5), 0); // closed
        ASSERT_TRUE(log.open(tagged("Put")));
        // The source has no terminator after the fifth character, so the stream has to cut by the
        // count. Relying on the terminator would log all eleven characters.
        EXPECT_EQ(log.put("Hello World", 5), 5);
        EXPECT_EQ(countRecords("Put", "Hello"), 1);
        EXPECT_EQ(recordsOf("Put").size(), 1u);
        log.close();
        EXPECT_FALSE(log.isOpen());
        EXPECT_FALSE(log.write(0, "after", 5));
    }
    {
        SCOPED_TRACE("unconnected: opens, and Java is told nothing");
        PSysLog log;
        // This block has to come before the connecting one, because the bridge then stays
        // connected until TearDown. It shows that opening the log does not need Java.
        EXPECT_TRUE(log.open(tagged("Stribbon")));
        EXPECT_EQ(javaString(kLogger, "calls"), "");
    }
    {
        SCOPED_TRACE("connected: Java learns the tag");
        ASSERT_TRUE(PJNIHelper::connect(host().callback()));
        PSysLog log;
        EXPECT_TRUE(log.open(tagged("Stribbon")));
        EXPECT_EQ(javaString(kLogger, "calls"), "setTag:Stribbon");
        EXPECT_EQ(javaString(kLogger, "tag"), "Stribbon");
    }
}

TEST_F(AndroidLog, JavaLoggerWriteWithoutLogger)
{
    // Called directly, with no class and no text. Handle 0 must be recognised before the string is
    // touched, as there is none to read. The entry record comes first and the "no object" record
    // second.
    Java_com_vornix_player_PLogger_PLoggerWrite(testEnv(), nullptr, 0, nullptr);
    const std::vector<androidlog::Record> all = androidlog::records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].tag, "PLayer");
    EXPECT_EQ(all[0].text, "Java_com_vornix_player_PLogger_PLoggerWrite");
    EXPECT_EQ(all[1].tag, "PLayer");
    EXPECT_EQ(all[1].text, "Java_com_vornix_player_PLogger_PLoggerWrite : no object");
}

TEST_F(AndroidLog, JavaLoggerWriteAppendsToALiveLoggerOnly)
{
    const std::string dir = freshDir("plogger");
    const std::string path = dir + "/native.log";
    // The existing line shows that the logger appends: a truncating open would lose "before".
    writeFile(path, "before\n");
    auto logger = std::make_unique<PLogger>(path, PLogger::Output | PLogger::Append);
    ASSERT_TRUE(logger->isOpened());
    const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(logger.get()));
    javaLoggerWrite(handle, "abc");
    // "JAVA: ", the text, then line feed and carriage return in that order.
    EXPECT_EQ(readFile(path), std::string("before\nJAVA: abc\n\r"));
    EXPECT_EQ(countRecords("PLayer", "Java_com_vornix_player_PLogger_PLoggerWrite"), 1);

    // Once destroyed, its address names nothing: the write is dropped, not made.
    logger.reset();
    androidlog::clear();
    javaLoggerWrite(handle, "late");
    EXPECT_EQ(readFile(path), std::string("before\nJAVA: abc\n\r"));
    // One record, where handle 0 gives two: a stale handle is dropped without the "no object"
    // line.
    EXPECT_EQ(androidlog::records().size(), 1u);

    // Nor is any other number taken for a logger.
    int notALogger = 0;
    // The address of a live local is readable and writable, so a native that used it as a logger
    // might not crash. The value check afterwards would show a write to it.
    javaLoggerWrite(static_cast<jlong>(reinterpret_cast<intptr_t>(&notALogger)), "stray");
    EXPECT_EQ(notALogger, 0);
}

// The closing slash is part of the result, so a file name can be appended to it directly.
TEST_F(AndroidLog, DefaultLogFolder)
{
    const std::string folder = pGetDefaultLogFilePath();
    EXPECT_EQ(folder, "/storage/emulated/0/Download/");
    EXPECT_EQ(folder.size(), 29u); // counted by hand, closing slash included
}
