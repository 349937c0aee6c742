/*
 * Writes text and numbers to a stream that is either borrowed from the caller or opened here and
 * owned. Each write takes the logger's lock, flushes, and clears the stream state, so one failed
 * write does not leave the logger closed. On Android, constructors also enter the logger in a
 * table through which Java calls find it by address. The remaining functions build names for log
 * files.
 */
#include "PLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ext/stdio_filebuf.h>
#include <sstream>
#include <thread>

#include "PDebug.h"
#include "PThread.h"

#if PLAYER_ANDROID
#include <mutex>
#include <set>

#include "PAndroidLog.h"
#endif

namespace {

// An output stream over a descriptor we opened ourselves (ofstream cannot be told
// not to follow links).
class PFileOutput : public std::ostream {
public:
    // The base is built before the buffer member, so it starts with a null buffer and badbit set;
    // rdbuf() then attaches the finished buffer and clears that state. The buffer closes the
    // descriptor when destroyed.
    explicit PFileOutput(int fd) : std::ostream(nullptr), buffer(fd, std::ios_base::out)
    {
        rdbuf(&buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer;
};

// The flags open(2) needs for the standard stream modes, as fopen maps them;
// -1 for a combination the standard streams refuse.
int openFlags(int mode)
{
    const bool app = mode & PLogger::Append;
    const bool trunc = mode & PLogger::Truncate;
    const bool in = mode & PLogger::Input;
    if (app && trunc)
        return -1;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    flags |= in ? O_RDWR : O_WRONLY;
    if (app)
        flags |= O_CREAT | O_APPEND;
    else if (trunc || !in)
        flags |= O_CREAT | O_TRUNC;
    return flags;
}

std::ostream* openFile(const std::string& path, int mode)
{
    const int flags = openFlags(mode);
    int fd = flags < 0 ? -1 : ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        auto* failed = new std::ostream(nullptr); // badbit: never usable
        return failed;
    }
    // Sets the starting position once, unlike O_APPEND, which moves to the end before each write.
    if (mode & PLogger::AtEnd)
        ::lseek(fd, 0, SEEK_END);
    return new PFileOutput(fd);
}

// fail() covers both failbit and badbit, so the stream made for a failed open counts as closed.
bool usable(const std::ostream* stream)
{
    return stream && !stream->fail();
}

} // namespace

#if PLAYER_ANDROID
namespace {

// Loggers that Java may name by address. The lock is held while a Java call writes, so
// a logger leaves the table only when no such write is running.
struct LiveLoggers {
    std::mutex lock;
    std::set<const PLogger*> loggers;
};

LiveLoggers& liveLoggers()
{
    // Never deleted, so a logger destroyed during static destruction can still unregister.
    static LiveLoggers* table = new LiveLoggers;
    return *table;
}

void addLiveLogger(const PLogger* logger)
{
    std::lock_guard<std::mutex> guard(liveLoggers().lock);
    liveLoggers().loggers.insert(logger);
}

void removeLiveLogger(const PLogger* logger)
{
    std::lock_guard<std::mutex> guard(liveLoggers().lock);
    liveLoggers().loggers.erase(logger);
}

} // namespace

// Compares addresses and uses a logger only after a match, so a stale handle just answers false.
// The callback runs under the table's lock and must not create or destroy a PLogger, which would
// lock the same mutex again.
bool pWithLiveLogger(int64_t handle, const std::function<void(PLogger&)>& use)
{
    std::lock_guard<std::mutex> guard(liveLoggers().lock);
    for (const PLogger* logger : liveLoggers().loggers) {
        if (reinterpret_cast<intptr_t>(logger) == handle) {
            use(*const_cast<PLogger*>(logger));
            return true;
        }
    }
    return false;
}
#endif

struct PLoggerPrivate {
    bool ownsStream = false;
    std::mutex lock;
    std::ostream* stream = nullptr;

