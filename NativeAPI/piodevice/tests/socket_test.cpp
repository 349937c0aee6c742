#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>

#include "PTcpSocket.h"
#include "PTranslation.h"
#include "PUdpSocket.h"

namespace {

using namespace std::chrono_literals;

// A name the resolver rejects by itself: a label over 63 characters sends no query
// anywhere, and ".invalid" is reserved besides.
const std::string kUnresolvable = std::string(70, 'a') + ".invalid";

// Waits up to `limit` for a condition; a bounded poll, not a speed check.
template <class F> bool eventually(F condition, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Loopback TCP listener on a free port.
class Listener {
public:
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { stop(); }
    // The accepted connection, or -1 when none arrives in time.
    int accept(int timeoutMs = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }
    void stop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
    unsigned short port = 0;
};

std::string receiveSome(int fd, int timeoutMs = 5000)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return std::string();
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const int RW = PIODevice::ReadWrite;

// Opens `socket` for reading and writing to `server`, whose peer sends `text` and hangs up;
// answers once the socket has reported the end of the connection once.
testing::AssertionResult peerSendsAndHangsUp(Listener& server, PTcpSocket& socket, std::atomic<int>& reports,
                                             const char* text)
{
    socket.setErrorCallback([&reports](const PError&) { ++reports; });
    if (!socket.open(RW))
        return testing::AssertionFailure() << "open failed";
    const int peer = server.accept();
    if (peer < 0)
        return testing::AssertionFailure() << "no connection";
    const bool sent = sendAll(peer, text);
    ::close(peer);
    if (!sent)
        return testing::AssertionFailure() << "send failed";
    if (!eventually([&] { return reports.load() == 1; }))
        return testing::AssertionFailure() << reports.load() << " reports";
    return testing::AssertionSuccess();
}

} // namespace

TEST(PTcpSocket, UnresolvableHost)
{
    PTcpSocket socket(PString(kUnresolvable), 80);
    EXPECT_FALSE(socket.open(RW));
    PError error = socket.getLastError();
    EXPECT_EQ(error.code(), 200);
    EXPECT_EQ(error.message().toStdString(), "Not resolved");
    EXPECT_EQ(error.line(), 156);
    EXPECT_EQ(error.module().toStdString(), "NativeAPI/piodevice/PTcpSocket_p_d");
    EXPECT_EQ(error.method().toStdString(), "");
    // module, ":", line, "[", code, "]", message
    EXPECT_EQ(error.toString().toStdString(), error.module().toStdString() + ":156[200]Not resolved");
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(socket.write("x", 1), 0u);
}

TEST(PTcpSocket, RefusedConnection)
{
    unsigned short port;
    {
        Listener closed;
        port = closed.port;
    } // nobody listens there any more
    PTcpSocket socket;
    EXPECT_FALSE(socket.connectToHost(PString("127.0.0.1"), port, RW));
    EXPECT_EQ(socket.getLastError().code(), ECONNREFUSED); // the system's error number
    EXPECT_EQ(socket.getLastError().line(), 171);
    EXPECT_FALSE(socket.isOpen());
}

TEST(PTcpSocket, ExchangesDataWithAServer)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    EXPECT_EQ(socket.address().toStdString(), "127.0.0.1");
    EXPECT_EQ(socket.port(), server.port);
    ASSERT_TRUE(socket.open(RW)) << socket.getLastError().toString().toStdString();
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(socket.isOpen());
    EXPECT_TRUE(socket.waitForConnected(0));
    EXPECT_TRUE(socket.open(RW)); // already open: true again

    ASSERT_TRUE(sendAll(peer, "hello"));
    EXPECT_TRUE(socket.waitForReadyRead(1000));
    ASSERT_TRUE(eventually([&] { return socket.availibleBytes() == 5; }));
    char first[2];
    EXPECT_EQ(socket.peek(first, 2), 2u);
    EXPECT_EQ(socket.skip(1), 1u);
    PByteArray rest = socket.readAll();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.constData()), rest.size()), "ello");

    EXPECT_EQ(socket.write("ping", 4), 4u);
    EXPECT_EQ(receiveSome(peer), "ping");
    EXPECT_TRUE(socket.waitForBytesWriten(0));
    EXPECT_EQ(socket.capabilities(), 0);
    ::close(peer);
}

