/*
 * Lets a test hand a component an IAddInDefBase and then inspect what was reported: AddError turns
 * both host texts into UTF-8 strings and appends them to a public vector in call order, so the
 * records outlive the caller's buffers.
 */
#ifndef PLAYER_TESTS_RECORDINGHOST_H
#define PLAYER_TESTS_RECORDINGHOST_H

// A host connection for the component base tests: it keeps the errors reported to it and
// answers every other callback with nothing.

#include <cstring>
#include <string>
#include <vector>

#include "PString.h"
#include "tessary/host.h"

// A null text becomes a visible marker, so a test can tell it from an empty one.
inline std::string utf8(const WCHAR_T* text) { return text ? PString(text).toStdString() : std::string("<null>"); }

inline tVariant zeroed()
{
    // Clearing by size covers the whole value union, whichever member a test reads later.
    tVariant v;
    std::memset(&v, 0, sizeof v);
    return v;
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
        // The braces fill Reported in declaration order; swapping its two string fields would
        // still compile but exchange the texts.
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

#endif
