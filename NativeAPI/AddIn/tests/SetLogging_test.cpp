// SetLogging: the file, system-log and UDP sinks and the trace lines they write.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "AddInNative.h"
#include "AddInTestUtil.h"
#include "BarcodeTraceSinks.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;

namespace {

// Drives the add-in's SetLogging method with XML requests and checks both its answer and what the
// chosen sink receives. A successful request installs a sink and traces "SetLogging: Log opened";
// later property writes and barcode calls on the same object add further lines, which the tests
// read back from a file, a record hook or a loopback socket. Small parsers check the shape of
// headers and trace lines, since times and thread numbers differ from run to run. File tests use
// the host wrapper, while the system-log and UDP tests use an object from this process's own code,
// whose sinks they can redirect.
struct LogAnswer {
    Status status = Status::Failed;
    std::string returned;
    int64_t code = -1;
    std::string text;
};

// SetLogging fills parameter 2 with a code and parameter 3 with a text. The return value is kept
// in its printed form, such as "bool:true", so one comparison covers both type and value.
LogAnswer setLogging(AddInObject& object, const std::string& request)
{
    LogAnswer answer;
    CallResult call = object.call("SetLogging", {Value::fromText(request), Value::empty(), Value::empty()});
    answer.status = call.status;
    answer.returned = call.result.toString();
    if (call.params.size() == 3) {
        // A parameter of another type gives -1, which matches none of the codes expected here (0,
        // 2 and 100).
        answer.code = call.params[1].type == TV_I4 ? call.params[1].integer : -1;
        answer.text = call.params[2].text;
    }
    return answer;
}

// Without cleanUp the AutoCleanUpLog element is left out altogether, which makes the sink append
// to an existing file. The path goes in unescaped, so it must not contain markup characters.
std::string fileRequest(const std::string& path, const std::string& cleanUp = std::string())
{
    std::string r = "<SetLogging><Parameters><LogType>0</LogType><LogFilePath>" + path + "</LogFilePath>";
    if (!cleanUp.empty())
        r += "<AutoCleanUpLog>" + cleanUp + "</AutoCleanUpLog>";
    return r + "</Parameters></SetLogging>";
}

// Splits at line feeds, without an extra empty entry for a text that ends in one. An unfinished
// last line is kept and marked, so a torn write cannot pass for a whole line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start) + "<no line feed>");
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Source: the trace line format: type tag "[D]", "{0x<thread>}", "(YYYY-mm-dd::HH:MM:SS)",
// "Stribbon_0x<setting thread>", ": ", the text. Answers the text, or false.
bool traceText(const std::string& line, std::string* text)
{
    // The position shared by the three helpers below. Each moves it only over characters it has
    // matched, so it never passes the end of the line and compare cannot throw.
    std::size_t at = 0;
    auto literal = [&](const std::string& part) {
        if (line.compare(at, part.size(), part) != 0)
            return false;
        at += part.size();
        return true;
    };
    // Accepts "0x" and at least one digit, in lower case only: 0x7f passes, 0x7F stops at the F
    // and the next literal then fails.
    auto hex = [&]() {
        if (!literal("0x"))
            return false;
        std::size_t start = at;
        while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
               !std::isupper(static_cast<unsigned char>(line[at])))
            ++at;
        return at > start;
    };
    // Takes exactly n digits. On a failure the position may have moved part of the way, which does
    // no harm because the whole match is given up.
    auto digits = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++at)
            if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at])))
                return false;
        return true;
    };
    // The parts are tried from left to right and the chain stops at the first mismatch, so their
    // order here is the order in the line. The output text is written only after all of them have
    // matched.
    if (!literal("[D]{") || !hex() || !literal("}(") || !digits(4) || !literal("-") || !digits(2) || !literal("-") ||
        !digits(2) || !literal("::") || !digits(2) || !literal(":") || !digits(2) || !literal(":") || !digits(2) ||
        !literal(")Stribbon_") || !hex() || !literal(": "))
        return false;
    *text = line.substr(at);
    return true;
}

