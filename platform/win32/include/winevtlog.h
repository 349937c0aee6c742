#ifndef WINEVTLOG_STANDIN_H
#define WINEVTLOG_STANDIN_H

// The Event Log calls of the generation add-in's Windows layer, on POSIX. Each reported
// event becomes one file in the folder $TESSARY_EVENTLOG_DIR; without that folder no
// source can be registered (ERROR_PATH_NOT_FOUND).

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

typedef uint16_t WORD;
typedef void* HANDLE;
typedef void* PSID;

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

// An empty source name, or one that a file name cannot carry ('/', control characters), is refused.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE source);

namespace winstandin {
namespace eventlog {

struct Event {
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::string> strings;
    std::string data;
};

// The events kept in a folder, in the order they were reported.
std::vector<Event> readEvents(const std::string& folder);
// Parses one kept event; false for a file not in the recorder's form.
bool parseEvent(const std::string& bytes, Event& event);

// Sources registered and not yet deregistered, and calls since the last reset.
int liveSources();
int registerCalls();
int deregisterCalls();
int reportCalls();
void reset();

} // namespace eventlog
} // namespace winstandin

#endif
