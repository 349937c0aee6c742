/*
 * Formats debug traces as single text lines and delivers them to a file, the system log or a UDP
 * socket. Each make function returns a closure that checks its target, builds the line through
 * traceLine and writes it, dropping the trace when the target is unavailable. The UDP destination
 * and the replacement system-log writer are process-wide, sharing one mutex-guarded structure.
 */
#include "BarcodeTraceSinks.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "PLogger.h"
#include "PSysLog.h"
#include "PThread.h"
#include "PUdpSocket.h"
#include "pconversion.h"

namespace {

const char* const kTimeFormat = "%Y-%m-%d::%H:%M:%S";

struct SinkSettings {
    std::mutex lock;
    PString udpDestination{"255.255.255.255"};
    SysLogRecordWriter sysLogWriter;
};

SinkSettings& sinkSettings()
{
    // Built on first use; the language makes that initialization thread-safe, so the mutex inside
    // exists before anyone locks it.
    static SinkSettings settings;
    return settings;
}

const char* typeTag(int32_t type)
{
    switch (type) {
    case 0:
        return "[D]";
    case 1:
        return "[W]";
    case 2:
        return "[F]";
    // An unknown type gets no tag, so its line starts directly with "{".
    default:
        return "";
    }
}

} // namespace

// The logging thread as the lines show it: hexadecimal after "0x" on the desktop, as a text
// stream prints a thread id (its number) on Android.
std::string threadIdText()
{
    std::ostringstream id;
#if PLAYER_ANDROID
    id << std::this_thread::get_id();
#else
    id << reinterpret_cast<void*>(PCurrentThread::getId());
#endif
    return id.str();
}

std::string traceLinePrefix()
{
    return "Stribbon_" + threadIdText();
}

std::string traceLine(const std::string& prefix, const DebugMessageContext& context, const std::string& text)
{
    std::ostringstream line;
    line << typeTag(context.type) << "{" << threadIdText() << "}"
         << "(" << getCurrentTimeString(kTimeFormat) << ")" << prefix << ": ";
    // The length is bounded by size(), so text without a NUL is written whole, while "ab\0cd"
    // yields just "ab".
    line.write(text.data(), static_cast<std::streamsize>(strnlen(text.data(), text.size())));
    line << "\n";
    return line.str();
}

DebugMessageHandler makeFileSink(const std::string& prefix, const std::string& path)
{
    return [prefix, path](const DebugMessageContext& context, const std::string& text) {
        if (path.empty())
            return;
        PLogger logger(path, PLogger::Output | PLogger::Append);
        if (!logger.isOpened())
            return;
        logger << traceLine(prefix, context, text);
    };
}

DebugMessageHandler makeSysLogSink(const std::string& prefix, const std::string& tag, PSysLog* log)
{
    // The closure keeps the raw pointer, so a non-null log must outlive the sink. The open check
    // comes first: a closed log also silences a replacement writer.
    return [prefix, tag, log](const DebugMessageContext& context, const std::string& text) {
        if (!log || !log->isOpen())
            return;
        const std::string line = traceLine(prefix, context, text);
        SysLogRecordWriter writer;
        {
            // Copied under the lock but called after its release, so a writer may itself call
            // setSysLogRecordWriter without deadlocking on this non-recursive mutex.
            std::lock_guard<std::mutex> guard(sinkSettings().lock);
            writer = sinkSettings().sysLogWriter;
        }
        if (writer)
            writer(tag, context.type, line);
        else
            log->write(context.type, line.c_str(), static_cast<unsigned long>(line.size()));
    };
}

DebugMessageHandler makeUdpSink(const std::string& prefix, PUdpSocket* socket)
{
    // No address is passed here; the socket must already be directed at its destination.
    return [prefix, socket](const DebugMessageContext& context, const std::string& text) {
        if (!socket || !socket->isOpen())
            return;
        const std::string line = traceLine(prefix, context, text);
        socket->write(line.data(), static_cast<unsigned long>(line.size()));
    };
}

PString udpLogDestination()
{
    std::lock_guard<std::mutex> guard(sinkSettings().lock);
    return sinkSettings().udpDestination;
}

void setUdpLogDestination(const PString& address)
{
    std::lock_guard<std::mutex> guard(sinkSettings().lock);
    sinkSettings().udpDestination = address;
}

void setSysLogRecordWriter(const SysLogRecordWriter& writer)
{
    std::lock_guard<std::mutex> guard(sinkSettings().lock);
    sinkSettings().sysLogWriter = writer;
}
