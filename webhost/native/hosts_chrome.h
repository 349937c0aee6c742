#pragma once
// The host program: reads framed JSON messages from standard input, hands them to the
// scriptable objects and answers through the reply writer.
#include "ScriptableClass.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace webhost {

// Texts of the last hello; read by the site object and the adapter.
extern std::string g_version;
extern std::string g_userAgent;
// Class of the browser's top-level window, by which message boxes find their owner; none at start.
extern const char* g_wndClassName;

extern const char kWndClassFirefox[];
extern const char kWndClassYandex[];
extern const char kWndClassChrome[];

// A frame longer than this is not reserved: it is read past and answered with an error
// (README, "Frame size").
constexpr uint32_t kMaxFrameLength = 64u * 1024u * 1024u;
constexpr const char kFrameTooLongText[] = "Message too long";
// The text of an allocation failure, as the method calls report it.
constexpr const char kOutOfMemoryText[] = "Out of memory";

// The unsigned integer members "type", "cls_id", "destroy" and "query_id" of a root object,
// found in its text piece by piece, without building the message.
class TopLevelNumbers {
public:
    void feed(const char* data, size_t size);
    std::optional<uint32_t> type() const { return m_type; }
    std::optional<uint32_t> queryId() const { return m_queryId; }
    // "cls_id", else "destroy".
    std::optional<uint32_t> targetId() const;

private:
    enum class State { Other, ExpectKey, Key, AfterKey, Value, Number };
    void store();

    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_done = false;
    State m_state = State::Other;
    std::string m_key;
    std::string m_number;
    std::optional<uint32_t> m_type, m_clsId, m_destroy, m_queryId;
};

// Makes a new service object and registers it.
using ServiceFactory = std::function<std::shared_ptr<ScriptableClassBase>()>;

// Where frames come from: read answers how many bytes it delivered, fewer than asked only
// at the end of input.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(void* buffer, size_t size) = 0;
};

class FdSource : public ByteSource {
public:
    explicit FdSource(int fd) : m_fd(fd) {}
    size_t read(void* buffer, size_t size) override;

private:
    int m_fd;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : m_data(static_cast<const char*>(data)), m_size(size) {}
    size_t read(void* buffer, size_t size) override;

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class HostLoop {
public:
    explicit HostLoop(ServiceFactory createService);

    // One message per pass until the input ends, a type-12 message comes or a frame cannot
    // be taken.
    void run(ByteSource& input);
    // One message text; false when it ends the loop.
    bool handleMessage(const std::string& text);
    // The default service while it is still registered.
    std::shared_ptr<ScriptableClassBase> defaultService() const;

private:
    bool parse(const std::string& text, Json::Value& root);
    // Reads the frame's bytes without keeping them; false at the end of input.
    bool skipFrame(ByteSource& input, uint32_t length, TopLevelNumbers& numbers);
    // A type-11 error for a message that was not read as JSON.
    void answerUnread(const TopLevelNumbers& numbers, const char* text);
    void dispatch(int32_t type, bool hasTarget, uint32_t target, Json::Value& message);
    void hello(const Json::Value& message);
    void deliver(const std::shared_ptr<ScriptableClassBase>& object, int32_t type, Json::Value& message);
    std::shared_ptr<ScriptableClassBase> makeService(bool remember);

    ServiceFactory m_createService;
    std::unique_ptr<Json::CharReader> m_reader;
    std::weak_ptr<ScriptableClassBase> m_defaultService;
    uint32_t m_defaultId = 0;
};

// The program: the argument rule, the writer, the log, the loop. Answers the exit code.
// platformStart, when given, runs once the argument rule has passed and before the writer
// takes standard output over (the platform layers set up their toolkits there).
int hostMain(int argc, char** argv, ServiceFactory createService,
             const std::function<void()>& platformStart = std::function<void()>());

} // namespace webhost
