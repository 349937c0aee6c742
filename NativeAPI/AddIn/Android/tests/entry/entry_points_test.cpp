// The Android add-in library through its entry points, as Tessary drives it, inside the JVM.
// STRIBBON_TWIN 0: the deliverable, whose bridge nothing connects; 1: the test twin, whose
// bridge the test hook connects to the test host.

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <cctype>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "AddInHost.h"
#include "stribbon_jvm.h"
#include "tessary/addin.h"

using namespace stribbontest;
using namespace addinhost;

namespace {

const char* const kSubject = STRIBBON_SUBJECT;
constexpr bool kTwin = STRIBBON_TWIN != 0;

// RTLD_NOLOAD finds the library only when the process has it loaded already and never loads it
// here. The static keeps the first answer, even a null one, so the first call must come after the
// VM has loaded the subject.
void* subjectHandle()
{
    static void* handle = dlopen(kSubject, RTLD_NOW | RTLD_NOLOAD);
    return handle;
}

// Gives null both when the library is not loaded and when it exports no such symbol. SetUp uses
// the second case to prove that the test hook is absent, so it checks the handle first. The caller
// must name the exact function type, since the cast checks nothing.
template <class F> F entry(const char* name)
{
    void* handle = subjectHandle();
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

// One CBarcode object per test, made through the library's own entry points. The test twin's
// bridge is connected before the object exists, so the object meets a connected bridge from its
// first call on.
class Stribbon : public JvmCase {
protected:
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> object;

    void SetUp() override
    {
        JvmCase::SetUp();
        ASSERT_NE(subjectHandle(), nullptr) << kSubject << " was not loaded by the VM";
        if (kTwin) {
            auto connect = entry<bool (*)(IAddInDefBaseEx*)>("StribbonTestConnect");
            ASSERT_NE(connect, nullptr);
            ASSERT_TRUE(connect(host().callback()));
        } else {
            // The deliverable must not export the hook; finding it here would mean that the wrong
            // library was built or loaded.
            EXPECT_EQ(entry<void*>("StribbonTestConnect"), nullptr);
        }
        std::string error;
        library = AddInLibrary::open(kSubject, &error);
        ASSERT_TRUE(library) << error;
        object = library->create("CBarcode", ConnectOptions(), &error);
        ASSERT_TRUE(object && object->connected()) << error;
        // The base class has emptied both already, but opening the library and creating the object
        // may have left Java calls or log records. Clearing again lets a test compare whole call
        // strings and record counts with only its own actions in them.
        resetJava();
        androidlog::clear();
    }

    void TearDown() override
    {
        // The object goes before the library that made it, and both go before the base class
        // checks for a pending Java exception, so one raised during their release still fails the
        // test.
        object.reset();
        library.reset();
        JvmCase::TearDown();
    }

    // The code -1 means that the second parameter did not come back as a TV_I4. The failures
    // expected here have codes 2 and 100, so it cannot pass for one of them.
    struct LogAnswer {
        bool returned = false;
        int64_t code = -1;
        std::string text;
    };

    LogAnswer setLogging(const std::string& request)
    {
        LogAnswer answer;
        // The second and third parameters are outputs: they go in empty and are read back as the
        // error code and the error text. A failed request is still a call with Status::Ok; the
        // failure shows only in the returned boolean and these two.
        CallResult call = object->call("SetLogging", {Value::fromText(request), Value::empty(), Value::empty()});
        EXPECT_EQ(call.status, Status::Ok);
        answer.returned = call.result.type == TV_BOOL && call.result.boolean;
        if (call.params.size() == 3) {
            answer.code = call.params[1].type == TV_I4 ? call.params[1].integer : -1;
            answer.text = call.params[2].text;
        }
        return answer;
    }

    // The five properties stay set on the object after the call, so each picture sets all of them
    // again and does not depend on the one before. The checks do not stop the test: on a failure
    // the caller still gets whatever bytes came back.
    std::string picture(int type, const std::string& value, int width, int height, const std::string& font)
    {
        EXPECT_EQ(object->setProp("CodeType", Value::fromInt(type)), Status::Ok);
        EXPECT_EQ(object->setProp("CodeValue", Value::fromText(value)), Status::Ok);
        EXPECT_EQ(object->setProp("Width", Value::fromInt(width)), Status::Ok);
        EXPECT_EQ(object->setProp("Height", Value::fromInt(height)), Status::Ok);
        EXPECT_EQ(object->setProp("Font", Value::fromText(font)), Status::Ok);
        CallResult call = object->call("GetBarcode", {});
        EXPECT_EQ(call.status, Status::Ok);
        EXPECT_EQ(call.result.type, TV_BLOB);
        return call.result.bytes;
    }

    std::string save(const std::string& bytes, const std::string& name)
    {
        const std::string path = freshDir("png") + "/" + name;
        writeFile(path, bytes);
        return path;
    }
};

// A null cleanUp leaves the element out altogether, which is a different case from an empty or
// false one. The path is put in unescaped, so it must not contain characters such as & or <.
std::string fileRequest(const std::string& path, const char* cleanUp, bool withType = true)
{
    std::string r = "<SetLogging><Parameters>";
    if (withType)
        r += "<LogType>0</LogType>";
    r += "<LogFilePath>" + path + "</LogFilePath>";
    if (cleanUp)
        r += std::string("<AutoCleanUpLog>") + cleanUp + "</AutoCleanUpLog>";
    return r + "</Parameters></SetLogging>";
}

// The port element is written for every type, also where the caller has no use for one and passes
// 0.
std::string typeRequest(int type, int port)
{
    return "<SetLogging><Parameters><LogType>" + std::to_string(type) + "</LogType><LogIPPort>" +
           std::to_string(port) + "</LogIPPort></Parameters></SetLogging>";
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines, and so does "a\nb".
// An empty line in the middle is kept, so the counts in the tests notice stray blank lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> answer;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        answer.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return answer;
}

// "[D]{thread}(YYYY-mm-dd::HH:MM:SS)Stribbon_<thread>: <text>", from the sinks' line format.
bool isTraceLine(const std::string& line, const std::string& text)
{
    if (line.compare(0, 4, "[D]{") != 0)
        return false;
    const size_t close = line.find("}(", 4);
    // A close at 4 means that nothing stands between the braces, so an empty thread id is refused.
    // The id itself is not compared here, nor are its two occurrences with each other.
    if (close == std::string::npos || close == 4)
        return false;
    // Digits where the time format puts them: "%Y-%m-%d::%H:%M:%S" is 20 characters.
    const std::string time = line.substr(close + 2, 20);
    const char* shape = "dddd-dd-dd::dd:dd:dd";
    if (time.size() != 20)
        return false;
    for (size_t i = 0; i < 20; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(time[i])) : time[i] != shape[i])
            return false;
    // The size check on the time has shown that the line reaches at least this far, so the compare
    // below cannot start past the end and throw.
    const size_t rest = close + 2 + 20;
    if (line.compare(rest, 10, ")Stribbon_") != 0)
        return false;
    // The first ": " after the tag ends the thread id. With "Stribbon_7: SetLogging: Log opened"
    // the text is therefore "SetLogging: Log opened", although it holds another ": " itself. The
    // text must match to the end of the line, so a trailing newline has to be cut off before the
    // call.
    const size_t colon = line.find(": ", rest + 10);
    return colon != std::string::npos && line.substr(colon + 2) == text;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size is compared first because the subtraction is unsigned and would wrap round for a
    // tail longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST_F(Stribbon, EntryPointsTraceOnceUnderPLayer)
{
    auto names = entry<GetClassNamesFn>("GetClassNames");
    auto make = entry<GetClassObjectFn>("GetClassObject");
    auto destroy = entry<long (*)(IComponentBase**)>("DestroyObject");
    auto caps = entry<int (*)(int)>("SetPlatformCapabilities");
    ASSERT_TRUE(names && make && destroy && caps);
    const HostString cbarcode = toUtf16("CBarcode");
    const HostString other = toUtf16("CScanner");
    // Shared by two rows: the CBarcode row fills it and the DestroyObject row hands it back and
    // must leave it null. Those rows have to stay in this order.
    IComponentBase* made = nullptr;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* trace;  // nullptr: no record at all
    } cases[] = {
        {"GetClassNames", [&] { EXPECT_EQ(toUtf8(names()), "CBarcode"); }, "[TRACE] GetClassNames()"},
        {"SetPlatformCapabilities", [&] { EXPECT_EQ(caps(2), 1); }, "[TRACE] SetPlatformCapabilities()"},
        {"GetClassObject CBarcode", [&] { EXPECT_NE(make(cbarcode.c_str(), &made), 0); }, "[TRACE] GetClassObject()"},
        {"GetClassObject of another name", [&] {
             IComponentBase* none = nullptr;
             EXPECT_EQ(make(other.c_str(), &none), 0);
         }, "[TRACE] GetClassObject()"},
        {"GetClassObject with a null name", [&] {
             IComponentBase* none = nullptr;
             EXPECT_EQ(make(nullptr, &none), 0);
         }, "[TRACE] GetClassObject()"},
        {"DestroyObject", [&] { EXPECT_EQ(destroy(&made), 0); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the one record found must come from this call. Failed calls,
        // with another name or a null one, have to leave their trace as well.
        androidlog::clear();
        c.call();
        const std::vector<androidlog::Record> all = androidlog::records();
        if (!c.trace) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].tag, "PLayer");
        // 4 is Android's INFO priority.
        EXPECT_EQ(all[0].priority, 4);
        EXPECT_EQ(all[0].text, c.trace);
    }
    EXPECT_EQ(made, nullptr);
}

TEST_F(Stribbon, QrCodeReadsBackWithZXing)
{
    const std::string path = save(picture(16, "Hello QR", 300, 300, "default"), "qr.png");
    // Comparing the whole list requires exactly one symbol in the picture, read as a QR code with
    // this very text.
    EXPECT_EQ(zxingTexts(path, "QRCode"), std::vector<std::string>{"Hello QR"}); // ZXingReader
}

TEST_F(Stribbon, SetLoggingToAFile)
{
    struct Case {
        const char* cleanUp;  // nullptr: no AutoCleanUpLog element
        bool emptied;
        const char* source;
    } cases[] = {
        {"true", true, "true in any case"},
        {"TRUE", true, "true in any case"},
        {"1", true, "a positive number"},
        {"false", false, "false"},
        {"0", false, "not above 0"},
        {"yes", false, "neither true nor a positive number: atoi gives 0"},
        {nullptr, false, "missing: append"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cleanUp ? c.cleanUp : "(none)") + ": " + c.source);
        resetJava();
        const std::string dir = freshDir("setlogging");
        const std::string native = dir + "/app.log";
        const std::string java = dir + "/app_java.log";
        writeFile(native, "old native\n");
        writeFile(java, "old java\n");
        const LogAnswer answer = setLogging(fileRequest(native, c.cleanUp));
        EXPECT_TRUE(answer.returned);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.text, "[0]"); // an empty error's text: no module, no line, "[0]"
        const std::vector<std::string> got = lines(readFile(native));
        // Index of the first new line. An emptied file holds just the two new lines, so 0 + 2; an
        // appended one keeps "old native" in front, so 1 + 2 = 3 lines.
        const size_t first = c.emptied ? 0 : 1;
        ASSERT_EQ(got.size(), first + 2);
        if (!c.emptied) {
            EXPECT_EQ(got[0], "old native");
        }
        EXPECT_EQ(got[first].rfind("log opened ", 0), 0u) << got[first];
        EXPECT_TRUE(isTraceLine(got[first + 1], "SetLogging: Log opened")) << got[first + 1];
        // Checked in both builds. In the deliverable no call reaches the Java logger, as the next
        // check shows, so it is the native side that empties the Java file or leaves it alone.
        EXPECT_EQ(readFile(java), c.emptied ? "" : "old java\n");
        EXPECT_EQ(javaString(kLogger, "calls"), kTwin ? "setLogFile:" + java : "");
    }
}

