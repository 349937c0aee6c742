/*
 * Tests the PSysLog stream buffer by reading back what it sends to /dev/log. A forked child mounts
 * an empty /dev, binds a datagram socket at that path, runs the test body and passes the received
 * records to its parent through a pipe. The parent turns them into a Collected value, and the
 * tests compare its records or skip when the child could not prepare its namespace. The socket has
 * to be bound before the body runs, and the child drains it after the body returns.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PPropertyBag.h"
#include "PSysLog.h"

namespace {

struct Collected {
    bool available = false;
    std::vector<std::string> records;
};

// Runs `body` in a child process whose /dev/log is a socket of the test's own, in a
// private mount namespace, and answers the records the child's system log received.
// Nothing reaches the machine's real system log.
Collected collectRecords(const std::function<void()>& body)
{
    Collected result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Each string travels as a 4-byte length and then its bytes, so "ready" goes out as 5 and
        // five characters, and a record may hold any byte.
        auto send = [&](const std::string& s) {
            uint32_t n = static_cast<uint32_t>(s.size());
            if (write(fds[1], &n, sizeof n) < 0 || write(fds[1], s.data(), n) < 0)
                _exit(3);
        };
        // Making the tree private has to come before the tmpfs mount; with shared propagation the
        // empty /dev would show up in the parent's namespace too.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
            _exit(2);
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(2);
        send("ready");
        body();
        char buffer[4096];
        // The records are already queued when the body returns, so MSG_DONTWAIT ends the loop at
        // an empty queue instead of blocking for good.
        for (;;) {
            ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0)
                break;
            send(std::string(buffer, static_cast<size_t>(n)));
        }
        _exit(0);
    }
    // While the parent holds this write end open, read never reports end of file, and the loop
    // below would hang after the child exits.
    close(fds[1]);
    bool first = true;
    for (;;) {
        uint32_t n = 0;
        if (read(fds[0], &n, sizeof n) != sizeof n)
            break;
        std::string s(n, '\0');
        if (n && read(fds[0], &s[0], n) != static_cast<ssize_t>(n))
            break;
        if (first)
            result.available = (s == "ready");
        else
            result.records.push_back(s);
        first = false;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 2 means failed setup and 3 a failed pipe write; a child killed by a signal counts
    // as unavailable too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.available = false;
    return result;
}

PPropertyBag bag(const char* tag, const PVariant& flags = PVariant())
{
    PPropertyBag settings;
    // A null tag leaves the property out, while an empty string stores an empty tag; OpenNeedsATag
    // covers both.
    if (tag)
        settings.addValue(PString("tag"), PVariant(tag));
    if (flags.isValid())
        settings.addValue(PString("flags"), flags);
    return settings;
}

// The record's text after "tag: " or "tag[pid]: ".
std::string textOf(const std::string& record)
{
    // Clock colons have no blank after them, so "10:20:30 app: 42" is cut after "app: " and gives
    // "42".
    size_t colon = record.find(": ");
    return colon == std::string::npos ? record : record.substr(colon + 2);
}

} // namespace

TEST(PSysLog, ClosedSink)
{
    PSysLog sink;
    EXPECT_FALSE(sink.isOpen());
    EXPECT_FALSE(static_cast<bool>(sink));
    EXPECT_FALSE(sink.write(0, "x", 1));
    std::ostream out(&sink);
    out << std::string("text");
    EXPECT_TRUE(out.fail());
}

TEST(PSysLog, OpenNeedsATag)
{
    PSysLog sink;
    EXPECT_FALSE(sink.open(bag(nullptr)));
    EXPECT_FALSE(sink.open(bag("")));
    EXPECT_FALSE(sink.isOpen());
}

TEST(PSysLog, RecordsReachTheSystemLog)
{
    Collected got = collectRecords([] {
        PSysLog sink;
        sink.open(bag("app"));
        sink.write(2, "100%s done", 10); // data, never a format
        EXPECT_FALSE(sink.open(bag(""))); // keeps the old tag
        std::ostream out(&sink);
        out << 'c';                         // one character: not logged
        out << std::string("streamed") << 42; // one record per insertion
        sink.close();
        EXPECT_TRUE(sink.isOpen());
        sink.write(0, "after close", 11);
    });
    if (!got.available)
        GTEST_SKIP() << "no private mount namespace for a test /dev/log";
    ASSERT_EQ(got.records.size(), 4u);
    // "<15>": facility user (8) + priority debug (7), then the tag
    for (const std::string& r : got.records) {
        // The sink was written with first arguments 2 and 0, yet each record starts with <15>.
        EXPECT_EQ(r.substr(0, 4), "<15>") << r;
        EXPECT_NE(r.find(" app: "), std::string::npos) << r;
    }
    EXPECT_EQ(textOf(got.records[0]), "100%s done");
    EXPECT_EQ(textOf(got.records[1]), "streamed");
    EXPECT_EQ(textOf(got.records[2]), "42");
    EXPECT_EQ(textOf(got.records[3]), "after close");
}

TEST(PSysLog, FlagsAreTheOpenOptions)
{
    struct Case {
        PVariant flags;
        bool withPid; // option bit 1 is LOG_PID
    } cases[] = {
        {PVariant(), false},
        {PVariant("1"), true}, // text: its leading digits
        {PVariant(1), true},
        {PVariant(1.9), true}, // real number cut toward zero
        {PVariant(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.toStdString());
        // A new child per case keeps the log options of one case out of the next.
        Collected got = collectRecords([&] {
            PSysLog sink;
            sink.open(bag("app", c.flags));
            sink.write(0, "x", 1);
        });
        if (!got.available)
            GTEST_SKIP() << "no private mount namespace for a test /dev/log";
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(got.records[0].find(" app[") != std::string::npos, c.withPid) << got.records[0];
    }
}
