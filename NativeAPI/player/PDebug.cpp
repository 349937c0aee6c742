/*
 * Carries a message from streamed values to its handlers. Inserted values gather in a private
 * stream while isDebuging() holds; the destructor takes the text, offers it to the global handler
 * if the level allows, then to the message's own handler. The global handler, the logger and the
 * level live in one record, created on demand by the setters and by the two functions that answer
 * the handler and the logger, while the message path merely looks it up. Until something creates
 * that record, only messages with a handler of their own are delivered.
 */
#include "PDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "PLogger.h"
#include "PThread.h"

#if PLAYER_ANDROID
#include "PAndroidLog.h"
#endif

struct PDebugPrivate {
    unsigned short level = 0;
    std::ostringstream stream;
    DebugMessageHandler handler;
};

namespace {

// Handler and logger are swapped under the lock and held by shared pointers, so a
// message being emitted on one thread keeps using what it took even when another
// thread replaces them meanwhile.
struct PDebugGlobal {
    std::mutex lock;
    std::shared_ptr<PLogger> logger;
    std::shared_ptr<const DebugMessageHandler> handler;
    // Starts below every message level: even level 0 fails 0 <= -1, so the global handler stays
    // silent until setDebugLevel() runs. With 5 set, levels 0 to 5 pass and 6 does not.
    std::atomic<int> level{-1};

