#ifndef PLAYER_TESTS_RECOGNITIONHOST_H
#define PLAYER_TESTS_RECOGNITIONHOST_H

#include <cstring>
#include <string>
#include <vector>

#include "PDebug.h"
#include "PString.h"
#include "tessary/host.h"

inline std::string utf8(const WCHAR_T* text) { return text ? PString(text).toStdString() : std::string("<null>"); }

inline tVariant zeroed()
{
    tVariant v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// The text of a wide-string value, by its length.
inline std::string text(const tVariant& v)
{
    if (v.type != TV_PWSTR)
        return "<not text>";
    return v.value.wstr.len ? PString(v.value.wstr.ptr, v.value.wstr.len).toStdString() : std::string();
}

struct Reported {
    unsigned short code;
    std::string source;
    std::string description;
    long status;
};

class RecordingHost : public IAddInDefBase {
public:
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) override
    {
        errors.push_back({code, utf8(source), utf8(description), scode});
        return true;
    }
    bool Read(const WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return false; }
    bool Write(const WCHAR_T*, tVariant*) override { return false; }
    bool RegisterProfileAs(const WCHAR_T*) override { return false; }
    bool SetEventBufferDepth(long) override { return false; }
    long GetEventBufferDepth() override { return 0; }
    bool ExternalEvent(const WCHAR_T*, const WCHAR_T*, const WCHAR_T*) override { return false; }
    void CleanEventBuffer() override {}
    bool SetStatusLine(const WCHAR_T*) override { return false; }
    void ResetStatusLine() override {}

    std::vector<Reported> errors;
};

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