    // Deletes an owned stream, which closes its file, and merely forgets a borrowed one. Resetting
    // both fields makes a second call harmless.
    void drop()
    {
        if (ownsStream)
            delete stream;
        stream = nullptr;
        ownsStream = false;
    }
    ~PLoggerPrivate() { drop(); }
};

void writeToOutput(std::mutex& lock, std::ostream* stream, const std::string& text)
{
    if (!stream)
        return;
    std::lock_guard<std::mutex> guard(lock);
    *stream << text;
    stream->flush();
    stream->clear();
}

#if PLAYER_ANDROID
#define P_LIVE_LOGGER_ADD() addLiveLogger(this)
#else
#define P_LIVE_LOGGER_ADD() ((void)0)
#endif

PLogger::PLogger() : d(new PLoggerPrivate)
{
    P_LIVE_LOGGER_ADD();
}

// ownsStream stays false: the stream belongs to the caller and must outlive its use here.
PLogger::PLogger(std::ostream* stream) : d(new PLoggerPrivate)
{
    d->stream = stream;
    P_LIVE_LOGGER_ADD();
}

PLogger::PLogger(const std::string& path, int mode) : d(new PLoggerPrivate)
{
    open(path, mode);
    // Registered last, so Java cannot reach a logger whose stream is not set yet.
    P_LIVE_LOGGER_ADD();
}

PLogger::~PLogger()
{
#if PLAYER_ANDROID
    // Comes before the members die, and waits for a Java write in progress to finish.
    removeLiveLogger(this);
#endif
}

// While a usable stream is attached the new path is ignored and the answer is true; call close()
// first to switch files. A failed open leaves an unusable stream, so a later call tries again.
bool PLogger::open(const std::string& path, int mode)
{
    if (usable(d->stream))
        return true;
    std::ostream* next = openFile(path, mode | Output);
    d->drop();
    d->stream = next;
    d->ownsStream = true;
    return usable(d->stream);
}

bool PLogger::isOpened() const
{
    return usable(d->stream);
}

bool PLogger::close()
{
    d->drop();
    return true;
}

// Answers the number of characters handed to the stream, 0 for an empty result, or a negative
// value on failure or when closed.
int PLogger::addNote(const char* format, ...)
{
    if (!isOpened() || !format)
        return -1;
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0)
        return n;
    // vsnprintf reports the full length even when it cuts: for 5000 characters the buffer holds
    // 4095 and a terminator, so 4095 are written.
    if (static_cast<size_t>(n) >= sizeof buffer)
        n = sizeof buffer - 1;
    std::lock_guard<std::mutex> guard(d->lock);
    d->stream->write(buffer, n);
    d->stream->flush();
    d->stream->clear();
    return n;
}

template <class T> PLogger& PLogger::insert(const T& value)
{
    if (!isOpened())
        return *this;
    std::lock_guard<std::mutex> guard(d->lock);
    *d->stream << value;
    d->stream->flush();
    d->stream->clear();
    return *this;
}

PLogger& PLogger::operator<<(const std::string& text)
{
    if (isOpened())
        writeToOutput(d->lock, d->stream, text);
    return *this;
}
PLogger& PLogger::operator<<(short value) { return insert(value); }
PLogger& PLogger::operator<<(unsigned short value) { return insert(value); }
PLogger& PLogger::operator<<(int value) { return insert(value); }
PLogger& PLogger::operator<<(unsigned int value) { return insert(value); }
PLogger& PLogger::operator<<(long value) { return insert(value); }
PLogger& PLogger::operator<<(unsigned long value) { return insert(value); }
PLogger& PLogger::operator<<(long long value) { return insert(value); }
PLogger& PLogger::operator<<(unsigned long long value) { return insert(value); }
PLogger& PLogger::operator<<(float value) { return insert(value); }
PLogger& PLogger::operator<<(double value) { return insert(value); }
PLogger& PLogger::operator<<(long double value) { return insert(value); }
PLogger& PLogger::operator<<(bool value) { return insert(value ? 1 : 0); }

// The trailing slash lets a file name be appended directly.
std::string pGetDefaultLogFilePath()
{
#if PLAYER_ANDROID
    return "/storage/emulated/0/Download/";
#else
    return "/tmp/";
#endif
}

// A result that does not fit 256 bytes with its terminator comes back empty, because strftime then
// answers 0.
std::string getCurrentTimeString(const std::string& format)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return std::string();
    char buffer[256];
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, n);
}

// On a 64-bit build, prefix "log" and suffix ".txt" give "log_x64_t", the thread id, "_", a
// 14-digit local time and ".txt". A random number stands in when the time is unavailable.
std::string pGetLogFileName(const std::string& prefix, const std::string& suffix)
{
    PLAYER_TRACE_SCOPE("getLogFileName");
    std::ostringstream name;
    name << prefix << "_x" << sizeof(void*) * 8 << "_" << "t";
#if PLAYER_SCOPED_TRACE
    name << std::this_thread::get_id();
#else
    name << reinterpret_cast<void*>(PCurrentThread::getId());
#endif
    name << "_";
    std::string stamp = getCurrentTimeString("%Y%m%d%H%M%S");
    if (stamp.empty())
        name << std::rand();
    else
        name << stamp;
    name << suffix;
    return name.str();
}
