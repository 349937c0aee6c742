#ifndef PLOGGER_H
#define PLOGGER_H

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

struct PLoggerPrivate;

// Thread-safe text sink over a file it opened itself or a stream it was given.
// Every write happens under one lock and is flushed at once.
class PLogger {
public:
    // Open-mode bits as the standard file streams number them.
    enum OpenMode { Append = 1, AtEnd = 2, Binary = 4, Input = 8, Output = 16, Truncate = 32 };

    PLogger();
    // Borrowed: the stream is never destroyed by the logger.
    explicit PLogger(std::ostream* stream);
    PLogger(const std::string& path, int mode);
    ~PLogger();
    PLogger(const PLogger&) = delete;
    PLogger& operator=(const PLogger&) = delete;

    // A symbolic link in place of the file is refused: log folders are often shared.
    bool open(const std::string& path, int mode);
    bool isOpened() const;
    bool close();

    // Written unchanged (no time stamp, no line break); a note is cut to 4095 characters.
    // -1 when the logger is not usable.
    int addNote(const char* format, ...) __attribute__((format(printf, 2, 3)));

    PLogger& operator<<(const std::string& text);
    PLogger& operator<<(short value);
    PLogger& operator<<(unsigned short value);
    PLogger& operator<<(int value);
    PLogger& operator<<(unsigned int value);
    PLogger& operator<<(long value);
    PLogger& operator<<(unsigned long value);
    PLogger& operator<<(long long value);
    PLogger& operator<<(unsigned long long value);
    PLogger& operator<<(float value);
    PLogger& operator<<(double value);
    PLogger& operator<<(long double value);
    PLogger& operator<<(bool value);

private:
    template <class T> PLogger& insert(const T& value);
    std::unique_ptr<PLoggerPrivate> d;
};

// Writes, flushes and clears the stream's error state under the lock.
void writeToOutput(std::mutex& lock, std::ostream* stream, const std::string& text);

// "/tmp/"
std::string pGetDefaultLogFilePath();
// prefix_x<pointer bits>_t<thread>_<YYYYmmddHHMMSS>suffix
std::string pGetLogFileName(const std::string& prefix, const std::string& suffix);
// The local time formatted by strftime; empty when it produces nothing.
std::string getCurrentTimeString(const std::string& format);

#endif