TEST(PTcpSocket, ServerClosingIsReportedOnce)
{
    PLocale::setDefaultLocaleId(PLocale::LocaleID(0));
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    std::mutex lock;
    std::vector<PError> reported;
    socket.setErrorCallback([&](const PError& e) {
        std::lock_guard<std::mutex> guard(lock);
        reported.push_back(e);
    });
    ASSERT_TRUE(socket.open(RW));
    int peer = server.accept();
    ASSERT_GE(peer, 0);

    std::atomic<bool> waitResult{true};
    std::thread reader([&] { waitResult = socket.waitForReadyRead(10000); });
    std::this_thread::sleep_for(20ms);
    ::close(peer);
    server.stop(); // the whole server goes away
    reader.join(); // woken by the close, long before its time-out
    EXPECT_FALSE(waitResult);

    ASSERT_TRUE(eventually([&] { return !socket.isOpen(); }));
    std::this_thread::sleep_for(50ms); // room for a second report, which must not come
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code(), 200);
    EXPECT_EQ(reported[0].line(), 78);
    // the default text of "VK_SID_KEYBOARD_OPEN_STATUS_NOT_READY", trailing space included, then "("
    const std::string message = reported[0].message().toStdString();
    EXPECT_EQ(message.rfind("Не удалось открыть порт (", 0), 0u) << message;
    EXPECT_EQ(socket.getLastError().code(), 200);
    EXPECT_FALSE(socket.waitForReadyRead(100));
    EXPECT_EQ(reported[0].module().toStdString(), "NativeAPI/piodevice/PTcpSocket_p_d");
}

TEST(PTcpSocket, WriteAfterThePeerHasGone)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    ASSERT_TRUE(socket.open(PIODevice::WriteOnly)); // no receive thread
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    ::close(peer);
    // the first sends may still be taken by the system; a later one fails
    bool failed = eventually([&] { return socket.write("data", 4) == 0; });
    ASSERT_TRUE(failed);
    const int code = socket.getLastError().code();
    EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
    EXPECT_FALSE(socket.isOpen());
}

TEST(PTcpSocket, ModeWithoutReadOrWriteIsNoSuccess)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    EXPECT_FALSE(socket.open(0));
    EXPECT_FALSE(socket.isOpen());
    EXPECT_NE(socket.getLastError().code(), 0);
}

TEST(PTcpSocket, FullReadBufferDropsAreReported)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    std::mutex lock;
    std::vector<std::string> warnings;
    socket.setDebugMessageHandler([&](const DebugMessageContext& c, const std::string& t) {
        std::lock_guard<std::mutex> guard(lock);
        if (c.type == 1)
            warnings.push_back(t);
    });
    ASSERT_TRUE(socket.open(RW));
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    const unsigned long capacity = 0x1000000; // 16 MiB read buffer
    std::thread sender([&] { sendAll(peer, std::string(capacity + 100, 'z')); });
    sender.join();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !warnings.empty();
    }, 20000ms));
    EXPECT_EQ(socket.availibleBytes(), capacity);
    // reading everything rewinds the buffer: new data are stored again
    EXPECT_EQ(socket.readAll().size(), capacity);
    ASSERT_TRUE(sendAll(peer, "tail"));
    ASSERT_TRUE(eventually([&] { return socket.availibleBytes() == 4; }));
    EXPECT_EQ(socket.read(4UL).size(), 4u);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_NE(warnings[0].find("dropped"), std::string::npos);
    }
    ::close(peer);
}

namespace {

// Loopback UDP receiver on a free port.
class Receiver {
public:
    Receiver()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Receiver() { ::close(fd); }
    // One datagram's size, or -1 when none arrives in time.
    long next(int timeoutMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return -1;
        char buffer[65536];
        return ::recv(fd, buffer, sizeof buffer, 0);
    }
    int fd;
    unsigned short port = 0;
};

} // namespace

