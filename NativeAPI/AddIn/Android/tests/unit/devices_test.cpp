// The Java-backed TCP and UDP devices against loopback peers and the Java stand-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "PEvent.h"
#include "PJNIHelper.h"
#include "PTcpSocket.h"
#include "PUdpSocket.h"
#include "stribbon_jvm.h"

using namespace stribbontest;

namespace {

const char* const kTcpFailed = "Failed to open tcp socket. Check connection.";
const char* const kUdpFailed = "Failed to open udp socket. Check connection.";

// Gives each test a connected bridge. The base set-up runs first and the base tear-down last, so
// the bridge is connected and disconnected while whatever JvmCase prepares is still in place. If
// the connect fails, the ASSERT in SetUp keeps the test body from running, while TearDown still
// runs.
class Devices : public JvmCase {
protected:
    void SetUp() override
    {
        JvmCase::SetUp();
        ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    }
    void TearDown() override
    {
        PJNIHelper::disconnect();
        JvmCase::TearDown();
    }
};

// The handle is the address of the PIODevice part of the object. Taking a const PIODevice*
// parameter makes the compiler convert a PTcpSocket* or PUdpSocket* to that base before the
// integer cast; casting the derived pointer directly could give another number. The step through
// intptr_t keeps the value intact on 32-bit builds, where jlong is wider than a pointer.
jlong handleOf(const PIODevice* device)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(device));
}

// What a Java reader thread hands over, through the stand-in's public helpers.
void javaStoreData(const char* cls, jlong handle, const std::string& bytes)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = env->GetStaticMethodID(c, "storeData", "(J[B)V");
    // The length comes from size() and not from a terminator, so zero bytes inside the data are
    // passed on like any others.
    jbyteArray a = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    env->CallStaticVoidMethod(c, m, handle, a);
    EXPECT_FALSE(env->ExceptionCheck());
    // A pending Java exception makes most further JNI calls illegal, so it is cleared after being
    // recorded as a failure and the rest of the test can go on.
    env->ExceptionClear();
    // Dropping the reference here lets the array be collected early, which matters for the 20 MiB
    // one that StoredBytes passes.
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(c);
}

// Runs the whole path on the calling thread: the device's error callback has returned by the time
// this does. That is why tests using it read seen.errors directly, without waitFor.
void javaStoreError(const char* cls, jlong handle, int code, const char* text)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = env->GetStaticMethodID(c, "storeError", "(JILjava/lang/String;)V");
    jstring s = env->NewStringUTF(text);
    env->CallStaticVoidMethod(c, m, handle, static_cast<jint>(code), s);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(c);
}

// Arms one failure, used up by the next open of that class; the open after it can succeed again. A
// non-empty message reaches the device error as code 2 with that text. An empty one makes the
// device fall back to its own text with code 200.
void failNextOpen(const char* cls, const char* message)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = env->GetStaticMethodID(c, "failNextOpen", "(Ljava/lang/String;)V");
    jstring s = env->NewStringUTF(message);
    env->CallStaticVoidMethod(c, m, s);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(c);
}

// Collects what the callbacks of a device receive, for waits with a time limit.
struct Seen {
    // Guards events and errors. The callbacks may run on a Java thread, so a test that reads
    // either list while the peer is still active takes this lock first.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::map<std::string, std::string>> events;
    std::vector<PError> errors;

    static std::string show(const PVariant& v) { return v.toStdString(); }

    void attach(PIODevice& device)
    {
        // The values are turned into strings inside the callback, so nothing kept in events
        // depends on the PEvent after the callback returns. The callbacks capture the address of
        // this Seen, which therefore has to stay alive while the device can still call them.
        device.setCallback([this](PEvent* event) {
            std::lock_guard<std::mutex> guard(lock);
            std::map<std::string, std::string> values;
            for (const char* name : {"id", "type", "state", "keyboard_input", "input"})
                values[name] = show(event->value(PString(name)));
            events.push_back(values);
            changed.notify_all();
        });
        device.setErrorCallback([this](const PError& error) {
            std::lock_guard<std::mutex> guard(lock);
            errors.push_back(error);
            changed.notify_all();
        });
    }

