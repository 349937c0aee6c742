#include "MsgWriter.h"

#include "BuildConstants.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webhost {

std::shared_ptr<MsgWriter> MsgWriter::m_writer;
std::mutex MsgWriter::s_instanceMutex;

namespace {

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // the browser is gone; the message is lost
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

MsgWriter::MsgWriter(int fd) : m_fd(fd) {}

MsgWriter::~MsgWriter()
{
    if (m_logFd >= 0)
        ::close(m_logFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

int MsgWriter::switchStdout()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Standard output and error point at /dev/null from now on rather than being closed, so
    // that a file opened later cannot take descriptor 1 or 2 and receive stray prints.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    return fd;
}

std::shared_ptr<MsgWriter> MsgWriter::create()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (!m_writer)
        m_writer.reset(new MsgWriter(switchStdout()));
    return m_writer;
}

std::shared_ptr<MsgWriter> MsgWriter::createOn(int fd)
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (!m_writer)
        m_writer.reset(new MsgWriter(::fcntl(fd, F_DUPFD_CLOEXEC, 3)));
    return m_writer;
}

std::shared_ptr<MsgWriter> MsgWriter::get()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    return m_writer;
}

void MsgWriter::release()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    m_writer.reset();
}

bool MsgWriter::use_log_file(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_logFd >= 0) {
        ::close(m_logFd);
        m_logFd = -1;
    }
    // The log lies in a folder every user can write to: never follow a link, never create
    // the file, never block on a pipe planted there, and take it only when it is our own
    // regular file with no second name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_APPEND);
    m_logFd = fd;
    return true;
}

void MsgWriter::log(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_logFd < 0)
        return;
    std::string line = text;
    line += '\n';
    writeAll(m_logFd, line.data(), line.size());
}

void MsgWriter::write(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    log(text);
    if (m_fd < 0)
        return;
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::string frame(sizeof(length) + text.size(), '\0');
    std::memcpy(&frame[0], &length, sizeof(length));
    std::memcpy(&frame[sizeof(length)], text.data(), text.size());
    writeAll(m_fd, frame.data(), frame.size());
}

void MsgWriter::shutdown_service()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_logFd >= 0) {
        ::close(m_logFd);
        m_logFd = -1;
    }
}

std::string messageText(const Json::Value& message)
{
    if (isGen2024()) {
        Json::StreamWriterBuilder builder;
        builder["commentStyle"] = "None";
        // A stream that cannot grow would only stop writing: the text would go out cut short.
        std::ostringstream out;
        out.exceptions(std::ios::badbit | std::ios::failbit);
        const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        writer->write(message, &out);
        return out.str();
    }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    Json::FastWriter writer;
    return writer.write(message);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

void logLine(const std::string& text)
{
    if (const auto writer = MsgWriter::get())
        writer->log(text);
}

} // namespace webhost