    PDebugGlobal()
        : logger(std::make_shared<PLogger>(&std::cerr)),
          handler(std::make_shared<const DebugMessageHandler>(&pDefaultDebugMessageHandler))
    {
    }
};

std::atomic<PDebugGlobal*> gDebugGlobal{nullptr};

// Owns the record for the library's lifetime; the pointer is cleared first so that
// late messages see no record rather than a dead one.
struct PDebugGlobalHolder {
    std::mutex creation;
    ~PDebugGlobalHolder() { delete gDebugGlobal.exchange(nullptr); }
};
PDebugGlobalHolder gDebugGlobalHolder;

// Double-checked creation: the first load skips the mutex once the record exists, and the second,
// under the mutex, keeps two racing threads from each making one. The release store pairs with the
// acquire loads, so a thread that sees the pointer also sees a fully built record.
PDebugGlobal* debugGlobal()
{
    PDebugGlobal* g = gDebugGlobal.load(std::memory_order_acquire);
    if (g)
        return g;
    std::lock_guard<std::mutex> guard(gDebugGlobalHolder.creation);
    g = gDebugGlobal.load(std::memory_order_acquire);
    if (!g) {
        g = new PDebugGlobal;
        gDebugGlobal.store(g, std::memory_order_release);
    }
    return g;
}

// Only the copy of the pointer is made under the lock. The handler runs after it is released, so
// it may install another handler without deadlocking.
std::shared_ptr<const DebugMessageHandler> globalHandler(PDebugGlobal* g)
{
    std::lock_guard<std::mutex> guard(g->lock);
    return g->handler;
}

std::shared_ptr<PLogger> globalLogger(PDebugGlobal* g)
{
    std::lock_guard<std::mutex> guard(g->lock);
    return g->logger;
}

// Answers an empty string for a null format or a formatting failure.
std::string vformat(const char* format, va_list args)
{
    if (!format)
        return std::string();
    // The first pass uses up a va_list, so it runs on a copy and leaves args intact for the
    // second.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n excludes the terminator: 511 characters still fit the 512-byte buffer, while 512 need the
    // second pass into 513 bytes.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

} // namespace

// Builds the whole line first and passes it on as one string, so the logger locks once per line
// and lines from several threads do not mix. A level-5 debug message reads "[D(5)]{thread
// id}text"; warnings and failures show neither level nor thread, and another type writes nothing.
void pDefaultDebugMessageHandler(const DebugMessageContext& context, const std::string& text)
{
    std::ostringstream line;
    const char* body = text.c_str();
    switch (context.type) {
    case 0:
        line << "[D" << "(" << context.level << ")]" << "{"
             << reinterpret_cast<void*>(PCurrentThread::getId()) << "}" << body << "\n";
        break;
    case 1:
        line << "[W]" << body << "\n";
        break;
    case 2:
        line << "[F]" << body << "\n";
        break;
    default:
        return;
    }
    PDebugGlobal* g = gDebugGlobal.load(std::memory_order_acquire);
    if (!g)
        return;
    std::shared_ptr<PLogger> logger = globalLogger(g);
    if (logger && logger->isOpened())
        *logger << line.str();
}

PDebug::PDebug(unsigned short level) : d(new PDebugPrivate)
{
    d->level = level;
}

// Level 10 matters to the global check alone: the handler given here gets the message whatever the
// global level, and the global handler gets it as well once that level is 10 or more.
PDebug::PDebug(const DebugMessageHandler& handler) : d(new PDebugPrivate)
{
    d->level = 10;
    d->handler = handler;
}

// A move leaves the source with a null d, and its destructor then returns at once, so the message
// goes out a single time. Assigning over a message frees its pending text undelivered.
PDebug::PDebug(PDebug&& other) noexcept = default;
PDebug& PDebug::operator=(PDebug&& other) noexcept = default;

PDebug::~PDebug()
{
    if (!d)
        return;
    // A failing handler must not take the caller down with it, nor keep the message from
    // the other handler: each is called in a guard of its own.
    try {
        DebugMessageContext context;
        context.type = 0;
        context.level = d->level;
        // A stream that failed during insertion, or that stayed empty, delivers nothing to either
        // handler.
        if (d->stream.good()) {
            const std::string text = d->stream.str();
            if (!text.empty()) {
                try {
                    PDebugGlobal* g = gDebugGlobal.load(std::memory_order_acquire);
                    // The level is tested again here because a message with its own handler
                    // gathers text at any level, and the global level may have changed since.
                    if (g && static_cast<int>(d->level) <= g->level.load(std::memory_order_relaxed)) {
                        std::shared_ptr<const DebugMessageHandler> handler = globalHandler(g);
                        if (handler && *handler)
                            (*handler)(context, text);
#if PLAYER_ANDROID
                        trace("PLayer", text.c_str());
#endif
                    }
                } catch (...) {
                }
                if (d->handler)
                    d->handler(context, text);
            }
        }
    } catch (...) {
    }
}

PDebug PDebug::getInstance(unsigned short level)
{
    return PDebug(level);
}

PDebug PDebug::getInstance(const DebugMessageHandler& handler)
{
    return PDebug(handler);
}

bool PDebug::isDebuging() const
{
    if (!d)
        return false;
    if (d->handler)
        return true;
    return static_cast<int>(d->level) <= debugLevel();
}

// d is touched only behind isDebuging(), which answers false for a moved-from message.
template <class T> PDebug& PDebug::insert(const T& value)
{
    if (isDebuging())
        d->stream << value;
    return *this;
}

PDebug& PDebug::write(const char* format, ...)
{
    if (!isDebuging())
        return *this;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    d->stream << text;
    return *this;
}

// The limit applies to this piece alone, after formatting: with maxLength 3, 12345 printed by "%d"
// adds "123".
PDebug& PDebug::write(unsigned long maxLength, const char* format, ...)
{
    if (!isDebuging())
        return *this;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    if (text.size() > maxLength)
        text.resize(maxLength);
    d->stream << text;
    return *this;
}

PDebug& PDebug::operator<<(short value) { return insert(value); }
PDebug& PDebug::operator<<(unsigned short value) { return insert(value); }
PDebug& PDebug::operator<<(int value) { return insert(value); }
PDebug& PDebug::operator<<(unsigned int value) { return insert(value); }
PDebug& PDebug::operator<<(long value) { return insert(value); }
PDebug& PDebug::operator<<(unsigned long value) { return insert(value); }
PDebug& PDebug::operator<<(long long value) { return insert(value); }
PDebug& PDebug::operator<<(unsigned long long value) { return insert(value); }
PDebug& PDebug::operator<<(float value) { return insert(value); }
PDebug& PDebug::operator<<(double value) { return insert(value); }
PDebug& PDebug::operator<<(long double value) { return insert(value); }
PDebug& PDebug::operator<<(bool value) { return insert(value ? 1 : 0); }
PDebug& PDebug::operator<<(const std::string& text) { return insert(text); }
PDebug& PDebug::operator<<(const char* text)
{
    if (!text)
        return *this;
    return insert(text);
}

int PDebug::debugLevel()
{
    PDebugGlobal* g = gDebugGlobal.load(std::memory_order_acquire);
    return g ? g->level.load(std::memory_order_relaxed) : -1;
}

void PDebug::setDebugLevel(unsigned short level)
{
    debugGlobal()->level.store(level, std::memory_order_relaxed);
}

// An empty handler is accepted and silences global delivery, since the destructor tests the
// function before calling it.
DebugMessageHandler pInstallDebugMessageHandler(const DebugMessageHandler& handler)
{
    PDebugGlobal* g = debugGlobal();
    auto next = std::make_shared<const DebugMessageHandler>(handler);
    std::shared_ptr<const DebugMessageHandler> previous;
    {
        std::lock_guard<std::mutex> guard(g->lock);
        previous = g->handler;
        g->handler = next;
    }
    return previous ? *previous : DebugMessageHandler();
}

DebugMessageHandler pDebugMessageHandler()
{
    std::shared_ptr<const DebugMessageHandler> handler = globalHandler(debugGlobal());
    return handler ? *handler : DebugMessageHandler();
}

void pInstallDebugLogger(PLogger* logger)
{
    PDebugGlobal* g = debugGlobal();
    std::shared_ptr<PLogger> next(logger);
    // Declared outside the locked block, so an old logger is destroyed after the lock is released.
    std::shared_ptr<PLogger> previous;
    {
        std::lock_guard<std::mutex> guard(g->lock);
        previous = g->logger;
        g->logger = next;
    }
    // previous dies here, or with the last message still writing through it
}

PLogger* pDebugLogger()
{
    return globalLogger(debugGlobal()).get();
}

#if PLAYER_SCOPED_TRACE
// The temporary PDebug dies at the end of the statement, which is when its message goes out.
PDebugScope::PDebugScope(const std::string& name, int level) : name(name), level(level)
{
    PDebug(static_cast<unsigned short>(level)) << name << " started";
}

PDebugScope::~PDebugScope()
{
    PDebug(static_cast<unsigned short>(level)) << name << " end";
}
#endif
