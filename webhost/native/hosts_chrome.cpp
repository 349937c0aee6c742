/*
 * Runs the host's session with the browser: it reads length-prefixed JSON messages from standard
 * input and routes each by its type to a registered object or to the default service. hostMain
 * creates the writer first, since replies go out through MsgWriter::get(), then runs HostLoop
 * until the input ends or a message of type 12 arrives, and finally empties the registry. A
 * message that is too long or does not fit in memory is never built as JSON; TopLevelNumbers picks
 * out the few numbers needed to answer it. isGen2024() switches the parser, the choice of target
 * and the use of a default service.
 */
#include "hosts_chrome.h"

#include "BuildConstants.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <unistd.h>

namespace webhost {

// These three are set by hello. g_wndClassName stays null until a user agent matches a rule, and a
// later one without a match leaves the previous choice in place.
std::string g_version;
std::string g_userAgent;
const char* g_wndClassName = nullptr;

const char kWndClassFirefox[] = "MozillaWindowClass";
const char kWndClassYandex[] = "YandexBrowser_WidgetWin_1";
const char kWndClassChrome[] = "Chrome_WidgetWin_1";

namespace {

// In the 2024 hosts this id counts as naming no object, so the message goes to the default
// service.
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
// A user agent with both YaBrowser and Chrome gives kWndClassYandex by the 2024 table, where
// YaBrowser stands first, but kWndClassChrome by this one.
const WindowClassRule kWindowClasses2021[] = {
    {"Firefox", kWndClassFirefox},
    {"Chrome", kWndClassChrome},
};

// A pipe may hand over fewer bytes than asked, so reading repeats until the buffer is full. A
// short count means the input has ended, and callers compare it with the size they wanted.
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

// Bytes of a frame that is not kept go through in pieces of this size.
constexpr size_t kSkipPiece = 1u << 20;

} // namespace

// A small scanner whose whole state lives in members, so a key, an escape or a number may be split
// between two calls. Only members of the root object count: in {"a":{"type":3},"type":6} the type
// is 6.
void TopLevelNumbers::feed(const char* data, size_t size)
{
    for (size_t i = 0; i < size && !m_done; ++i) {
        const char c = data[i];
        if (c == '\0') {
            if (m_state == State::Number)
                store();
            m_done = true;  // the message ends at its first zero byte
            break;
        }
        // Inside a string, braces, commas and colons are plain text. An escaped quote must not end
        // it, hence the flag that covers just the next character.
        if (m_inString) {
            if (m_escape) {
                m_escape = false;
            } else if (c == '\\') {
                m_escape = true;
                if (m_state == State::Key)
                    m_key.push_back('\\');  // an escaped key names none of ours
            } else if (c == '"') {
                m_inString = false;
                if (m_state == State::Key)
                    m_state = State::AfterKey;
            } else if (m_state == State::Key && m_key.size() < 16) {
                // The cap keeps a huge key from using memory. It is longer than the names store()
                // compares, so a shortened key cannot match one of them.
                m_key.push_back(c);
            }
            continue;
        }
        if (m_state == State::Number) {
            // An eleventh digit is still taken in, so that store() sees the number is too long;
            // stopping at ten would pass off the start of 12345678901 as a valid value.
            if (c >= '0' && c <= '9' && m_number.size() <= 10) {
                m_number.push_back(c);
                continue;
            }
            // The character that ended the number goes on into the switch, because it may be the
            // comma or brace that structures the object.
            store();
        }
        switch (c) {
        case '"':
            m_inString = true;
            // At the top level a string is a key only right after the opening brace or a comma;
            // elsewhere it is a value and is ignored.
            if (m_depth == 1 && m_state == State::ExpectKey) {
                m_state = State::Key;
                m_key.clear();
            } else if (m_depth == 1) {
                m_state = State::Other;
            }
            break;
        case '{':
        case '[':
            if (m_depth == 0 && c == '[') {
                m_done = true;  // a root that is no object has no members
                break;
            }
            ++m_depth;
            // A nested container sets Other, and it stays so after the closing bracket until a
            // top-level comma allows the next key.
            m_state = m_depth == 1 ? State::ExpectKey : State::Other;
            break;
        case '}':
        case ']':
            if (m_depth > 0 && --m_depth == 0)
                m_done = true;
            break;
        case ':':
            if (m_depth == 1 && m_state == State::AfterKey)
                m_state = State::Value;
            break;
        case ',':
            if (m_depth == 1)
                m_state = State::ExpectKey;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            // Only a leading digit starts a number, so -5, true and null are passed over.
            if (m_depth == 1 && m_state == State::Value && c >= '0' && c <= '9') {
                m_state = State::Number;
                m_number.assign(1, c);
            } else if (m_depth == 1) {
                m_state = State::Other;
            }
            break;
        }
    }
}

void TopLevelNumbers::store()
{
    m_state = State::Other;
    // At most ten digits get through, so stoull cannot overflow; the next check drops values above
    // 32 bits, such as 4294967296.
    if (m_number.empty() || m_number.size() > 10 || m_depth != 1)
        return;
    const unsigned long long n = std::stoull(m_number);
    if (n > 0xFFFFFFFFull)
        return;
    const uint32_t value = static_cast<uint32_t>(n);
    if (m_key == "type")
        m_type = value;
    else if (m_key == "cls_id")
        m_clsId = value;
    else if (m_key == "destroy" && !m_clsId)
        m_destroy = value;
    else if (m_key == "query_id")
        m_queryId = value;
}

std::optional<uint32_t> TopLevelNumbers::targetId() const
{
    // cls_id wins over destroy whichever comes first in the text, matching the order in which
    // handleMessage looks them up for the 2024 hosts.
    return m_clsId ? m_clsId : m_destroy;
}

size_t FdSource::read(void* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<size_t>(n);
        // A signal that interrupts the read is no end of input, so the call is repeated. Other
        // errors return 0 and end the session as a closed pipe does.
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
    // A live pointer is not enough: a service removed from the registry may still be held
    // elsewhere, and it must no longer receive messages.
    if (!service || get_object(m_defaultId) != service)
        return nullptr;
    return service;
}

void HostLoop::run(ByteSource& input)
{
    for (;;) {
        // The four length bytes are taken in the machine's own byte order: on a little-endian
        // machine 05 00 00 00 announces five bytes.
        uint32_t length = 0;
        if (readFull(input, &length, sizeof(length)) < sizeof(length)) {
            logLine("stdin closed");
            return;
        }
        // The length is the browser's word only: a frame beyond the cap is not reserved but
        // passed over and answered with an error; the session goes on.
        if (length > kMaxFrameLength) {
            logLine("Message too long: " + std::to_string(length) + " bytes");
            TopLevelNumbers numbers;
            // The body has to be consumed even though it is not kept; otherwise the next length
            // would be read from the middle of this message.
            if (!skipFrame(input, length, numbers)) {
                logLine("stdin closed");
                return;
            }
            answerUnread(numbers, kFrameTooLongText);
            continue;
        }
        std::string buffer;
        try {
            // The extra zero byte guarantees that strlen below stops inside the buffer.
            buffer.assign(static_cast<size_t>(length) + 1, '\0');
        } catch (const std::bad_alloc& e) {
            logLine(e.what());
            // The body is still unread here, so the loop cannot find the next frame; the session
            // is shut down instead.
            if (const auto writer = MsgWriter::get())
                writer->shutdown_service();
            return;
        }
        // A frame cut short is the end of input, not a message.
        if (readFull(input, &buffer[0], length) < length) {
            logLine("stdin closed");
            return;
        }
        // The message ends at its first zero byte, the same rule TopLevelNumbers applies to text
        // it scans.
        buffer.resize(std::strlen(buffer.c_str()));
        logLine(buffer);
        if (!handleMessage(buffer))
            return;
    }
}

bool HostLoop::skipFrame(ByteSource& input, uint32_t length, TopLevelNumbers& numbers)
{
    // One buffer serves the whole frame, so memory use does not grow with its length: 2.5 MiB pass
    // through as 1, 1 and 0.5 MiB.
    std::string piece(kSkipPiece, '\0');
    size_t left = length;
    while (left > 0) {
        const size_t want = std::min(left, piece.size());
        const size_t got = readFull(input, &piece[0], want);
        numbers.feed(piece.data(), got);
        if (got < want)
            return false;
        left -= got;
    }
    return true;
}

void HostLoop::answerUnread(const TopLevelNumbers& numbers, const char* text)
{
    // This also runs when memory is short, so building the answer may itself fail; then just this
    // answer is lost and the session goes on.
    try {
        const std::optional<uint32_t> id = numbers.targetId();
        std::shared_ptr<ScriptableClassBase> object = id && *id != kNoTarget ? get_object(*id) : nullptr;
        if (!object && isGen2024())
            object = defaultService();
        Json::Value message(Json::objectValue);
        message["type"] = 11;
        // The id of the object found goes first, then the id the message named, then 0. error_num
        // carries the type of the failed request.
        message["cls_id"] = Json::UInt(object ? object->id() : id.value_or(0));
        message["error_num"] = Json::UInt(numbers.type().value_or(0));
        message["error_descr"] = text;
        message["query_id"] = Json::UInt(numbers.queryId().value_or(0));
        std::string out = messageText(message);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        if (const auto writer = MsgWriter::get())
            writer->write(out);
    } catch (const std::exception& e) {
        logLine(std::string("Message dropped: ") + e.what());
    }
}

bool HostLoop::parse(const std::string& text, Json::Value& root)
{
    if (isGen2024()) {
        std::string errors;
        return m_reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // The older reader's own verdict is not consulted: what it has built so far is looked at
    // by the same checks as a whole message.
    Json::Reader reader;
    reader.parse(text, root, true);
    return true;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// False ends the session, which only type 12 asks for. A message that cannot be used is dropped
// with true, so that one bad message does not stop the loop.
bool HostLoop::handleMessage(const std::string& text)
{
    Json::Value message;
    try {
        if (!parse(text, message) || !message.isObject())
            return true;
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e))
            return true;  // nesting beyond the reader's limit
        // Too little memory to read the message: its numbers are found without building it.
        message = Json::Value();
        TopLevelNumbers numbers;
        numbers.feed(text.data(), text.size());
        // Without a readable type there is no request to answer, so nothing is sent.
        if (numbers.type())
            answerUnread(numbers, kOutOfMemoryText);
        return true;
    }
    const Json::Value* typeValue = findMember(message, "type");
    if (!typeValue || !typeValue->isNumeric())
        return true;
    try {
        const int32_t type = typeValue->asInt();
        bool hasTarget = false;
        uint32_t target = 0;
        // The 2024 hosts treat a missing id as no target and later fall back to the default
        // service. The 2021 hosts ignore destroy here and look up id 0 when cls_id is absent.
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
    // The default is kept as a weak pointer plus its id, so remembering a service does not keep it
    // alive; defaultService() checks both.
    if (service && remember) {
        m_defaultService = service;
        m_defaultId = service->id();
    }
    return service;
}

void HostLoop::hello(const Json::Value& message)
{
    const auto text = [](const Json::Value& value, std::string& out) {
        // asString throws before the assignment happens, so the earlier text survives a member of
        // the wrong kind.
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
    // Both generations create a service on type 0, but only the 2024 hosts remember it as the
    // fallback target.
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
        // A lib_exception becomes an error reply carrying the request's type, and so does running
        // out of memory. Other exceptions travel on to handleMessage, which logs them and sends no
        // reply.
        object->translateMsg(message);
    } catch (const lib_exception& e) {
        object->sendError(type, e.what());
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e))
            throw;
        // Building the reply ran out of memory; the request still gets its answer.
        try {
            object->sendError(type, kOutOfMemoryText);
        } catch (const std::exception& again) {
            logLine(std::string("Message dropped: ") + again.what());
        }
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
        // This shared pointer keeps the object alive through the call, even if handling the
        // message removes it from the registry.
        std::shared_ptr<ScriptableClassBase> object = hasTarget ? get_object(target) : nullptr;
        // An id that is no longer registered also ends up at the default service in the 2024
        // hosts; in the 2021 hosts such a message gets no answer.
        if (!object && isGen2024())
            object = defaultService();
        deliver(object, type, message);
        break;
    }
    case 4: {
        const Json::Value* create = findMember(message, "create");
        const bool createService = create && create->isString() && create->asString() == "AddInServiceEx";
        // The 2024 hosts pass type 4 to the default service whatever create says, after replacing
        // that default when a new service is requested. The 2021 hosts act only on a request for a
        // service and hand the message to the new one.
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
    // At least one argument must be present, though its content is not looked at.
    if (argc < 2)
        return 1;
    // A browser that closed its end makes a write fail, which the writer expects; the signal
    // would end the program before the add-ins are told Done.
    std::signal(SIGPIPE, SIG_IGN);
    if (platformStart)
        platformStart();
    const std::shared_ptr<MsgWriter> writer = MsgWriter::create();
    const BuildConstants& constants = buildConstants();
    writer->use_log_file(std::string(constants.logFolder) + "/" + constants.nameFilePrj + ".txt");
    writer->log("Working...");
    {
        // The inner block ends the loop and its input before the registry is emptied.
        HostLoop loop(std::move(createService));
        FdSource input(STDIN_FILENO);
        loop.run(input);
    }
    // Objects still registered are released, so that connected add-ins see Done.
    ObjectHolder::get().clear();
    return 0;
}

} // namespace webhost
