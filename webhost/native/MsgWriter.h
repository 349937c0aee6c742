#pragma once
// The reply writer: the one owner of the host's standard output. Frames every message with
// its 4-byte length and copies what it writes to the optional log file.
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

namespace webhost {

class MsgWriter {
public:
    ~MsgWriter();
    MsgWriter(const MsgWriter&) = delete;
    MsgWriter& operator=(const MsgWriter&) = delete;

    // Makes the single writer unless one exists; it takes standard output over (switchStdout).
    static std::shared_ptr<MsgWriter> create();
    // As create, but the frames go to a duplicate of fd and the standard streams stay as
    // they are (test hosts and fuzzing).
    static std::shared_ptr<MsgWriter> createOn(int fd);
    // The single writer, or none before create.
    static std::shared_ptr<MsgWriter> get();
    // Drops the single writer (tests make a fresh one per case).
    static void release();

    // Opens an existing log file, emptying it. A link, a file of another user or anything
    // but a regular file is refused and leaves the log closed.
    bool use_log_file(const std::string& path);
    bool hasLog() const { return m_logFd >= 0; }
    void log(const std::string& text);
    // One frame: length in the machine's byte order, then the bytes.
    void write(const std::string& text);
    // Ends logging; the loop calls it on the way out when a message cannot be taken.
    void shutdown_service();

    // Held by a writer of several frames (a chunked message) so that no other thread's
    // frame lands between them. Recursive: the frames themselves take it again.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

private:
    explicit MsgWriter(int fd);
    static int switchStdout();

    static std::shared_ptr<MsgWriter> m_writer;
    static std::mutex s_instanceMutex;
    int m_fd;
    int m_logFd = -1;
    std::recursive_mutex m_mutex;
};

// The text of an outgoing message with the writer settings of the host's generation: indented
// with tabs (2024) or compact with a trailing line feed (2021).
std::string messageText(const Json::Value& message);

// Copies a line to the log file of the current writer, if there is one.
void logLine(const std::string& text);

} // namespace webhost
