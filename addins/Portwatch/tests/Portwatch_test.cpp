// The serial scanner "Scanlatch" on a pty pair made by socat, checked with stty and flock.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/file.h>
#include <unistd.h>

#include "Background.h"
#include "Scanlatch.h"
#include "SmallTestHost.h"
#include "testsupport.h"

using namespace smalltest;
namespace fs = std::filesystem;

namespace {

const char kLibrary[] = PORTWATCH_PATH;

// A pty pair: the scanner's end `port`, the test writes into `peer`.
struct PtyPair {
    std::string dir = testsupport::tempDir();
    std::string port = dir + "/port";
    std::string peer = dir + "/peer";
    std::unique_ptr<Background> socat;

    PtyPair()
    {
        socat.reset(new Background({"socat", "pty,raw,echo=0,link=" + port, "pty,raw,echo=0,link=" + peer}));
        waitUntil([&] { return fs::exists(port) && fs::exists(peer); });
    }
    bool ready() const { return socat->started() && fs::exists(port) && fs::exists(peer); }
    void send(const std::string& bytes) const
    {
        const int fd = ::open(peer.c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // The pty device behind the link.
    std::string device() const { return fs::canonical(port).string(); }
};

// Descriptors of this process open on `device`, from /proc/self/fd.
int openCount(const std::string& device)
{
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == device)
            ++n;
    }
    return n;
}

// Whether another open file could take the port's exclusive lock now.
bool lockFree(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool haveSocat()
{
    return testsupport::haveTool("socat") && testsupport::haveTool("timeout");
}

std::vector<std::string> codes(const std::vector<Event>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.data);
    return out;
}

} // namespace