    // Calls done with lock held, so the predicate reads events and errors directly and must not
    // lock again, as std::mutex is not recursive. The predicate is checked before the first wait,
    // so something that arrived earlier is not missed. After ten seconds without success the
    // result is false.
    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), done);
    }
};

// Polls for at most ten seconds.
bool eventually(const std::function<bool()>& done)
{
    // Meant for state that changes without a notification, such as isOpen() turning false after
    // the error callback. The condition is tested before the clock, so one that already holds
    // returns at once. The steady clock keeps the limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string optionsOf(unsigned short port, int flags, int timeout = 5000, const char* address = "127.0.0.1")
{
    return "timeout=" + std::to_string(timeout) + ";address=" + address + ";port=" + std::to_string(port) +
           ";flags=" + std::to_string(flags) + ";";
}

} // namespace

TEST_F(Devices, TcpTalksToALoopbackPeerBothWays)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    ASSERT_GE(listener, 0);
    PTcpSocket socket;
    Seen seen;
    seen.attach(socket);
    ASSERT_TRUE(socket.connectToHost(PString("127.0.0.1"), port, 3)) << socket.getLastError().toString().toStdString();
    EXPECT_TRUE(socket.isOpen());
    // The option string as the device builds it: four items, each closed by ";".
    EXPECT_EQ(javaString(kTcp, "lastOptions"), optionsOf(port, 3));
    // Connecting does not wait for this accept: the system completes the handshake from the
    // listener's queue, so one thread can play both ends in turn.
    const int peer = acceptWithin(listener, 10000);
    ASSERT_GE(peer, 0);

    ASSERT_EQ(socket.write("ping", 4), 4u);
    EXPECT_EQ(receiveWithin(peer, 4, 10000), "ping");

    ASSERT_EQ(send(peer, "pong!", 5, 0), 5);
    ASSERT_TRUE(seen.waitFor([&] { return !seen.events.empty(); }));
    {
        // The Java reader thread may still be delivering, so the list is read under the lock that
        // waitFor has already released.
        std::lock_guard<std::mutex> guard(seen.lock);
        const std::map<std::string, std::string> expected = {
            {"id", "tcpsocket"}, {"type", "tcp"}, {"state", "0"}, {"keyboard_input", ""}, {"input", "pong!"}};
        EXPECT_EQ(seen.events[0], expected);
    }
    // The event carried a copy of the bytes and took nothing out of the read buffer: the same five
    // bytes are still there to be read.
    ASSERT_TRUE(socket.waitForReadyRead(10000));
    char got[8] = {};
    EXPECT_EQ(socket.read(got, sizeof got), 5u);
    EXPECT_EQ(std::string(got, 5), "pong!");

    // The peer hangs up: the stand-in reports code 7.
    close(peer);
    ASSERT_TRUE(seen.waitFor([&] { return !seen.errors.empty(); }));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.errors[0].code(), 7);
        EXPECT_EQ(seen.errors[0].message().toStdString(), "connection closed by peer");
    }
    // The error callback runs first; the device closes just after it, on the Java thread.
    EXPECT_TRUE(eventually([&] { return !socket.isOpen(); }));
    EXPECT_EQ(socket.getLastError().code(), 7);
    EXPECT_EQ(socket.getLastError().message().toStdString(), "connection closed by peer");
    close(listener);
}