// Compares the whole text after the prefix, so a missing semicolon or anything extra at the end
// fails.
bool isTraceLine(const std::string& line, const std::string& text)
{
    std::string found;
    return traceText(line, &found) && found == text;
}

bool hasTraceLine(const std::vector<std::string>& all, const std::string& text)
{
    for (const std::string& line : all)
        if (isTraceLine(line, text))
            return true;
    return false;
}

// Checks the shape, not the value: the time must be 20 characters long, 10 for the date, 2 colons
// and 8 for the clock.
bool isLogHeader(const std::string& line)
{
    // "log opened " and the local time, "YYYY-mm-dd::HH:MM:SS".
    const std::string head = "log opened ";
    if (line.compare(0, head.size(), head) != 0 || line.size() != head.size() + 20)
        return false;
    const std::string time = line.substr(head.size());
    for (std::size_t i = 0; i < time.size(); ++i) {
        // A 0 in the pattern stands for any digit, and any other character must match itself. The
        // length check above keeps the index inside the pattern.
        const char expected = "0000-00-00::00:00:00"[i];
        if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(time[i])) : time[i] != expected)
            return false;
    }
    return true;
}

// A looser search, for lines of which only a part is known. It does not check the prefix.
bool hasLineContaining(const std::vector<std::string>& all, const std::string& text)
{
    for (const std::string& line : all)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The object of the add-in's own code, for the sinks whose destination this process sets.
struct LocalObject : addintest::LocalObject {

    // Does the work of the free function of the same name by calling the component directly, where
    // SetLogging is method number 4. The variants are zeroed first, so a parameter that the call
    // leaves alone reads as empty.
    LogAnswer setLogging(const std::string& request)
    {
        LogAnswer answer;
        tVariant result;
        tVariant params[3];
        std::memset(&result, 0, sizeof result);
        std::memset(params, 0, sizeof params);
        toVariant(Value::fromText(request), &params[0], memory);
        answer.status = object->CallAsFunc(4, &result, params, 3) ? Status::Ok : Status::Failed;
        answer.returned = fromVariant(result, &memory).toString();
        answer.code = params[1].type == TV_I4 ? params[1].value.i32 : -1;
        answer.text = fromVariant(params[2], &memory).text;
        // Releases the request as well as the outputs. This has to come after the answer is
        // filled, because its texts are read from these variants.
        for (tVariant& p : params)
            releaseVariant(&p, memory);
        return answer;
    }

    // Writes a text property by number. Whether the write was accepted is not reported here; the
    // callers see its effect in the trace.
    void setText(long num, const std::string& text)
    {
        tVariant value;
        std::memset(&value, 0, sizeof value);
        toVariant(Value::fromText(text), &value, memory);
        object->SetPropVal(num, &value);
        releaseVariant(&value, memory);
    }
};

} // namespace