TEST(PUdpSocket, BroadcastDatagramsArriveWhole)
{
    Receiver receiver;
    PUdpSocket socket(PString("127.0.0.1")); // the destination, pointed at loopback
    EXPECT_EQ(socket.port(), 5000);          // default port
    ASSERT_TRUE(socket.broadcast(receiver.port, PIODevice::WriteOnly))
        << socket.getLastError().toString().toStdString();
    EXPECT_TRUE(socket.isOpen());
    EXPECT_EQ(socket.address().toStdString(), "BROADCAST");
    EXPECT_EQ(socket.openFlags() & PIODevice::ReadOnly, 0);
    for (unsigned long size : {10UL, 1UL, 1400UL}) {
        SCOPED_TRACE(size);
        std::string data(size, 'd');
        EXPECT_EQ(socket.write(data.data(), size), size);
        EXPECT_EQ(receiver.next(), static_cast<long>(size)); // one datagram of exactly that size
    }
    EXPECT_TRUE(socket.waitForBytesWriten(0));
    EXPECT_FALSE(socket.open(PIODevice::WriteOnly)); // already open: false for UDP
    socket.close();
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(socket.write("x", 1), 0u);
}

TEST(PUdpSocket, BroadcastWithReadBitOpensForWriting)
{
    Receiver receiver;
    PUdpSocket socket(PString("127.0.0.1"));
    ASSERT_TRUE(socket.broadcast(receiver.port, PIODevice::ReadOnly));
    EXPECT_EQ(socket.write("abc", 3), 3u);
    EXPECT_EQ(receiver.next(), 3);
}

TEST(PUdpSocket, SpecialAddressInAnyCase)
{
    Receiver receiver;
    for (const char* name : {"broadcast", "BroadCast", "BROADCAST"}) {
        SCOPED_TRACE(name);
        PUdpSocket socket(PString("127.0.0.1"));
        ASSERT_TRUE(socket.bindTo(PString(name), receiver.port, PIODevice::WriteOnly));
        EXPECT_EQ(socket.write("x", 1), 1u);
        EXPECT_EQ(receiver.next(), 1);
    }
}

TEST(PUdpSocket, OtherAddressesOpenNothingAndSaySo)
{
    PUdpSocket socket(PString("127.0.0.1"));
    EXPECT_FALSE(socket.bindTo(PString("127.0.0.1"), 5000, PIODevice::WriteOnly));
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(socket.getLastError().code(), 200);
    EXPECT_EQ(socket.write("x", 1), 0u);
}

TEST(PUdpSocket, ReadOnlyBroadcastIsRefused)
{
    struct Case {
        int locale;
        const char* message;
    } cases[] = {
        {0, "Broadcast enabled only in write mode"},
        {1, "Вещание возможно только в режиме записи"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        PLocale::setDefaultLocaleId(PLocale::LocaleID(c.locale));
        PUdpSocket socket(PString("127.0.0.1"));
        EXPECT_FALSE(socket.bindTo(PString("BROADCAST"), 5000, PIODevice::ReadOnly));
        PError error = socket.getLastError();
        EXPECT_EQ(error.code(), 200);
        EXPECT_EQ(error.message().toStdString(), c.message);
        EXPECT_EQ(error.line(), 76);
        EXPECT_EQ(error.module().toStdString(), "NativeAPI/piodevice/PUdpSocket_p_d");
        EXPECT_FALSE(socket.isOpen());
    }
    PLocale::setDefaultLocaleId(PLocale::LocaleID(0));
}

TEST(PUdpSocket, BadDestinationFailsTheOpen)
{
    PUdpSocket socket(PString("not an address"));
    EXPECT_FALSE(socket.broadcast(5000, PIODevice::WriteOnly));
    EXPECT_EQ(socket.getLastError().code(), 2);
    EXPECT_EQ(socket.getLastError().line(), 116);
    EXPECT_FALSE(socket.isOpen());
}

// A peer that answers and hangs up at once: the answer is still read after the report.
TEST(PTcpSocket, DataBeforeTheEndStayReadable)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    std::atomic<int> reports{0};
    ASSERT_TRUE(peerSendsAndHangsUp(server, socket, reports, "bye"));
    EXPECT_FALSE(socket.isOpen());
    EXPECT_TRUE(socket.waitForReadyRead(1000));
    PByteArray got = socket.readAll();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.constData()), got.size()), "bye");
    EXPECT_FALSE(socket.waitForReadyRead(1000)); // read empty: nothing more can come
    EXPECT_EQ(socket.availibleBytes(), 0u);
}