// Runs open over a table of situations and checks the result, the error and what Java was asked.
// In these rows code 0 goes with success, code 2 with a failure that has a specific text, and code
// 200 with the device's general text when Java gives no message.
TEST_F(Devices, OpenOutcomes)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    ASSERT_GE(listener, 0);
    struct Case {
        const char* name;
        // Called after the socket is built and before open, to change a parameter, cut the bridge
        // or arm a failure. A null function means there is nothing to prepare.
        std::function<void(PTcpSocket&)> prepare;
        const char* address;
        int flags;
        bool opened;
        int code;
        const char* text;      // nullptr: not compared
        const char* options;   // what Java's open was given, "" for no Java open at all
        std::function<void(PTcpSocket&)> after;
    };
    // These strings are named locals because the table keeps their c_str() pointers; a temporary
    // would be gone before the loop reads it.
    const std::string fullOptions = optionsOf(port, 3);
    const std::string writeOptions = optionsOf(port, 2);
    const std::string slowOptions = optionsOf(port, 3, 1000);
    const Case cases[] = {
        {"empty address: no Java object, no Java call", nullptr, "", 3, false, 2, "no device address set", "", nullptr},
        {"unconnected bridge", [](PTcpSocket&) { PJNIHelper::disconnect(); }, "127.0.0.1", 3, false, 2,
         "JNI not connected", "", nullptr},
        {"flags 2: the write buffer alone makes it open", nullptr, "127.0.0.1", 2, true, 0, nullptr,
         writeOptions.c_str(), [](PTcpSocket& s) {
             // The read buffer stayed closed: received bytes find no room.
             javaStoreData(kTcp, handleOf(&s), "unread");
             // Six bytes were handed over and none are available, yet the device stays open: data
             // without a read buffer is dropped and not treated as an error.
             EXPECT_EQ(s.availibleBytes(), 0u);
             EXPECT_TRUE(s.isOpen());
         }},
        {"the timeout parameter leads the options",
         [](PTcpSocket& s) { s.setParameter(PString("timeout"), PVariant(1000)); }, "127.0.0.1", 3, true, 0, nullptr,
         slowOptions.c_str(), nullptr},
        {"Java answers false with a message", [](PTcpSocket&) { failNextOpen(kTcp, "refused by the stand-in"); },
         "127.0.0.1", 3, false, 2, "refused by the stand-in", fullOptions.c_str(), nullptr},
        {"Java answers false with no message", [](PTcpSocket&) { failNextOpen(kTcp, ""); }, "127.0.0.1", 3, false,
         200, kTcpFailed, fullOptions.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetJava();
        // One row disconnects the bridge in its prepare step, so each row connects again before it
        // builds its socket.
        ASSERT_TRUE(PJNIHelper::connect(host().callback()));
        PTcpSocket socket(PString(c.address), port);
        if (c.prepare)
            c.prepare(socket);
        EXPECT_EQ(socket.open(c.flags), c.opened);
        EXPECT_EQ(socket.isOpen(), c.opened);
        EXPECT_EQ(socket.getLastError().code(), c.code);
        if (c.text) {
            EXPECT_EQ(socket.getLastError().message().toStdString(), c.text);
        }
        if (c.options) {
            EXPECT_EQ(javaString(kTcp, "lastOptions"), c.options);
            // An empty expected string stands for a failure found before Java is asked, so the
            // call count must be 0. For any other string exactly one open is expected, whether or
            // not Java accepted it.
            EXPECT_EQ(javaInt(kTcp, "openCalls"), *c.options ? 1 : 0);
        }
        if (c.after)
            c.after(socket);
        // Takes this row's connection out of the listener's queue. Left there, it would be the one
        // accepted by the next row that opens, and that row's check would pass on the wrong
        // connection.
        if (c.opened) {
            const int peer = acceptWithin(listener, 10000);
            EXPECT_GE(peer, 0);
            if (peer >= 0)
                close(peer);
        }
    }
    close(listener);
}

TEST_F(Devices, RefusedConnectionGivesJavasMessage)
{
    // A loopback port that was just free: nothing listens there.
    unsigned short port = 0;
    close(loopbackSocket(SOCK_STREAM, &port));
    PTcpSocket socket(PString("127.0.0.1"), port);
    EXPECT_FALSE(socket.open(3));
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(socket.getLastError().code(), 2);
    // java.net.Socket's text for ECONNREFUSED
    EXPECT_EQ(socket.getLastError().message().toStdString(), "Connection refused");
}