TEST_F(Stribbon, SetLoggingLinesNameTheThreadAsAStreamPrintsIt)
{
    const std::string path = freshDir("threadid") + "/app.log";
    ASSERT_TRUE(setLogging(fileRequest(path, "true")).returned);
    std::ostringstream id;
    id << std::this_thread::get_id();
    const std::vector<std::string> got = lines(readFile(path));
    ASSERT_EQ(got.size(), 2u);
    // Source: the line "[D]{<thread>}(<time>)Stribbon_<thread>: <text>" with the thread id as a
    // text stream prints it (its number).
    EXPECT_EQ(got[1].rfind("[D]{" + id.str() + "}(", 0), 0u) << got[1];
    EXPECT_NE(got[1].find(")Stribbon_" + id.str() + ": SetLogging: Log opened"), std::string::npos) << got[1];
}

// The Java log's name is the native one with "_java" put before the first dot of the file name.
// For "app.tar.gz" that is "app", then "_java", then ".tar". The file must exist even in the
// deliverable, where Java is told nothing.
TEST_F(Stribbon, SetLoggingJavaFileName)
{
    struct Case {
        const char* folder;
        const char* file;
        const char* javaFile;
        bool withType;
        const char* source;
    } cases[] = {
        {"", "applog", "applog_java", true, "no dot: the whole path and _java"},
        {"/a.b", "app.log", "app_java.log", true, "a dotted folder is not cut: only the file name is"},
        {"", "app.tar.gz", "app_java.tar", true, "the text up to the second dot; the rest is dropped"},
        {"", "plain.log", "plain_java.log", false, "no LogType: a log file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        resetJava();
        const std::string dir = freshDir("javaname") + c.folder;
        // freshDir makes only its own folder, so the dotted one below it has to be made before a
        // log can be opened there.
        if (*c.folder) {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
        const LogAnswer answer = setLogging(fileRequest(dir + "/" + c.file, "true", c.withType));
        EXPECT_TRUE(answer.returned);
        EXPECT_TRUE(exists(dir + "/" + c.javaFile));
        EXPECT_EQ(javaString(kLogger, "calls"), kTwin ? "setLogFile:" + dir + "/" + c.javaFile : "");
    }
}

// The code tells how far a request got: 100 when its input or XML is refused, 2 when the XML was
// good but no sink could be opened from it.
TEST_F(Stribbon, SetLoggingFailures)
{
    struct Case {
        std::string request;
        int64_t code;
        const char* text;
        const char* source;
    } cases[] = {
        {"", 100, "No input data.", "empty parameter 1"},
        {"<SetLogging", 100, "Fail to read xml. Maybe bad format.", "not XML"},
        {"<SetLogging/>", 100, "Tag SetLogging/Parameters not found.", "our text, as the desktop build has it"},
        {"<SetLogging><Parameters><LogType>0</LogType></Parameters></SetLogging>", 2,
         "Path to log file not specified", "a file without a path"},
        {"<SetLogging><Parameters/></SetLogging>", 2, "Path to log file not specified", "no LogType, no path"},
        {typeRequest(2, 0), 2, "Failed to open log endpoint", "UDP port 0"},
        {typeRequest(2, -5), 2, "Failed to open log endpoint", "UDP port below 0"},
        {typeRequest(7, 0), 2, "Failed to open log endpoint", "an unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const LogAnswer answer = setLogging(c.request);
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.code, c.code);
        // Only the end is compared, because a real error's text can have a module and a line in
        // front of the bracketed code.
        EXPECT_TRUE(endsWith(answer.text, "[" + std::to_string(c.code) + "]" + c.text)) << answer.text;
    }
}

TEST_F(Stribbon, SetLoggingKeepsOrSilencesTheOldSink)
{
    const std::string path = freshDir("sinks") + "/keep.log";
    ASSERT_TRUE(setLogging(fileRequest(path, "true")).returned);
    // The tests of this sink go by file size: growth means that it was written to, an equal size
    // that it was silent. The size is taken again after each step that is meant to write.
    size_t size = readFile(path).size();

    // Failing in the checks: the sink stays and still writes, but hears nothing of the failed
    // request itself (the steps after the failing one are skipped).
    EXPECT_EQ(setLogging("").code, 100);
    EXPECT_EQ(setLogging("<SetLogging").code, 100);
    EXPECT_EQ(readFile(path).size(), size);
    picture(16, "trace me", 200, 200, "default");
    EXPECT_GT(readFile(path).size(), size);
    size = readFile(path).size();

    // Failing after the checks: logging is off.
    EXPECT_EQ(setLogging(typeRequest(7, 0)).code, 2);
    picture(16, "silent", 200, 200, "default");
    EXPECT_EQ(readFile(path).size(), size);
}

TEST_F(Stribbon, SetLoggingToTheSystemLog)
{
    const LogAnswer answer = setLogging(typeRequest(1, 0));
    EXPECT_TRUE(answer.returned);
    EXPECT_EQ(answer.code, 0);
    const std::vector<androidlog::Record> records = recordsOf("Stribbon");
    ASSERT_FALSE(records.empty());
    // The record has the INFO priority although the line in it is marked [D].
    EXPECT_EQ(records[0].priority, 4);
    EXPECT_TRUE(isTraceLine(records[0].text.substr(0, records[0].text.size() - 1), "SetLogging: Log opened"))
        << records[0].text;
    EXPECT_EQ(records[0].text.back(), '\n');
    EXPECT_EQ(javaString(kLogger, "calls"), kTwin ? "setTag:Stribbon" : "");
}

TEST_F(Stribbon, SetLoggingToUdp)
{
    // The system picks a free port, and the request then names it, so no fixed port can clash with
    // another process.
    unsigned short port = 0;
    const int receiver = loopbackSocket(SOCK_DGRAM, &port);
    ASSERT_GE(receiver, 0);
    const LogAnswer answer = setLogging(typeRequest(2, port));
    if (kTwin) {
        EXPECT_TRUE(answer.returned);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(javaString(kUdp, "lastOptions"),
                  "timeout=5000;address=BROADCAST;port=" + std::to_string(port) + ";flags=2;");
        // Asking for one byte is enough: a single receive takes a whole datagram, and the loop
        // ends after it.
        const std::string datagram = receiveWithin(receiver, 1, 10000);
        ASSERT_FALSE(datagram.empty());
        EXPECT_EQ(datagram.back(), '\n');
        EXPECT_TRUE(isTraceLine(datagram.substr(0, datagram.size() - 1), "SetLogging: Log opened")) << datagram;
    } else {
        // Unconnected bridge: the UDP device cannot open.
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.code, 2);
        EXPECT_TRUE(endsWith(answer.text, "[2]Failed to open log endpoint")) << answer.text;
        EXPECT_EQ(javaInt(kUdp, "openCalls"), 0);
    }
    close(receiver);
}

TEST_F(Stribbon, Fonts)
{
    CallResult sans = object->call("FindFont", {Value::fromText("Sans")});
    CallResult bttf = object->call("FindFont", {Value::fromText("bttf")});
    EXPECT_EQ(sans.result.type, TV_BOOL);
    // Holds in both builds, so it stands before the deliverable's early return.
    EXPECT_EQ(bttf.result.boolean, false);
    if (!kTwin) {
        // No /system/fonts on this machine.
        EXPECT_FALSE(sans.result.boolean);
        return;
    }
    EXPECT_TRUE(sans.result.boolean);
    EXPECT_TRUE(object->call("FindFont", {Value::fromText("a.ttf")}).result.boolean);
    // FreeType draws the text line in Sans: another picture than the built-in bitmap font's,
    // and both still read.
    const std::string builtIn = picture(1, "4006381333931", 400, 200, "default");
    const std::string freeType = picture(1, "4006381333931", 400, 200, "Sans");
    EXPECT_NE(builtIn, freeType);
    // The check digit: 4+0+3+1+3+9 = 20 for the odd places and 3 * (0+6+8+3+3+3) = 69 for the even
    // ones make 89, and 1 more reaches 90.
    for (const std::string* png : {&builtIn, &freeType})
        EXPECT_EQ(zxingTexts(save(*png, "ean.png"), "EAN-13"),
                  std::vector<std::string>{"4006381333931"}); // ZXingReader; check digit 1 by hand
}
