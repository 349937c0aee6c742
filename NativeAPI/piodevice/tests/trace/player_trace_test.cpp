// The recognition add-in's build of the framework: scoped traces at level 5.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PDebug.h"
#include "PLogger.h"

#if !PLAYER_SCOPED_TRACE
#error "this test belongs to the scoped-trace build"
#endif

namespace {

// The handler pushes to both vectors once per message, so the same index in texts and levels
// belongs to the same message.
struct Captured {
    std::vector<std::string> texts;
    std::vector<unsigned short> levels;
};

} // namespace

TEST(PDebugScope, StartAndEndLinesAtItsLevel)
{
    Captured got;
    // The lambda holds a reference to a local, so the previous handler has to be back in place
    // before this test returns; a message arriving later would write to a dead object.
    DebugMessageHandler previous = pInstallDebugMessageHandler(
        [&](const DebugMessageContext& c, const std::string& t) {
            got.texts.push_back(t);
            got.levels.push_back(c.level);
        });
    // Each test sets the level it needs, so none relies on the order in which the tests run.
    PDebug::setDebugLevel(5);
    {
        // Locals are destroyed in reverse order at the closing brace: the inner scope, made
        // second, writes its end line first.
        PDebugScope outer("Outer::run");
        PLAYER_TRACE_SCOPE("Inner::step");
    }
    pInstallDebugMessageHandler(previous);
    // inner lines stand between the outer ones
    const std::vector<std::string> expected = {"Outer::run started", "Inner::step started", "Inner::step end",
                                               "Outer::run end"};
    // The whole vectors are compared, so an extra, missing or reordered line fails the test.
    EXPECT_EQ(got.texts, expected);
    for (unsigned short level : got.levels)
        EXPECT_EQ(level, 5);
}

TEST(PDebugScope, EndLineAlsoWhenAnExceptionLeaves)
{
    std::vector<std::string> texts;
    DebugMessageHandler previous = pInstallDebugMessageHandler(
        [&](const DebugMessageContext&, const std::string& t) { texts.push_back(t); });
    PDebug::setDebugLevel(5);
    // Unwinding destroys the scope before the catch body runs, so both lines have arrived when the
    // handler is put back.
    try {
        PDebugScope scope("Thrower");
        throw 1;
    } catch (int) {
    }
    pInstallDebugMessageHandler(previous);
    EXPECT_EQ(texts, (std::vector<std::string>{"Thrower started", "Thrower end"}));
}

TEST(PDebugScope, BelowTheLevelNothingIsWritten)
{
    std::vector<std::string> texts;
    DebugMessageHandler previous = pInstallDebugMessageHandler(
        [&](const DebugMessageContext&, const std::string& t) { texts.push_back(t); });
    // Scope lines have level 5, so a threshold of 4 drops both the start and the end line.
    PDebug::setDebugLevel(4);
    { PDebugScope scope("Quiet"); }
    // The handler stays installed until the inner block has closed; taken out earlier, it could
    // not notice an unwanted end line.
    pInstallDebugMessageHandler(previous);
    EXPECT_TRUE(texts.empty());
}

// Here the name carries the standard thread identifier (a decimal number on Linux)
// and the call traces itself as "getLogFileName".
TEST(PLogFileNameTrace, StandardThreadIdAndTrace)
{
    std::vector<std::string> texts;
    DebugMessageHandler previous = pInstallDebugMessageHandler(
        [&](const DebugMessageContext&, const std::string& t) { texts.push_back(t); });
    PDebug::setDebugLevel(5);
    const std::string name = pGetLogFileName("Lectorin", ".log");
    pInstallDebugMessageHandler(previous);

    std::ostringstream id;
    // Streaming is the standard way to get a thread id as text, and it gives the form to compare
    // with the captured group.
    id << std::this_thread::get_id();
    // With 8-byte pointers this gives "64", so the name must begin with "Lectorin_x64_t".
    const std::string bits = std::to_string(sizeof(void*) * 8);
    std::smatch m;
    // ASSERT stops here on a mismatch, because the group read next exists only after a full match.
    // The match results point into the name, which therefore has to be a variable that lives on.
    ASSERT_TRUE(std::regex_match(name, m, std::regex("Lectorin_x" + bits + "_t([0-9]+)_[0-9]{14}\\.log"))) << name;
    EXPECT_EQ(m[1].str(), id.str());
    EXPECT_EQ(texts, (std::vector<std::string>{"getLogFileName started", "getLogFileName end"}));
    EXPECT_EQ(pGetDefaultLogFilePath(), "/tmp/");
}

#include "PINIReader.h"
#include "PVKSettings.h"
#include "PXmlNodes.h"

// In this build the framework's errors carry the operation's name as method text.
TEST(TraceBuildErrors, CarryTheOperationName)
{
    PXmlDocument document;
    PString text;
    // The tag is cut off, so parsing fails and the description lands in the string passed last.
    EXPECT_FALSE(document.setContent(std::string("<a"), false, &text));
    // module ":" method ":" line "[" code "]" message
    EXPECT_NE(text.toStdString().find(":setContent:"), std::string::npos) << text.toStdString();
    EXPECT_NE(text.toStdString().find("[100]xml format error"), std::string::npos) << text.toStdString();

    PError parsed;
    parseIniData("a=b=c\n", &parsed); // a second "=" in one line
    EXPECT_EQ(parsed.code(), 100);
    EXPECT_EQ(parsed.method().toStdString(), "parseIniData");

    PINIReader reader; // no path
    // The returned settings are dropped on purpose: the failure is read from the reader itself.
    reader.getSettings();
    EXPECT_EQ(reader.lastError().code(), 2);
    EXPECT_EQ(reader.lastError().message().toStdString(), "bad file path");
    EXPECT_EQ(reader.lastError().method().toStdString(), "getSettings");

    PVKSettings settings;
    EXPECT_FALSE(settings.setParameter(PString("x"), nullptr));
    EXPECT_EQ(settings.getLastError().method().toStdString(), "setParameter");
}