TEST_F(Devices, SecondOpenMakesNoJavaCall)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    PTcpSocket socket(PString("127.0.0.1"), port);
    ASSERT_TRUE(socket.open(3));
    // An already open device answers true again, and the call count of 1 below shows that the
    // answer came without a second trip to Java.
    EXPECT_TRUE(socket.open(3));
    EXPECT_EQ(javaInt(kTcp, "openCalls"), 1);
    close(acceptWithin(listener, 10000));
    close(listener);
}

TEST_F(Devices, WriteOnAClosedDeviceUntilTheNextOpen)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    struct Case {
        const char* name;
        bool tcp;
        const char* failedText;
    } cases[] = {{"tcp", true, kTcpFailed}, {"udp", false, kUdpFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holding both kinds through PIOCustomDevice lets the same checks run on each. The address
        // and port are set separately for UDP because its device is built here without them.
        std::unique_ptr<PIOCustomDevice> device;
        if (c.tcp) {
            device.reset(new PTcpSocket(PString("127.0.0.1"), port));
        } else {
            auto* udp = new PUdpSocket;
            udp->setAddress(PString("127.0.0.1"));
            udp->setPort(port);
            device.reset(udp);
        }
        // Writing before open returns 0 bytes and sets an error. The code, 200, is the same as for
        // a failed open with no Java message, so the text is what tells the two apart.
        EXPECT_EQ(device->write("x", 1), 0u);
        EXPECT_EQ(device->getLastError().code(), 200);
        EXPECT_EQ(device->getLastError().message().toStdString(), "device not opened");
        // Java's failure without a message: the kind's own text.
        failNextOpen(c.tcp ? kTcp : kUdp, "");
        EXPECT_FALSE(device->open(2));
        EXPECT_EQ(device->getLastError().code(), 200);
        EXPECT_EQ(device->getLastError().message().toStdString(), c.failedText);
        // The next open starts from no error.
        ASSERT_TRUE(device->open(2));
        EXPECT_EQ(device->getLastError().code(), 0);
        // UDP has no connection to accept; waiting for one here would just use up the time limit.
        if (c.tcp)
            close(acceptWithin(listener, 10000));
        EXPECT_TRUE(device->close());
        EXPECT_FALSE(device->isOpen());
    }
    close(listener);
}

TEST_F(Devices, StoredBytes)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    PTcpSocket socket(PString("127.0.0.1"), port);
    ASSERT_TRUE(socket.open(3));
    const int peer = acceptWithin(listener, 10000);
    const jlong handle = handleOf(&socket);

    // Handle 0 names no device.
    javaStoreData(kTcp, 0, "zero");
    javaStoreError(kTcp, 0, 9, "zero");
    EXPECT_EQ(socket.availibleBytes(), 0u);
    EXPECT_TRUE(socket.isOpen());

    // Without an event callback the bytes only land in the read buffer.
    javaStoreData(kTcp, handle, "abc");
    EXPECT_EQ(socket.availibleBytes(), 3u);
    char three[3];
    // Empties the buffer again. The exact count expected after the big block holds only when all
    // of the capacity is free.
    EXPECT_EQ(socket.read(three, 3), 3u);

    // 20 MiB into the empty 16 MiB buffer: the first 16,777,216 bytes stay.
    std::string big(20u << 20, '\0');
    // The factor 7 makes the pattern repeat every 256 bytes, and i >> 16 shifts it by one for each
    // 64 KiB. Of the 20,971,520 bytes, 4,194,304 do not fit. Had the buffer kept the end of the
    // block instead, its first byte would come from i = 4,194,304 and be 64, where the true first
    // byte is 0. The peek below can therefore tell the two apart.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 16));
    javaStoreData(kTcp, handle, big);
    ASSERT_EQ(socket.availibleBytes(), 16777216u);
    std::string head(16, '\0');
    // Peeking reads the head without consuming it, so the buffer stays full.
    EXPECT_EQ(socket.peek(&head[0], head.size()), head.size());
    EXPECT_EQ(head, big.substr(0, 16));

    // A TCP handle given to the UDP natives names nothing either.
    javaStoreError(kUdp, handle, 5, "wrong kind");
    EXPECT_TRUE(socket.isOpen());
    if (peer >= 0)
        close(peer);
    close(listener);
}