TEST(SetLogging, FileSinkWritesTheHeaderAndTheFirstTrace)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string path = testsupport::tempDir() + "/stribbon.log";
    // Gives the clean-up something to remove: if the file were not emptied, the count of two lines
    // below would be wrong.
    std::ofstream(path) << "old line\n";

    LogAnswer answer = setLogging(*object, fileRequest(path, "TRUE"));
    // Source: success is "[0]", code 0, return value true.
    EXPECT_EQ(answer.status, Status::Ok);
    EXPECT_EQ(answer.returned, "bool:true");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.text, "[0]");
    std::vector<std::string> log = lines(testsupport::readFile(path));
    // Exactly the header and the opening trace; the old line must be gone. Both are indexed next,
    // so a wrong count stops the test.
    ASSERT_EQ(log.size(), 2u) << testsupport::readFile(path);
    // Source: the file is emptied and starts with "log opened " and the local time.
    EXPECT_TRUE(isLogHeader(log[0])) << log[0];
    EXPECT_TRUE(isTraceLine(log[1], "SetLogging: Log opened")) << log[1];

    // Traces of the object follow: the property setter, the pipeline and the warm-up.
    ASSERT_EQ(object->setProp("CodeType", Value::fromInt(1)), Status::Ok);
    ASSERT_EQ(object->setProp("CodeValue", Value::fromText("4006381333931")), Status::Ok);
    ASSERT_EQ(object->setProp("Width", Value::fromInt(300)), Status::Ok);
    // Two calls are needed, because the font is cached by the first and found in the cache only by
    // the second.
    ASSERT_EQ(object->call("GetBarcode", {}).status, Status::Ok);
    ASSERT_EQ(object->call("GetBarcode", {}).status, Status::Ok);
    log = lines(testsupport::readFile(path));
    EXPECT_TRUE(hasTraceLine(log, "prop set: Width:300;"));
    EXPECT_TRUE(hasTraceLine(log, "BarcodeGenerator::preGenerateBarcode"));
    // Source: the first warm-up caches, the second finds the font cached.
    EXPECT_TRUE(hasTraceLine(log, "Cache font: fontName = default; fontSize = 12;"));
    EXPECT_TRUE(hasTraceLine(log, "Font already cached: fontName = default; fontSize = 12;"));
    EXPECT_TRUE(hasLineContaining(log, "normilized settings:"));
    EXPECT_TRUE(hasLineContaining(log, " display text = 4006381333931"));

    // Appending (AutoCleanUpLog absent) keeps what is there.
    const std::size_t before = log.size();
    answer = setLogging(*object, fileRequest(path));
    EXPECT_EQ(answer.code, 0);
    log = lines(testsupport::readFile(path));
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[0].compare(0, 11, "log opened "), 0);
    EXPECT_EQ(log[before].compare(0, 11, "log opened "), 0);
    EXPECT_TRUE(isTraceLine(log[before + 1], "SetLogging: Log opened"));
}

TEST(SetLogging, TraceTextStopsAtNul)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string path = testsupport::tempDir() + "/nul.log";
    ASSERT_EQ(setLogging(*object, fileRequest(path, "true")).code, 0);
    // The length 5 is passed explicitly; without it the string would end at the NUL and the case
    // would test nothing.
    ASSERT_EQ(object->setProp("CodeValue", Value::fromText(std::string("ab\0cd", 5))), Status::Ok);
    std::vector<std::string> log = lines(testsupport::readFile(path));
    // The header, the opening trace and the property trace. The expected text of the last has no
    // closing semicolon, unlike other property traces, because everything after the NUL is cut
    // off.
    ASSERT_EQ(log.size(), 3u);
    // Source: the line stops at the NUL and still ends with a line feed.
    EXPECT_TRUE(isTraceLine(log[2], "prop set: CodeValue:ab")) << log[2];
}

// Each refusal returns false through a call that itself succeeds. Code 100 stands for a request
// that cannot be read, code 2 for a readable one whose sink cannot be set up.
TEST(SetLogging, RefusalsAndTheirTexts)
{
    struct RefusalCase {
        std::string request;
        int64_t code;
        const char* text;
        const char* source;
    };
    // The texts are compared whole: a source position, the code in square brackets, then the
    // message. Bad ports and an unknown sink type share one text. Empty Parameters are treated as
    // a request for a file sink, which is then refused for its missing path.
    const RefusalCase cases[] = {
        {"", 100, "NativeAPI/AddIn/AddInNative:1081[100]No input data.", "empty request"},
        {"<SetLogging><Parameters>", 100, "NativeAPI/AddIn/AddInNative:1085[100]Fail to read xml. Maybe bad format.",
         "not well formed"},
        {"<SetLogging/>", 100, "NativeAPI/AddIn/AddInNative:1089[100]Tag SetLogging/Parameters not found.",
         "no Parameters"},
        {"<SetLogging><Parameters/></SetLogging>", 2,
         "NativeAPI/AddIn/AddInNative:1118[2]Path to log file not specified",
         "empty Parameters: file sink without path (the worked example of the error text)"},
        {"<SetLogging><Parameters><LogType>2</LogType><LogIPPort>0</LogIPPort></Parameters></SetLogging>", 2,
         "NativeAPI/AddIn/AddInNative:1281[2]Failed to open log endpoint", "UDP port 0"},
        {"<SetLogging><Parameters><LogType>2</LogType><LogIPPort>-5</LogIPPort></Parameters></SetLogging>", 2,
         "NativeAPI/AddIn/AddInNative:1281[2]Failed to open log endpoint", "UDP port -5"},
        {"<SetLogging><Parameters><LogType>2</LogType></Parameters></SetLogging>", 2,
         "NativeAPI/AddIn/AddInNative:1281[2]Failed to open log endpoint", "UDP port absent"},
        {"<SetLogging><Parameters><LogType>3</LogType></Parameters></SetLogging>", 2,
         "NativeAPI/AddIn/AddInNative:1281[2]Failed to open log endpoint", "no such sink"},
    };
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.source);
        LogAnswer answer = setLogging(*object, c.request);
        EXPECT_EQ(answer.status, Status::Ok);
        EXPECT_EQ(answer.returned, "bool:false");
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
}