TEST(PortwatchLibrary, ExportsExactlyTheThreeEntryPoints)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    // Source: the three entry points of a small add-in; no SetPlatformCapabilities. The
    // earlier build has the same ones.
    for (const char* library : {kLibrary, PORTWATCH_EARLIER_PATH}) {
        SCOPED_TRACE(library);
        const testsupport::RunResult r = testsupport::run({"nm", "-D", "--defined-only", library});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(testsupport::nmNames(r.out),
                  (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
    }
}

TEST(Scanlatch, PropertyTable)
{
    Library library(kLibrary);
    ASSERT_TRUE(library.complete()) << dlerror();
    Object o(library);
    EXPECT_EQ(o->GetNProps(), 9);
    // Source: the property table: index, both names, default.
    const struct {
        long index;
        const char* english;
        const char* russian;
        const char* value;
    } table[] = {
        {1, "DataBits", "БитДанных", "int:8"},
        {2, "EventDescription", "ОписаниеСобытия", "str:Barcode"},
        {3, "EventName", "ИмяСобытия", "str:Scanlatch"},
        {4, "Parity", "Четность", "int:0"},
        {5, "Port", "Порт", "str:COM1"},
        {6, "Speed", "Скорость", "int:9600"},
        {7, "StopBits", "СтопБит", "int:0"},
        {8, "StopChar", "СтопСимвол", "int:0"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.english);
        EXPECT_EQ(o->FindProp(toUtf16(row.english).c_str()), row.index);
        EXPECT_EQ(o->FindProp(toUtf16(row.russian).c_str()), row.index);
        EXPECT_EQ(o.text(o->GetPropName(row.index, 0)), row.english);
        EXPECT_EQ(o.text(o->GetPropName(row.index, 1)), row.russian);
        EXPECT_TRUE(o->IsPropReadable(row.index));
        EXPECT_TRUE(o->IsPropWritable(row.index));
        EXPECT_EQ(valueText(o.prop(row.english)), row.value);
    }
    EXPECT_EQ(o->FindProp(toUtf16("УстройствоЗанято").c_str()), 0);
    EXPECT_EQ(o->FindProp(toUtf16("claimed").c_str()), -1);
    EXPECT_EQ(o->GetPropName(9, 0), nullptr);
    EXPECT_FALSE(o->IsPropReadable(9));
    EXPECT_FALSE(o->GetPropVal(1, nullptr));
}

TEST(Scanlatch, PropertyWrites)
{
    Library library(kLibrary);
    ASSERT_TRUE(library.complete());
    Object o(library);
    // Source: StopChar keeps the low byte, read back as a signed 8-bit number:
    // 200 = 0xC8 = -56, 255 = -1, 0x141 keeps 0x41 = 65 (hand computation).
    const struct {
        int32_t written;
        int32_t read;
    } stopChars[] = {{13, 13}, {200, -56}, {255, -1}, {0x141, 65}, {-56, -56}};
    for (const auto& row : stopChars) {
        SCOPED_TRACE(row.written);
        EXPECT_TRUE(o.setInt("StopChar", row.written));
        EXPECT_EQ(valueText(o.prop("StopChar")), "int:" + std::to_string(row.read));
    }
    // A string to an integer property is refused and changes nothing.
    EXPECT_FALSE(o.setText("Speed", "19200"));
    EXPECT_EQ(valueText(o.prop("Speed")), "int:9600");
    EXPECT_TRUE(o.setInt("Скорость", 19200));
    EXPECT_EQ(valueText(o.prop("Speed")), "int:19200");
    // An integer to a string property and to Claimed, a boolean to an integer: refused.
    EXPECT_FALSE(o.setInt("Port", 3));
    EXPECT_FALSE(o.setInt("Claimed", 1));
    EXPECT_FALSE(o.setBool("DataBits", true));
    tVariant noText{};
    noText.type = TV_PWSTR;
    EXPECT_FALSE(o->SetPropVal(5, &noText));
    // An empty text is taken.
    EXPECT_TRUE(o.setText("EventName", ""));
    EXPECT_EQ(valueText(o.prop("EventName")), "str:");
    EXPECT_TRUE(o.setText("Порт", "/dev/нет"));
    EXPECT_EQ(valueText(o.prop("Port")), "str:/dev/нет");
    // Without memory the texts cannot be answered.
    o.memory.refuse = true;
    tVariant v{};
    EXPECT_FALSE(o->GetPropVal(5, &v));
}

TEST(Scanlatch, FramingOfReceivedBytes)
{
    struct Recorder : portwatch::IReader {
        std::vector<std::u16string> codes;
        void OnReader(const std::u16string& code) override { codes.push_back(code); }
    };
    // Source: CR and LF each end a code (so CR LF gives an empty second one); bytes from 0x80
    // are the Latin-1 characters of the same number (hand computation).
    const struct {
        std::vector<std::string> reads;
        std::vector<std::u16string> codes;
        const char* comment;
    } table[] = {
        {{"123\r\n"}, {u"123", u""}, "CR LF: the code and an empty one"},
        {{"123\n"}, {u"123"}, "LF alone"},
        {{"123\r"}, {u"123"}, "CR alone"},
        {{"A1\rB2\r"}, {u"A1", u"B2"}, "two codes in one read, in order"},
        {{"12", "3\r"}, {u"123"}, "one code over two reads, once"},
        {{"\xC4\xE9\xFF\r"}, {u"\u00C4\u00E9\u00FF"}, "high bytes"},
        {{"456"}, {}, "no line end yet"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.comment);
        Recorder recorder;
        portwatch::SerialPortReader reader(&recorder);
        for (const auto& r : row.reads)
            reader.OnData(reinterpret_cast<const unsigned char*>(r.data()), r.size());
        EXPECT_EQ(recorder.codes, row.codes);
    }
}

struct ScannerOnPty : ::testing::Test {
    void SetUp() override
    {
        if (!haveSocat())
            GTEST_SKIP() << "socat is missing";
        pty.reset(new PtyPair);
        ASSERT_TRUE(pty->ready());
        library.reset(new Library(kLibrary));
        ASSERT_TRUE(library->complete());
        object.reset(new Object(*library));
        ASSERT_TRUE(object->setText("Port", pty->port));
    }
    void TearDown() override
    {
        object.reset();
        library.reset();
        pty.reset();
    }
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<Library> library;
    std::unique_ptr<Object> object;
};

TEST_F(ScannerOnPty, ClaimSetsTheLine)
{
    Object& o = *object;
    // Source: stty's report of the line. A pty always keeps cs8 and -parenb (the kernel's pty
    // driver forces them), so byte size and parity cannot show here.
    const struct {
        int32_t speed, stopBits, stopChar;
        std::vector<const char*> words;
    } table[] = {
        {19200, 2, 13, {"speed 19200 baud", " cstopb", "eof = ^M", " -icrnl", " -icanon", " -echo", " clocal"}},
        {4800, 0, 4, {"speed 4800 baud", " -cstopb", "eof = ^D", " -icrnl", " -icanon", " -echo"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.speed);
        ASSERT_TRUE(o.setInt("Speed", row.speed));
        ASSERT_TRUE(o.setInt("DataBits", 7));
        ASSERT_TRUE(o.setInt("Parity", 2)); // EVENPARITY
        ASSERT_TRUE(o.setInt("StopBits", row.stopBits));
        ASSERT_TRUE(o.setInt("StopChar", row.stopChar));
        ASSERT_TRUE(o.proc("Claim"));
        EXPECT_EQ(valueText(o.prop("Claimed")), "bool:true");
        const testsupport::RunResult r = testsupport::run({"stty", "-F", pty->port, "-a"}, std::string(), 10);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* word : row.words)
            EXPECT_NE(r.out.find(word), std::string::npos) << word << " in " << r.out;
        EXPECT_TRUE(o.proc("Close"));
        EXPECT_EQ(valueText(o.prop("Claimed")), "bool:false");
    }
}

TEST_F(ScannerOnPty, CodesBecomeExternalEvents)
{
    Object& o = *object;
    ASSERT_TRUE(o.proc("Занять"));
    pty->send("123\r\n");
    std::vector<Event> events = o.host.waitEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // Source: the defaults of EventName and EventDescription; CR LF gives an empty code.
    EXPECT_EQ(events[0].source, "Scanlatch");
    EXPECT_EQ(events[0].message, "Barcode");
    EXPECT_EQ(events[0].data, "123");
    EXPECT_EQ(events[1].data, "");
    {
        std::lock_guard<std::mutex> guard(o.host.lock);
        EXPECT_EQ(o.host.depthSets, (std::vector<long>{100})); // below 100 once, then 100
    }
    o.host.takeEvents();

    ASSERT_TRUE(o.setText("EventName", "Сканер"));
    ASSERT_TRUE(o.setText("EventDescription", "Штрихкод"));
    pty->send("4607\n");
    events = o.host.waitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "Сканер");
    EXPECT_EQ(events[0].message, "Штрихкод");
    EXPECT_EQ(events[0].data, "4607");
    o.host.takeEvents();

    pty->send("A1\rB2\r");
    EXPECT_EQ(codes(o.host.waitEvents(2)), (std::vector<std::string>{"A1", "B2"}));
    o.host.takeEvents();

    // Further apart than the 100 ms read interval: two reads, one code.
    pty->send("98");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    pty->send("76\r");
    EXPECT_EQ(codes(o.host.waitEvents(1)), (std::vector<std::string>{"9876"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(o.host.takeEvents().size(), 1u);
}

TEST_F(ScannerOnPty, BufferDepthLeftAloneWhenDeepEnough)
{
    Object& o = *object;
    o.host.depth = 150;
    ASSERT_TRUE(o.proc("Claim"));
    pty->send("1\r");
    ASSERT_EQ(o.host.waitEvents(1).size(), 1u);
    std::lock_guard<std::mutex> guard(o.host.lock);
    EXPECT_TRUE(o.host.depthSets.empty());
}

TEST_F(ScannerOnPty, ClaimedProbesThePort)
{
    if (!testsupport::haveTool("flock"))
        GTEST_SKIP() << "flock is missing";
    Object& o = *object;
    const std::string device = pty->device();
    {
        Background holder({"flock", pty->port, "sleep", "30"}, 40);
        ASSERT_TRUE(waitUntil([&] { return !lockFree(pty->port); }));
        EXPECT_EQ(valueText(o.prop("Claimed")), "bool:true");
        EXPECT_FALSE(o.proc("Claim")); // busy: the open fails
        EXPECT_EQ(valueText(o.prop("Claimed")), "bool:true");
    }
    // flock's sleep, which holds the lock too, ends a moment after flock.
    ASSERT_TRUE(waitUntil([&] { return lockFree(pty->port); }));
    EXPECT_EQ(valueText(o.prop("Claimed")), "bool:false");
    EXPECT_TRUE(lockFree(pty->port));
    EXPECT_EQ(openCount(device), 0);
}

TEST_F(ScannerOnPty, ClaimTwiceOpensOnceAndCloseFrees)
{
    Object& o = *object;
    const std::string device = pty->device();
    ASSERT_TRUE(o.proc("Claim"));
    EXPECT_TRUE(o.proc("Claim"));
    EXPECT_TRUE(o.setBool("Claimed", true));
    EXPECT_EQ(openCount(device), 1);
    EXPECT_FALSE(lockFree(pty->port));
    EXPECT_TRUE(o.proc("Close"));
    EXPECT_EQ(openCount(device), 0);
    EXPECT_TRUE(lockFree(pty->port));
    EXPECT_TRUE(o.proc("Close")); // closing a closed port answers true

    EXPECT_TRUE(o.setBool("Claimed", true));
    EXPECT_EQ(openCount(device), 1);
    EXPECT_TRUE(o.setBool("Claimed", false));
    EXPECT_EQ(openCount(device), 0);

    ASSERT_TRUE(o.proc("Claim"));
    object.reset(); // destruction closes
    EXPECT_EQ(openCount(device), 0);
    EXPECT_TRUE(lockFree(pty->port));
}

TEST(ScannerHangUp, ReaderNeitherSpinsNorBlocksClose)
{
    if (!haveSocat())
        GTEST_SKIP() << "socat is missing";
    PtyPair pty;
    ASSERT_TRUE(pty.ready());
    Host host;
    Memory memory;
    auto scanner = std::make_unique<portwatch::Scanlatch>();
    scanner->Init(static_cast<IAddInDefBase*>(&host));
    scanner->setMemManager(static_cast<IMemoryManager*>(&memory));
    addinhost::HostString port = toUtf16(pty.port);
    tVariant v{};
    v.type = TV_PWSTR;
    v.value.wstr.ptr = &port[0];
    v.value.wstr.len = static_cast<uint32_t>(port.size());
    ASSERT_TRUE(scanner->SetPropVal(5, &v));
    ASSERT_TRUE(scanner->CallAsProc(0, nullptr, 0));
    pty.send("1\r");
    ASSERT_EQ(host.waitEvents(1).size(), 1u);

    pty.socat->stop();
    const unsigned long before = scanner->portReader().readsStarted();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned long during = scanner->portReader().readsStarted() - before;
    // Source: one retry per failure pause (250 ms) is at most 5 in a second; a spinning
    // reader makes thousands.
    EXPECT_LE(during, 6u);
    auto closed = std::async(std::launch::async, [&] { return scanner->CallAsProc(1, nullptr, 0); });
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(closed.get());
}
