// Event Log recorder: one file per event, "<sequence>.evt", in the folder the environment names.
#include "winevtlog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

namespace {

// A pointer to one of these is the HANDLE given to callers. It is compared with Recorder::live
// before it is dereferenced.
struct Source {
    std::string name;
};

// lock guards live and sequence. The three call counters are atomic and are changed without it.
struct Recorder {
    std::mutex lock;
    std::set<Source*> live;
    std::atomic<int> registers{0}, deregisters{0}, reports{0};
    unsigned long sequence = 0;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

std::string folder()
{
    const char* env = std::getenv("TESSARY_EVENTLOG_DIR");
    return env ? env : "";
}

bool acceptableName(const char* name)
{
    if (!name || !*name)
        return false;
    // A control character such as a newline would break the "source=" header line that parseEvent
    // reads back. The cast keeps bytes from 0x80 up acceptable where char is signed.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

// Header lines, a blank line, then the raw data.
const char kMagic[] = "EVT1";

} // namespace

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR sourceName)
{
    // Counted before the checks, so failed calls are included; the report and deregister counters
    // work the same way.
    ++recorder().registers;
    if (!acceptableName(sourceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (folder().empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    auto* source = new Source{sourceName};
    std::lock_guard<std::mutex> guard(recorder().lock);
    recorder().live.insert(source);
    return source;
}

BOOL ReportEventA(HANDLE handle, WORD type, WORD category, DWORD eventId, PSID, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData)
{
    ++recorder().reports;
    auto* source = static_cast<Source*>(handle);
    // Held until the event text is complete, so that DeregisterEventSource on another thread
    // cannot delete source while its name is being read.
    std::unique_lock<std::mutex> guard(recorder().lock);
    if (!source || !recorder().live.count(source)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((stringCount && !strings) || (dataSize && !rawData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ostringstream out;
    out << kMagic << "\nsource=" << source->name << "\ntype=" << type << "\ncategory=" << category
        << "\nid=" << eventId << "\nstrings=" << stringCount << "\n";
    for (WORD i = 0; i < stringCount; ++i) {
        // A null entry is recorded as an empty string. The length in front lets a string hold
        // newlines or colons: "a:b" is written as 3:a:b.
        const std::string s = strings[i] ? strings[i] : "";
        out << s.size() << ":" << s << "\n";
    }
    out << "data=" << dataSize << "\n";
    out.write(static_cast<const char*>(rawData), dataSize);
    // Taken under the lock so that no two events of this process share a number. The file itself
    // is written after unlocking, and a failed write still uses its number up.
    const unsigned long number = ++recorder().sequence;
    guard.unlock();

    char name[64];
    // The process id keeps programs sharing the folder apart. Zero padding makes text order match
    // number order, which the sort in readEvents relies on: process 42, event 7 gives
    // /42-000000000007.evt.
    std::snprintf(name, sizeof name, "/%d-%012lu.evt", static_cast<int>(getpid()), number);
    std::ofstream file(folder() + name, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE handle)
{
    ++recorder().deregisters;
    auto* source = static_cast<Source*>(handle);
    std::lock_guard<std::mutex> guard(recorder().lock);
    // erase both tests and removes the handle in one step under the lock, so a second call with
    // the same handle fails here and does not reach the delete.
    if (!source || !recorder().live.erase(source)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    delete source;
    return TRUE;
}

namespace winstandin {
namespace eventlog {

namespace {
// Reads one "key=digits" line, so the key "type" and the line type=4 give 4. Signs, spaces and an
// empty value are refused.
bool readNumber(std::istream& in, const char* key, unsigned long& value)
{
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::string prefix = std::string(key) + "=";
    // Ten digits are enough for 4294967295, the largest event id; the caller checks the range for
    // each field.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size() || line.size() > prefix.size() + 10)
        return false;
    value = 0;
    for (size_t i = prefix.size(); i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(line[i] - '0');
    }
    return true;
}
} // namespace

// Reads the fields in the exact order in which ReportEventA writes them. After a failure past the
// source line, event may be partly filled, so use it only when the result is true.
bool parseEvent(const std::string& bytes, Event& event)
{
    std::istringstream in(bytes);
    std::string line;
    if (!std::getline(in, line) || line != kMagic)
        return false;
    if (!std::getline(in, line) || line.compare(0, 7, "source=") != 0)
        return false;
    event = Event();
    event.source = line.substr(7);
    unsigned long type, category, id, count, size;
    if (!readNumber(in, "type", type) || !readNumber(in, "category", category) || !readNumber(in, "id", id) ||
        !readNumber(in, "strings", count) || type > 0xFFFF || category > 0xFFFF || count > 0xFFFF || id > 0xFFFFFFFFul)
        return false;
    event.type = static_cast<WORD>(type);
    event.category = static_cast<WORD>(category);
    event.eventId = static_cast<DWORD>(id);
    for (unsigned long i = 0; i < count; ++i) {
        std::string length;
        // At most nine digits, all checked, so std::stoul can neither throw nor overflow.
        if (!std::getline(in, length, ':') || length.empty() || length.size() > 9 ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const size_t n = std::stoul(length);
        // A string cannot be longer than the whole file. Checking this before the allocation keeps
        // a damaged length from asking for a huge buffer.
        if (n > bytes.size())
            return false;
        std::string s(n, '\0');
        // The newline after each string must be consumed here, or the next length would start with
        // it and be refused.
        if (!in.read(&s[0], static_cast<std::streamsize>(n)) || in.get() != '\n')
            return false;
        event.strings.push_back(s);
    }
    if (!readNumber(in, "data", size) || size > bytes.size())
        return false;
    event.data.assign(size, '\0');
    if (size && !in.read(&event.data[0], static_cast<std::streamsize>(size)))
        return false;
    // Bytes left over after the data mean a damaged record, so the whole event is refused.
    return in.peek() == std::char_traits<char>::eof();
}

std::vector<Event> readEvents(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".evt") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no useful order; sorting groups the files by process and puts each group in
    // the order of its numbers.
    std::sort(names.begin(), names.end());
    std::vector<Event> events;
    for (const std::string& name : names) {
        std::ifstream file(path + "/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Event event;
        // Files that do not parse are skipped silently, and a folder that cannot be opened gives
        // an empty list.
        if (parseEvent(bytes, event))
            events.push_back(event);
    }
    return events;
}

// Sources registered and not yet deregistered; a value above zero after a caller is finished
// points to a handle it kept.
int liveSources()
{
    std::lock_guard<std::mutex> guard(recorder().lock);
    return static_cast<int>(recorder().live.size());
}
int registerCalls() { return recorder().registers; }
int deregisterCalls() { return recorder().deregisters; }
int reportCalls() { return recorder().reports; }
// Clears the call counters alone. Live sources stay registered, and sequence keeps counting
// because starting over would reuse file names and overwrite earlier events.
void reset()
{
    recorder().registers = 0;
    recorder().deregisters = 0;
    recorder().reports = 0;
}

} // namespace eventlog
} // namespace winstandin