// open() again after a receive error, without close(): the old receive thread is stopped and
// joined first, so that reopening and deleting the socket neither crash nor hang.
TEST(PTcpSocket, ReopenAfterAReceiveErrorWithoutClose)
{
    Listener server;
    std::atomic<bool> stop{false};
    std::thread hangUp([&] {  // accepts and hangs up at once: every connection ends in an error
        while (!stop) {
            int peer = server.accept(50);
            if (peer >= 0)
                ::close(peer);
        }
    });

    std::atomic<bool> finished{false};
    std::atomic<int> cycles{0};
    std::string failure;
    std::thread client([&] {
        std::unique_ptr<PTcpSocket> socket(new PTcpSocket(PString("127.0.0.1"), server.port));
        for (int cycle = 0; cycle < 100 && failure.empty(); ++cycle) {
            if (!socket->open(RW))
                failure = "open failed: " + socket->getLastError().toString().toStdString();
            else if (!eventually([&] { return socket->getLastError().code() != 0; }))
                failure = "the hang-up was not reported";
            else if (socket->getLastError().code() != 200 || socket->isOpen())
                failure = "unexpected state " + socket->getLastError().toString().toStdString();
            else
                ++cycles;
        }
        socket.reset();
        finished = true;
    });

    // Bounded: a socket stuck in its destructor fails the test instead of hanging the run.
    const bool done = eventually([&] { return finished.load(); }, 60000ms);
    if (!done) {
        ADD_FAILURE() << "socket stuck after " << cycles.load() << " cycles";
        std::_Exit(1);
    }
    client.join();
    stop = true;
    hangUp.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(cycles.load(), 100);
}

// Opening again for writing only after a receive error: the bytes of the old connection
// are gone, as after the report itself; only a read bit brings a read buffer back.
TEST(PTcpSocket, WriteOnlyReopenAfterAReceiveErrorOffersNoOldData)
{
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    std::atomic<int> reports{0};
    ASSERT_TRUE(peerSendsAndHangsUp(server, socket, reports, "old"));
    ASSERT_EQ(socket.availibleBytes(), 3u); // still readable until reopened

    ASSERT_TRUE(socket.open(PIODevice::WriteOnly));
    int second = server.accept();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(socket.isOpen());
    EXPECT_EQ(socket.availibleBytes(), 0u);
    char got[8];
    EXPECT_EQ(socket.read(got, sizeof got), 0u);
    EXPECT_EQ(socket.peek(got, sizeof got), 0u);
    EXPECT_FALSE(socket.waitForReadyRead(0));
    EXPECT_EQ(socket.write("new", 3), 3u);
    EXPECT_EQ(receiveSome(second), "new");
    ::close(second);
}

// The report comes first, while the socket still answers open and has no error; the
// message is the localised text, "(", the number, ")" and the system's text.
TEST(PTcpSocket, ReceiveErrorReportComesBeforeTheStateChanges)
{
    PLocale::setDefaultLocaleId(PLocale::LocaleID(0));
    Listener server;
    PTcpSocket socket(PString("127.0.0.1"), server.port);
    std::atomic<int> reports{0};
    bool openDuringReport = false;
    int codeDuringReport = -1;
    std::string message;
    socket.setErrorCallback([&](const PError& e) {
        openDuringReport = socket.isOpen();
        codeDuringReport = socket.getLastError().code();
        message = e.message().toStdString();
        ++reports;
    });
    ASSERT_TRUE(socket.open(RW));
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    ::close(peer);
    ASSERT_TRUE(eventually([&] { return reports.load() == 1; }));
    EXPECT_TRUE(openDuringReport);
    EXPECT_EQ(codeDuringReport, 0);
    const boost::system::error_code eof = boost::asio::error::eof;
    EXPECT_EQ(message, "Не удалось открыть порт (" + std::to_string(eof.value()) + ")" + eof.message());
    EXPECT_FALSE(socket.isOpen());
}