TEST_F(Devices, NativesIgnoreADestroyedDevice)
{
    // The device lives in storage of our own, which outlives it and is then filled with a
    // pattern: a native that took the stale handle at its word would write into it, or call
    // through the pattern and crash.
    struct Storage {
        // Placement new needs memory aligned for the type, which a plain byte array does not
        // promise.
        alignas(PTcpSocket) unsigned char tcp[sizeof(PTcpSocket)];
        alignas(PUdpSocket) unsigned char udp[sizeof(PUdpSocket)];
    } storage;
    auto* tcp = new (storage.tcp) PTcpSocket(PString("127.0.0.1"), 9);
    auto* udp = new (storage.udp) PUdpSocket;
    // The handles are taken while the objects are alive, since the conversion to the base pointer
    // is not allowed on a destroyed object.
    const jlong tcpHandle = handleOf(tcp), udpHandle = handleOf(udp);
    tcp->~PTcpSocket();
    udp->~PUdpSocket();
    // Must come after both destructors and before the native calls. From here on, any byte that is
    // no longer 0x5A was written through a stale handle.
    std::memset(&storage, 0x5A, sizeof storage);

    javaStoreData(kTcp, tcpHandle, "late");
    javaStoreError(kTcp, tcpHandle, 7, "late");
    javaStoreData(kUdp, udpHandle, "late");
    javaStoreError(kUdp, udpHandle, 7, "late");
    const auto untouched = [](const unsigned char* bytes, size_t size) {
        return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0x5A; });
    };
    EXPECT_TRUE(untouched(storage.tcp, sizeof storage.tcp)) << "the TCP natives wrote into a destroyed device";
    EXPECT_TRUE(untouched(storage.udp, sizeof storage.udp)) << "the UDP natives wrote into a destroyed device";

    // A device made afterwards in the same place is a live one again and is reached.
    auto* again = new (storage.tcp) PTcpSocket(PString("127.0.0.1"), 9);
    Seen seen;
    seen.attach(*again);
    javaStoreError(kTcp, tcpHandle, 7, "now");
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].message().toStdString(), "now");
    // Objects made by placement new are not destroyed with their storage, so the destructor is
    // called by hand.
    again->~PTcpSocket();
}

TEST_F(Devices, StoreErrorClosesTheDeviceAndKeepsTheJavaObject)
{
    unsigned short port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, &port);
    PTcpSocket socket(PString("127.0.0.1"), port);
    Seen seen;
    seen.attach(socket);
    ASSERT_TRUE(socket.open(3));
    // Accepting before the error is raised clears the first connection from the queue, so the
    // later accept gets the one made by the second open.
    int peer = acceptWithin(listener, 10000);
    javaStoreError(kTcp, handleOf(&socket), 7, "stored error");
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].code(), 7);
    EXPECT_EQ(seen.errors[0].message().toStdString(), "stored error");
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(socket.getLastError().code(), 7);
    EXPECT_EQ(socket.getLastError().message().toStdString(), "stored error");
    // Opened again on the same Java object.
    close(peer);
    ASSERT_TRUE(socket.open(3));
    // Two Java opens: after a stored error the device counts as closed, so open goes to Java again
    // and does not return early as it does on an open device.
    EXPECT_EQ(javaInt(kTcp, "openCalls"), 2);
    peer = acceptWithin(listener, 10000);
    if (peer >= 0)
        close(peer);
    close(listener);
}

