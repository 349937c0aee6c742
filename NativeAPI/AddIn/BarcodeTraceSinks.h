#ifndef BARCODETRACESINKS_H
#define BARCODETRACESINKS_H

#include <functional>
#include <string>

#include "PDebug.h"
#include "PString.h"

class PSysLog;
class PUdpSocket;

// The trace sinks that SetLogging installs as an object's debug handler. Each turns
// one trace into one line: type tag, "{thread}", "(local time)", prefix, ": ", the text
// up to its first NUL, and a line feed.

// "Stribbon_" and the calling thread's identifier; fixed when a sink is installed.
std::string traceLinePrefix();
std::string traceLine(const std::string& prefix, const DebugMessageContext& context, const std::string& text);

// Opens the file for every line and closes it again; an unopenable path drops the line.
DebugMessageHandler makeFileSink(const std::string& prefix, const std::string& path);
// One record per trace through the object's system log, which the sink does not own.
DebugMessageHandler makeSysLogSink(const std::string& prefix, const std::string& tag, PSysLog* log);
// One datagram per trace through the object's socket, which the sink does not own.
DebugMessageHandler makeUdpSink(const std::string& prefix, PUdpSocket* socket);

// Where the UDP sink's datagrams go: the broadcast address 255.255.255.255 unless set
// otherwise (tests point it at the loopback address). Process-wide; read when a UDP
// sink is set up.
PString udpLogDestination();
void setUdpLogDestination(const PString& address);

// Receives what the system-log sink would hand to the system log (its tag, the message
// type and the line) in place of the system log itself; empty restores the system log.
typedef std::function<void(const std::string& tag, int type, const std::string& line)> SysLogRecordWriter;
void setSysLogRecordWriter(const SysLogRecordWriter& writer);

#endif