// Separates two kinds of failure: a request that cannot be read leaves the current sink working,
// while a readable one with an unknown type removes it.
TEST(SetLogging, FailedRequestsKeepTheSinkAndOthersStopIt)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string path = testsupport::tempDir() + "/keep.log";
    ASSERT_EQ(setLogging(*object, fileRequest(path, "1")).code, 0);

    // Rejected requests leave the sink, which still receives "SetLogging: Log opened".
    EXPECT_EQ(setLogging(*object, "not xml <").code, 100);
    EXPECT_EQ(setLogging(*object, "<SetLogging/>").code, 100);
    std::vector<std::string> log = lines(testsupport::readFile(path));
    // Two lines come from the first request, and each of the two rejected ones adds an opening
    // trace. Neither adds a header, as the file was not opened again.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(isTraceLine(log[2], "SetLogging: Log opened"));
    EXPECT_TRUE(isTraceLine(log[3], "SetLogging: Log opened"));

    // A type that names no sink turns logging off.
    EXPECT_EQ(setLogging(*object, "<SetLogging><Parameters><LogType>3</LogType></Parameters></SetLogging>").code, 2);
    // This write would be traced if the sink were still there. The count staying at 4 also shows
    // that the request before it left no line in the file.
    ASSERT_EQ(object->setProp("Width", Value::fromInt(10)), Status::Ok);
    EXPECT_EQ(lines(testsupport::readFile(path)).size(), 4u);
}

TEST(SetLogging, UnreachableFileIsStillSuccess)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    // The folders do not exist, so the file cannot be created.
    const std::string path = testsupport::tempDir() + "/no/such/folder/x.log";
    LogAnswer answer = setLogging(*object, fileRequest(path, "true"));
    // Source: a sink is installed, so the answer is success; no line is ever written.
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.text, "[0]");
    // Tracing to a sink without an open file must not make the property write fail.
    ASSERT_EQ(object->setProp("Width", Value::fromInt(10)), Status::Ok);
    EXPECT_TRUE(testsupport::readFile(path).empty());
}

TEST(SetLogging, SystemLogSinkThroughItsWriter)
{
    struct Record {
        std::string tag;
        int type;
        std::string line;
    };
    // The writer below holds a reference to this list, so the list has to outlive the writer's
    // use. That is why the empty writer is put back before the test ends.
    std::vector<Record> records;
    setSysLogRecordWriter([&](const std::string& tag, int type, const std::string& line) {
        records.push_back({tag, type, line});
    });
    {
        LocalObject local;
        ASSERT_NE(local.object, nullptr);
        LogAnswer answer =
            local.setLogging("<SetLogging><Parameters><LogType>1</LogType></Parameters></SetLogging>");
        EXPECT_EQ(answer.returned, "bool:true");
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.text, "[0]");
        // A percent sign reaches the record unchanged (the text is data, never a format).
        local.setText(9, "50%d %s%%");
    }
    // The local object has gone out of scope by now, so its traces are complete and the hook can
    // be taken out.
    setSysLogRecordWriter(SysLogRecordWriter());
    // One record for opening the log and one for the property write, in that order.
    ASSERT_EQ(records.size(), 2u);
    // Source: ident "Stribbon", debug messages (type 0), the line with its line feed.
    EXPECT_EQ(records[0].tag, "Stribbon");
    EXPECT_EQ(records[0].type, 0);
    // Taking back() of an empty string is undefined, so the line must have content first.
    ASSERT_FALSE(records[0].line.empty());
    EXPECT_EQ(records[0].line.back(), '\n');
    // The record includes its line feed, which is cut off because the trace check expects a bare
    // line.
    EXPECT_TRUE(isTraceLine(records[0].line.substr(0, records[0].line.size() - 1), "SetLogging: Log opened"));
    EXPECT_TRUE(isTraceLine(records[1].line.substr(0, records[1].line.size() - 1),
                            "prop set: CodeValue:50%d %s%%;"))
        << records[1].line;
}

