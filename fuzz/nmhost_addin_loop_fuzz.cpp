// The host program's read loop with the real service factory and a real add-in behind it: the
// frames a page sends, from hello through loadAddIn and createInstance to the add-in's
// properties and methods. Byte 0, bit 0: the generation add-in behind a 2021 host (as
// StribbonChr); clear: the recognition add-in behind a 2024 host (as LectorinChr). The rest
// is the byte stream of standard input. Object ids are never reused in a process, so the
// stream names them relative to this input's first object: a number below 1000 after
// "cls_id": or "destroy": in a whole frame gets that id added (the frame's length follows).
// A stream that names the generation add-in's SetLogging anywhere is skipped: its log files
// could land anywhere and its datagrams go to the broadcast address.
#include "AddInServiceEx.h"
#include "BuildConstants.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"
#include "Platform.h"
#include "hosts_chrome.h"
#include "nmhost_fuzz_output.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace webhost;

namespace {

// The service looks for its library beside the program; climb to the root from there.
std::string fromProgramFolder(const std::string& library)
{
    std::string up;
    for (char c : platform::programFolder())
        if (c == '/')
            up += "../";
    return up + library.substr(1);
}

void shiftIds(std::string& body, uint32_t base)
{
    for (const char* key : {"\"cls_id\"", "\"destroy\""}) {
        for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
            size_t p = at + std::strlen(key);
            while (p < body.size() && (body[p] == ' ' || body[p] == ':'))
                ++p;
            size_t end = p;
            while (end < body.size() && end - p < 4 && body[end] >= '0' && body[end] <= '9')
                ++end;
            if (end == p || end - p > 3 || (end < body.size() && body[end] >= '0' && body[end] <= '9'))
                continue;
            body.replace(p, end - p, std::to_string(base + std::stoul(body.substr(p, end - p))));
        }
    }
}

bool namesLogging(const std::string& text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("logging") != std::string::npos || text.find("Логирование") != std::string::npos;
}

bool namesLogging(const Json::Value& value)
{
    if (value.isString())
        return namesLogging(value.asString());
    if (value.isArray() || value.isObject()) {
        for (const std::string& key : value.isObject() ? value.getMemberNames() : std::vector<std::string>())
            if (namesLogging(key))
                return true;
        for (const Json::Value& member : value)
            if (namesLogging(member))
                return true;
    }
    return false;
}

// As either generation's reader reads the frame (up to its first zero byte).
bool frameNamesLogging(const std::string& body)
{
    const std::string text(body.c_str());
    if (namesLogging(text))
        return true;
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (reader->parse(text.data(), text.data() + text.size(), &root, &errors) && namesLogging(root))
            return true;
    } catch (const std::exception&) {
    }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    try {
        Json::Reader old;
        root = Json::Value();
        if (old.parse(text, root, true) && namesLogging(root))
            return true;
    } catch (const std::exception&) {
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return false;
}

// The stream with shifted ids; empty when a frame names the logging method.
std::string withIdsFrom(const uint8_t* data, size_t size, uint32_t base)
{
    std::string out;
    size_t at = 0;
    while (size - at >= 4) {
        uint32_t length;
        std::memcpy(&length, data + at, 4);
        if (length > size - at - 4)
            break;
        std::string body(reinterpret_cast<const char*>(data + at + 4), length);
        if (frameNamesLogging(body))
            return std::string();
        shiftIds(body, base);
        const uint32_t shifted = static_cast<uint32_t>(body.size());
        out.append(reinterpret_cast<const char*>(&shifted), 4).append(body);
        at += 4 + length;
    }
    return out.append(reinterpret_cast<const char*>(data + at), size - at);
}

// The temporary folder is the working directory while this lives; libFuzzer's own paths keep
// the directory they were named from.
class InTemporaryFolder {
public:
    InTemporaryFolder() : previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const char* tmp = std::getenv("TMPDIR");
        if (previous < 0 || ::chdir(tmp && *tmp ? tmp : "/tmp") != 0)
            __builtin_trap();
    }
    ~InTemporaryFolder()
    {
        if (::fchdir(previous) != 0)
            __builtin_trap();
        ::close(previous);
    }
    InTemporaryFolder(const InTemporaryFolder&) = delete;
    InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;

private:
    int previous;
};

} // namespace

// The add-ins carry coverage counters; libFuzzer reads them after every input, so the
// libraries stay mapped when the service unloads them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* library : {NMHOST_GENERATION_ADDIN, NMHOST_RECOGNITION_ADDIN})
        if (!::dlopen(library, RTLD_NOW | RTLD_NODELETE))
            __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string generation = fromProgramFolder(NMHOST_GENERATION_ADDIN);
    static const std::string recognition = fromProgramFolder(NMHOST_RECOGNITION_ADDIN);
    fuzzMessagesToNowhere();
    if (size == 0)
        return 0;
    const bool old = data[0] & 1;
    setBuildConstants({old ? "StribbonChrFuzz" : "LectorinChrFuzz", old ? generation.c_str() : recognition.c_str(),
                       AddInComponentNative, old ? HostGeneration::Gen2021 : HostGeneration::Gen2024,
                       "/nonexistent"});
    uint32_t base;
    {
        // The next object's id, taken by a service made and dropped at once.
        const std::shared_ptr<AddInServiceEx> probe = make_object<AddInServiceEx>();
        base = probe->id() + 1;
        ObjectHolder::get().remove(probe->id());
    }
    const std::string stream = withIdsFrom(data + 1, size - 1, base);
    if (stream.empty())
        return -1;
    {
        // Relative paths the page names resolve in the run's temporary folder.
        InTemporaryFolder inFolder;
        HostLoop loop([]() { return make_object<AddInServiceEx>(); });
        MemorySource input(stream.data(), stream.size());
        loop.run(input);
    }
    ObjectHolder::get().clear();
    return 0;
}