// Each block uses a socket of its own, so errors, callbacks and ports do not carry over from one
// to the next.
TEST_F(Devices, UdpBroadcastOptionsAndDatagrams)
{
    {
        SCOPED_TRACE("broadcast(5140, 3) opens for writing only");
        PUdpSocket socket;
        EXPECT_EQ(socket.port(), 5000); // the UDP device's starting port
        // Flags 3 ask for reading and writing, but the options show 2: broadcast drops the read
        // bit and keeps the write bit. It also replaces the address with the word BROADCAST.
        ASSERT_TRUE(socket.broadcast(5140, 3));
        EXPECT_EQ(javaString(kUdp, "lastOptions"), "timeout=5000;address=BROADCAST;port=5140;flags=2;");
        EXPECT_EQ(socket.address().toStdString(), "BROADCAST");
    }
    {
        SCOPED_TRACE("the stand-in sends a broadcast to the loopback address");
        unsigned short port = 0;
        const int receiver = loopbackSocket(SOCK_DGRAM, &port);
        ASSERT_GE(receiver, 0);
        PUdpSocket socket;
        ASSERT_TRUE(socket.broadcast(port, 2));
        EXPECT_EQ(socket.write("datagram", 8), 8u);
        EXPECT_EQ(receiveWithin(receiver, 8, 10000), "datagram");
        close(receiver);
    }
    {
        SCOPED_TRACE("received bytes make a udpsocket event of type tcp");
        PUdpSocket socket;
        Seen seen;
        seen.attach(socket);
        ASSERT_TRUE(socket.broadcast(5140, 2));
        javaStoreData(kUdp, handleOf(&socket), "in");
        // The broadcast opened for writing only, and still the event arrives with its bytes:
        // raising the event does not depend on an open read buffer.
        ASSERT_EQ(seen.events.size(), 1u);
        const std::map<std::string, std::string> expected = {
            {"id", "udpsocket"}, {"type", "tcp"}, {"state", "0"}, {"keyboard_input", ""}, {"input", "in"}};
        EXPECT_EQ(seen.events[0], expected);
    }
    {
        SCOPED_TRACE("a failed UDP open closes the Java side");
        PUdpSocket socket;
        failNextOpen(kUdp, "");
        EXPECT_FALSE(socket.broadcast(5140, 2));
        EXPECT_EQ(socket.getLastError().code(), 200);
        EXPECT_EQ(socket.getLastError().message().toStdString(), kUdpFailed);
        EXPECT_FALSE(socket.isOpen());
    }
}

// Closing a device that was never opened counts as success, and no Java open is made along the
// way.
TEST_F(Devices, CloseWithoutJavaObject)
{
    PTcpSocket socket;
    EXPECT_TRUE(socket.close());
    EXPECT_EQ(javaInt(kTcp, "openCalls"), 0);
    EXPECT_FALSE(socket.isOpen());
}

// Every error that open raises names the device's own source file as its module, whichever
// step raised it.
TEST_F(Devices, OpenErrorsNameTheDevicesSourceFile)
{
    struct Case {
        const char* name;
        bool tcp;
        const char* address;
        const char* failedText;
    } cases[] = {
        {"tcp", true, "127.0.0.1", kTcpFailed},
        {"udp", false, "127.0.0.1", kUdpFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PIOCustomDevice> device;
        std::unique_ptr<PIOCustomDevice> unaddressed;
        if (c.tcp) {
            // Nothing has to listen on port 9, as the open of this device is armed to fail.
            device.reset(new PTcpSocket(PString(c.address), 9));
            unaddressed.reset(new PTcpSocket);
        } else {
            auto* udp = new PUdpSocket;
            udp->setAddress(PString(c.address));
            device.reset(udp);
            unaddressed.reset(new PUdpSocket);
        }
        // Raised by the first check of open.
        EXPECT_FALSE(unaddressed->open(2));
        // The module of the early error serves as the reference for the later one, so the test
        // compares the two steps without spelling out a file name. The copy is taken per kind,
        // since TCP and UDP may name different files.
        const PString module = unaddressed->getLastError().module();
        EXPECT_EQ(unaddressed->getLastError().message().toStdString(), "no device address set");
        // Raised after Java's open answered false with no message.
        failNextOpen(c.tcp ? kTcp : kUdp, "");
        EXPECT_FALSE(device->open(2));
        EXPECT_EQ(device->getLastError().message().toStdString(), c.failedText);
        EXPECT_EQ(device->getLastError().module().toStdString(), module.toStdString());
    }
}