TEST(SetLogging, UdpSinkOnLoopback)
{
    // A receiver on the loopback address; the sink is pointed at it, never at the network.
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports. A fixed number
    // could clash with another process.
    address.sin_port = 0;
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    // A lost datagram then fails the test after five seconds instead of blocking it for good.
    timeval timeout{5, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Takes one datagram per call and returns an empty string on a timeout or an error. The buffer
    // is larger than any UDP payload over IPv4, so nothing is cut off.
    auto receive = [&]() {
        char buffer[65536];
        ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };

    // Kept so that the process-wide destination can be put back at the end.
    const PString broadcast = udpLogDestination();
    // Source: the UDP sink sends to the broadcast address unless told otherwise.
    EXPECT_EQ(broadcast.toStdString(), "255.255.255.255");
    setUdpLogDestination(PString("127.0.0.1"));
    {
        LocalObject local;
        ASSERT_NE(local.object, nullptr);
        // Source: the port is the low 16 bits of LogIPPort (65536 + port gives port).
        LogAnswer answer = local.setLogging("<SetLogging><Parameters><LogType>2</LogType><LogIPPort>" +
                                            std::to_string(65536 + port) + "</LogIPPort></Parameters></SetLogging>");
        // The request carried 65536 + port. With port 40000 that is 105536, whose low 16 bits are
        // 40000 again, so the datagrams still reach the receiver.
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.text, "[0]");
        std::string datagram = receive();
        // Ends the test on a timeout, as back() below needs at least one character.
        ASSERT_FALSE(datagram.empty());
        // Source: one datagram per trace, "[D]{" first, a line feed last.
        EXPECT_EQ(datagram.compare(0, 4, "[D]{"), 0);
        EXPECT_EQ(datagram.back(), '\n');
        EXPECT_TRUE(isTraceLine(datagram.substr(0, datagram.size() - 1), "SetLogging: Log opened")) << datagram;
        local.setText(9, "udp value");
        datagram = receive();
        EXPECT_TRUE(isTraceLine(datagram.substr(0, datagram.size() - 1), "prop set: CodeValue:udp value;"))
            << datagram;
    }
    setUdpLogDestination(broadcast);
    close(receiver);
}

