#include "hosts_chrome.h"

#include "BuildConstants.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace webhost {

std::string g_version;
std::string g_userAgent;
const char* g_wndClassName = nullptr;

const char kWndClassFirefox[] = "MozillaWindowClass";
const char kWndClassYandex[] = "YandexBrowser_WidgetWin_1";
const char kWndClassChrome[] = "Chrome_WidgetWin_1";

namespace {

constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

struct WindowClassRule {
    const char* token;
    const char* windowClass;
};

// The first token found in the user agent decides.
const WindowClassRule kWindowClasses2024[] = {
    {"Firefox", kWndClassFirefox}, {"YaBrowser", kWndClassYandex}, {"Edg", kWndClassChrome},
    {"Chromium", kWndClassChrome}, {"Chrome", kWndClassChrome},
};
const WindowClassRule kWindowClasses2021[] = {
    {"Firefox", kWndClassFirefox},
    {"Chrome", kWndClassChrome},
};

size_t readFull(ByteSource& input, void* buffer, size_t size)
{
    size_t got = 0;
    char* out = static_cast<char*>(buffer);
    while (got < size) {
        const size_t n = input.read(out + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

size_t FdSource::read(void* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

size_t MemorySource::read(void* buffer, size_t size)
{
    const size_t n = std::min(size, m_size - m_at);
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return n;
}

HostLoop::HostLoop(ServiceFactory createService) : m_createService(std::move(createService))
{
    Json::CharReaderBuilder builder;
    m_reader.reset(builder.newCharReader());
}

std::shared_ptr<ScriptableClassBase> HostLoop::defaultService() const
{
    const std::shared_ptr<ScriptableClassBase> service = m_defaultService.lock();
    if (!service || get_object(m_defaultId) != service)
        return nullptr;
    return service;
}

void HostLoop::run(ByteSource& input)
{
    for (;;) {
        uint32_t length = 0;
        if (readFull(input, &length, sizeof(length)) < sizeof(length)) {
            logLine("stdin closed");
            return;
        }
        // The length is the browser's word only: a frame beyond the cap is not reserved.
        if (length > kMaxFrameLength) {
            logLine("Message too long: " + std::to_string(length) + " bytes");
            if (const auto writer = MsgWriter::get())
                writer->shutdown_service();
            return;
        }
        std::string buffer;
        try {
            buffer.assign(static_cast<size_t>(length) + 1, '\0');
        } catch (const std::bad_alloc& e) {
            logLine(e.what());
            if (const auto writer = MsgWriter::get())
                writer->shutdown_service();
            return;
        }
        // A frame cut short is the end of input, not a message.
        if (readFull(input, &buffer[0], length) < length) {
            logLine("stdin closed");
            return;
        }
        const std::string text(buffer.c_str());
        logLine(text);
        if (!handleMessage(text))
            return;
    }
}

bool HostLoop::parse(const std::string& text, Json::Value& root)
{
    try {
        if (isGen2024()) {
            std::string errors;
            return m_reader->parse(text.data(), text.data() + text.size(), &root, &errors);
        }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
        Json::Reader reader;
        return reader.parse(text, root, true);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    } catch (const std::exception&) {
        return false;  // nesting beyond the reader's limit
    }
}

bool HostLoop::handleMessage(const std::string& text)
{
    Json::Value message;
    if (!parse(text, message) || !message.isObject())
        return true;
    const Json::Value* typeValue = findMember(message, "type");
    if (!typeValue || !typeValue->isNumeric())
        return true;
    try {
        const int32_t type = typeValue->asInt();
        bool hasTarget = false;
        uint32_t target = 0;
        if (isGen2024()) {
            const Json::Value* id = findMember(message, "cls_id");
            if (!id)
                id = findMember(message, "destroy");
            if (id) {
                target = id->asUInt();
                hasTarget = target != kNoTarget;
            }
        } else {
            const Json::Value* id = findMember(message, "cls_id");
            target = id ? id->asUInt() : 0;
            hasTarget = true;
        }
        if (type == 12)
            return false;
        dispatch(type, hasTarget, target, message);
    } catch (const std::exception& e) {
        // A number outside the range it is read into, or a member of the wrong kind.
        logLine(std::string("Message dropped: ") + e.what());
    }
    return true;
}

std::shared_ptr<ScriptableClassBase> HostLoop::makeService(bool remember)
{
    std::shared_ptr<ScriptableClassBase> service = m_createService ? m_createService() : nullptr;
    if (service && remember) {
        m_defaultService = service;
        m_defaultId = service->id();
    }
    return service;
}

void HostLoop::hello(const Json::Value& message)
{
    const auto text = [](const Json::Value& value, std::string& out) {
        try {
            out = value.asString();
        } catch (const std::exception&) {
            // an array or an object has no text form; the member is ignored
        }
    };
    if (const Json::Value* version = findMember(message, "version"))
        text(*version, g_version);
    if (const Json::Value* userAgent = findMember(message, "userAgent")) {
        text(*userAgent, g_userAgent);
        const WindowClassRule* rules = isGen2024() ? kWindowClasses2024 : kWindowClasses2021;
        const size_t count = isGen2024() ? sizeof(kWindowClasses2024) / sizeof(kWindowClasses2024[0])
                                         : sizeof(kWindowClasses2021) / sizeof(kWindowClasses2021[0]);
        for (size_t i = 0; i < count; ++i) {
            if (g_userAgent.find(rules[i].token) != std::string::npos) {
                g_wndClassName = rules[i].windowClass;
                break;
            }
        }
    }
    makeService(isGen2024());

    Json::Value reply(Json::objectValue);
    reply["type"] = 1;
    reply["retVal"] = true;
    std::string out = messageText(reply);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (const auto writer = MsgWriter::get())
        writer->write(out);
}

void HostLoop::deliver(const std::shared_ptr<ScriptableClassBase>& object, int32_t type, Json::Value& message)
{
    if (!object)
        return;  // nothing to hand the message to
    try {
        object->translateMsg(message);
    } catch (const lib_exception& e) {
        object->sendError(type, e.what());
    }
}

void HostLoop::dispatch(int32_t type, bool hasTarget, uint32_t target, Json::Value& message)
{
    switch (type) {
    case 0:
        hello(message);
        break;
    case 2:
    case 6:
    case 8: {
        std::shared_ptr<ScriptableClassBase> object = hasTarget ? get_object(target) : nullptr;
        if (!object && isGen2024())
            object = defaultService();
        deliver(object, type, message);
        break;
    }
    case 4: {
        const Json::Value* create = findMember(message, "create");
        const bool createService = create && create->isString() && create->asString() == "AddInServiceEx";
        if (isGen2024()) {
            if (createService)
                makeService(true);
            deliver(defaultService(), type, message);
        } else if (createService) {
            deliver(makeService(false), type, message);
        }
        break;
    }
    case 10:
        if (hasTarget)
            remove_object(target);
        break;
    default:
        break;
    }
}

int hostMain(int argc, char** argv, ServiceFactory createService, const std::function<void()>& platformStart)
{
    (void)argv;
    if (argc < 2)
        return 1;
    if (platformStart)
        platformStart();
    const std::shared_ptr<MsgWriter> writer = MsgWriter::create();
    const BuildConstants& constants = buildConstants();
    writer->use_log_file(std::string(constants.logFolder) + "/" + constants.nameFilePrj + ".txt");
    writer->log("Working...");
    {
        HostLoop loop(std::move(createService));
        FdSource input(STDIN_FILENO);
        loop.run(input);
    }
    // Objects still registered are released, so that connected add-ins see Done.
    ObjectHolder::get().clear();
    return 0;
}

} // namespace webhost
