#ifndef STRIBBON_JVM_H
#define STRIBBON_JVM_H

// Helpers of the Android add-in's tests, which run inside the JVM test host: raw JNI on the
// test side (to see what the Java stand-ins were told), the Android log's records, loopback
// peers with time limits.

#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "androidhost.h"
#include "androidlog_records.h"

namespace stribbontest {

androidhost::AndroidTestHost& host();

// Works only on a thread attached to the VM; on another one GetEnv leaves the pointer null.
inline JNIEnv* testEnv()
{
    JNIEnv* env = nullptr;
    host().vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    return env;
}

// Static calls on the Java stand-ins, by slash name; a Java exception fails the test.
inline std::string javaString(const char* cls, const char* method)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    // A failed lookup leaves null and a pending Java exception, and the null guards then skip the
    // JNI calls that must not run with one pending. The answer is an empty string and the test has
    // failed.
    jmethodID m = c ? env->GetStaticMethodID(c, method, "()Ljava/lang/String;") : nullptr;
    jstring s = m ? static_cast<jstring>(env->CallStaticObjectMethod(c, m)) : nullptr;
    EXPECT_FALSE(env->ExceptionCheck()) << cls << "." << method;
    // Has to come before the string is read, since GetStringUTFChars may not be called with an
    // exception pending.
    env->ExceptionClear();
    std::string answer;
    if (s) {
        const char* utf = env->GetStringUTFChars(s, nullptr);
        answer = utf ? utf : "";
        env->ReleaseStringUTFChars(s, utf);
        env->DeleteLocalRef(s);
    }
    if (c)
        env->DeleteLocalRef(c);
    return answer;
}

inline int javaInt(const char* cls, const char* method)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = c ? env->GetStaticMethodID(c, method, "()I") : nullptr;
    // -1 stands for a method that was not found, so it differs from a count of 0.
    int answer = m ? env->CallStaticIntMethod(c, m) : -1;
    EXPECT_FALSE(env->ExceptionCheck()) << cls << "." << method;
    env->ExceptionClear();
    if (c)
        env->DeleteLocalRef(c);
    return answer;
}

inline void javaVoid(const char* cls, const char* method)
{
    JNIEnv* env = testEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = c ? env->GetStaticMethodID(c, method, "()V") : nullptr;
    if (m)
        env->CallStaticVoidMethod(c, m);
    EXPECT_FALSE(env->ExceptionCheck()) << cls << "." << method;
    env->ExceptionClear();
    if (c)
        env->DeleteLocalRef(c);
}

constexpr const char* kLogger = "com/vornix/player/PLogger";
constexpr const char* kTcp = "com/vornix/piodevice/PTcpSocket";
constexpr const char* kUdp = "com/vornix/piodevice/PUdpSocket";

inline void resetJava()
{
    javaVoid(kLogger, "reset");
    javaVoid(kTcp, "reset");
    javaVoid(kUdp, "reset");
}

inline std::vector<androidlog::Record> recordsOf(const std::string& tag)
{
    std::vector<androidlog::Record> answer;
    for (const androidlog::Record& r : androidlog::records())
        if (r.tag == tag)
            answer.push_back(r);
    return answer;
}

inline int countRecords(const std::string& tag, const std::string& text)
{
    int n = 0;
    for (const androidlog::Record& r : androidlog::records())
        if (r.tag == tag && r.text == text)
            ++n;
    return n;
}

// Every case runs in a local frame of its own, with the Java side and the log emptied.
class JvmCase : public testing::Test {
protected:
    void SetUp() override
    {
        // Local references made during the test belong to this frame and are freed together in
        // TearDown. Without it they would pile up over the whole run, because the tests are called
        // from native code that does not return to Java between them.
        ASSERT_EQ(testEnv()->PushLocalFrame(256), 0);
        resetJava();
        androidlog::clear();
    }

    void TearDown() override
    {
        JNIEnv* env = testEnv();
        EXPECT_FALSE(env->ExceptionCheck()) << "a Java exception was left pending";
        // Cleared after it is reported, so that one test's exception does not fail the next one
        // too.
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
    }
};

// A missing file reads as an empty string, just like an empty one; use exists() where the
// difference matters.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A fresh empty folder under the temporary folder.
inline std::string freshDir(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stribbon_" + name + "_XXXXXX";
    // mkdtemp writes the final name into the pattern's own buffer and returns a pointer to it. The
    // return below copies it into a new string before the pattern goes away.
    const char* dir = mkdtemp(&pattern[0]);
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "/tmp";
}

// Loopback sockets with a time limit on every wait.
inline int loopbackSocket(int type, unsigned short* port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "no loopback socket";
        if (fd >= 0)
            close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    // Port 0 made the system choose one at bind, and only this call tells which.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    if (type == SOCK_STREAM)
        listen(fd, 1);
    return fd;
}

inline bool readable(int fd, int msecs)
{
    pollfd p{fd, POLLIN, 0};
    // False on a timeout and on a poll error alike. A closed peer counts as readable, and the
    // receive that follows then gets 0 bytes.
    return poll(&p, 1, msecs) == 1;
}

inline int acceptWithin(int listener, int msecs)
{
    return readable(listener, msecs) ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Bytes up to `count` or until the time runs out.
inline std::string receiveWithin(int fd, size_t count, int msecs)
{
    std::string got;
    char buffer[65536];
    // The limit applies to each wait and not to the whole call, so slow data can take longer in
    // total. The answer can also be longer than count, since each receive takes what is there.
    while (got.size() < count && readable(fd, msecs)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The texts ZXingReader reads in a picture. Run without a shell and without touching the
// process's signal handlers (the VM watches them): its report goes to a file.
inline std::vector<std::string> zxingTexts(const std::string& picture, const std::string& format)
{
    const std::string report = picture + ".zxing.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"ZXingReader", "-format", format, picture};
    // These pointers lead into the strings of args, which must not change until the process has
    // been started.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, and pid has no meaning unless it is 0.
    const int rc = posix_spawnp(&pid, "ZXingReader", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::string> texts;
    if (rc != 0) {
        ADD_FAILURE() << "ZXingReader not started";
        return texts;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // WNOHANG gives 0 while the reader still runs, so the loop can watch the deadline. After a
    // kill the blocking wait collects the process, which would otherwise stay behind as a zombie.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "ZXingReader took too long";
            return texts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream lines(readFile(report));
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 5, "Text:") != 0)
            continue;
        // Cuts between the first and the last quote, so quotes inside the text survive: Text:
        // "Hello QR" gives Hello QR. The exit status is not looked at; a picture that cannot be
        // read gives an empty list, which the caller's comparison catches.
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        if (first != std::string::npos && last > first)
            texts.push_back(line.substr(first + 1, last - first - 1));
    }
    return texts;
}

} // namespace stribbontest

#endif
