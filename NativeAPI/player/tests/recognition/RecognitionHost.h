#ifndef PLAYER_TESTS_RECOGNITIONHOST_H
#define PLAYER_TESTS_RECOGNITIONHOST_H

#include <cstring>
#include <string>
#include <vector>

#include "PDebug.h"
#include "PString.h"
#include "../RecordingHost.h"
#include "tessary/host.h"

// The text of a wide-string value, by its length.
inline std::string text(const tVariant& v)
{
    if (v.type != TV_PWSTR)
        return "<not text>";
    return v.value.wstr.len ? PString(v.value.wstr.ptr, v.value.wstr.len).toStdString() : std::string();
}

// Collects the texts of the global handler at one debug level for the life of the object.
class TraceCapture {
public:
    explicit TraceCapture(unsigned short level)
    {
        previous = pInstallDebugMessageHandler(
            [this](const DebugMessageContext&, const std::string& text) { lines.push_back(text); });
        PDebug::setDebugLevel(level);
    }
    ~TraceCapture()
    {
        PDebug::setDebugLevel(0);
        pInstallDebugMessageHandler(previous);
    }
    std::vector<std::string> lines;

private:
    DebugMessageHandler previous;
};

#endif