// Two threads on one object: one keeps writing a property (each write is traced), the other
// keeps switching the file sink between two files. The sink swap must not pull the handler
// away from a trace in flight (run this under ThreadSanitizer as well).
TEST(SetLogging, SwappingTheSinkWhileAnotherThreadTraces)
{
    std::unique_ptr<AddInObject> object = connect();
    ASSERT_TRUE(object);
    const std::string dir = testsupport::tempDir();
    const std::string paths[2] = {dir + "/swap-a.log", dir + "/swap-b.log"};
    // Both files are emptied once here; the swaps later append. This also means that a sink is in
    // place before the writer starts, and these two requests account for the extra 2 in the counts
    // below.
    ASSERT_EQ(setLogging(*object, fileRequest(paths[1], "true")).code, 0);
    ASSERT_EQ(setLogging(*object, fileRequest(paths[0], "true")).code, 0);
    const long width = object->findProp("Width");
    ASSERT_GE(width, 0);

    const int kSwaps = 200;
    // Tells the writer to stop. It is atomic because both threads use it, as is the count of
    // writes.
    std::atomic<bool> swapping{true};
    std::atomic<int> writes{0};
    // The writer calls the component directly: the test host's memory is the other thread's.
    IComponentBase* component = object->component();
    std::thread writer([&] {
        // The upper limit ends the thread even if the flag were never cleared.
        for (int i = 0; swapping && i < 1000000; ++i) {
            tVariant v;
            std::memset(&v, 0, sizeof(v));
            v.type = TV_I4;
            // Cycles through the widths 100 to 999, so successive writes carry different values.
            v.value.i32 = 100 + i % 900;
            if (component->SetPropVal(width, &v))
                ++writes;
        }
    });
    // Start swapping once the writer is running (a bounded wait).
    for (int wait = 0; writes.load() == 0 && wait < 5000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int failures = 0;
    // Failures are counted and checked once after the join. The paths alternate from swap-a.log
    // on, and no clean-up is asked for, so earlier lines survive each reopening.
    for (int i = 0; i < kSwaps; ++i)
        if (setLogging(*object, fileRequest(paths[i % 2])).code != 0)
            ++failures;
    // The flag must be cleared before the join, or the join would wait for the writer's full
    // million rounds. The join in turn comes before the files are read, so no more lines can
    // arrive.
    swapping = false;
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(writes.load(), 0);

    // Every line whole: a header, a sink's opening trace or a property trace.
    int headers = 0;
    int opened = 0;
    int traced = 0;
    for (const std::string& path : paths) {
        for (const std::string& line : lines(testsupport::readFile(path))) {
            std::string text;
            // The kinds are tried in turn, and a line that fits none of them, such as two traces
            // run together at the start or a torn one, is reported with its file.
            if (isLogHeader(line))
                ++headers;
            else if (traceText(line, &text) && text == "SetLogging: Log opened")
                ++opened;
            else if (traceText(line, &text) && text.compare(0, 15, "prop set: Width") == 0)
                ++traced;
            else
                ADD_FAILURE() << path << ": " << line;
        }
    }
    // Source: each SetLogging writes one header and one opening trace (two set-ups before).
    EXPECT_EQ(headers, kSwaps + 2);
    EXPECT_EQ(opened, kSwaps + 2);
    EXPECT_GT(traced, 0);
    // Only an upper bound: not every accepted write is required to have left a line, but no line
    // may appear without a write.
    EXPECT_LE(traced, writes.load());
}

TEST(SetLogging, RequestOfUnpairedSurrogatesIsNotEmpty)
{
    // Characters that do not survive the conversion to UTF-8 still make a request: an
    // unreadable one, not a missing one.
    LocalObject local;
    ASSERT_NE(local.object, nullptr);
    struct Case {
        std::vector<WCHAR_T> units;
        int64_t code;
        const char* text;
        const char* source;
    };
    // The code is 100 in every row, so only the text tells an unreadable request from a missing
    // one.
    const Case cases[] = {
        {{0xD800}, 100, "NativeAPI/AddIn/AddInNative:1085[100]Fail to read xml. Maybe bad format.",
         "one lone high surrogate"},
        {{0xDC00, 0xD800}, 100, "NativeAPI/AddIn/AddInNative:1085[100]Fail to read xml. Maybe bad format.",
         "a reversed pair"},
        {{}, 100, "NativeAPI/AddIn/AddInNative:1081[100]No input data.", "no characters at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<WCHAR_T> units = c.units;
        tVariant result;
        tVariant params[3];
        std::memset(&result, 0, sizeof result);
        std::memset(params, 0, sizeof params);
        params[0] = addintest::rawWideText(units);
        ASSERT_TRUE(local.object->CallAsFunc(4, &result, params, 3));
        EXPECT_EQ(fromVariant(result, &local.memory).toString(), "bool:false");
        EXPECT_EQ(params[1].type, TV_I4);
        EXPECT_EQ(params[1].value.i32, c.code);
        EXPECT_EQ(fromVariant(params[2], &local.memory).text, c.text);
        // Only the text needs releasing: the code is a plain integer, and the request was not
        // allocated from this memory.
        releaseVariant(&params[2], local.memory);
    }
}
