#ifndef PDEBUG_H
#define PDEBUG_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PLogger;

// What accompanies the text of one debug message.
struct DebugMessageContext {
    int32_t type = 0;     // 0 debug, 1 warning, 2 failure; PDebug always sends 0
    uint16_t level = 0;
};

typedef std::function<void(const DebugMessageContext&, const std::string&)> DebugMessageHandler;

struct PDebugPrivate;

// One debug message: values are streamed in and the message is handed out when the
// object is destroyed, to the global handler when its level passes the global level
// and to its own handler when it has one. Nothing is formatted for an inactive message.
class PDebug {
public:
    explicit PDebug(unsigned short level);
    explicit PDebug(const DebugMessageHandler& handler);
    PDebug(PDebug&& other) noexcept;
    PDebug& operator=(PDebug&& other) noexcept;
    PDebug(const PDebug&) = delete;
    PDebug& operator=(const PDebug&) = delete;
    virtual ~PDebug();

    static PDebug getInstance(unsigned short level);
    static PDebug getInstance(const DebugMessageHandler& handler);

    PDebug& write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The formatted text is cut to at most maxLength characters.
    PDebug& write(unsigned long maxLength, const char* format, ...) __attribute__((format(printf, 3, 4)));

    PDebug& operator<<(short value);
    PDebug& operator<<(unsigned short value);
    PDebug& operator<<(int value);
    PDebug& operator<<(unsigned int value);
    PDebug& operator<<(long value);
    PDebug& operator<<(unsigned long value);
    PDebug& operator<<(long long value);
    PDebug& operator<<(unsigned long long value);
    PDebug& operator<<(float value);
    PDebug& operator<<(double value);
    PDebug& operator<<(long double value);
    PDebug& operator<<(bool value);
    PDebug& operator<<(const std::string& text);
    PDebug& operator<<(const char* text);

    bool isDebuging() const;

    // -1 while there is no global record.
    static int debugLevel();
    static void setDebugLevel(unsigned short level);

private:
    template <class T> PDebug& insert(const T& value);
    std::unique_ptr<PDebugPrivate> d;
};

// Installs a global handler and answers the one it replaces.
DebugMessageHandler pInstallDebugMessageHandler(const DebugMessageHandler& handler);
DebugMessageHandler pDebugMessageHandler();
// Takes ownership of the logger; the previous one is destroyed once no message is using it.
void pInstallDebugLogger(PLogger* logger);
// Still owned by the global record: valid until the next pInstallDebugLogger.
PLogger* pDebugLogger();

// The handler the global record starts with: one line per message to the debug logger.
void pDefaultDebugMessageHandler(const DebugMessageContext& context, const std::string& text);

#if PLAYER_SCOPED_TRACE
// Marks the start and the end of an operation with two messages at its level.
class PDebugScope {
public:
    PDebugScope(const std::string& name, int level = 5);
    ~PDebugScope();
    PDebugScope(const PDebugScope&) = delete;
    PDebugScope& operator=(const PDebugScope&) = delete;

private:
    std::string name;
    int level;
};
#define PLAYER_TRACE_CAT2(a, b) a##b
#define PLAYER_TRACE_CAT(a, b) PLAYER_TRACE_CAT2(a, b)
#define PLAYER_TRACE_SCOPE(name) PDebugScope PLAYER_TRACE_CAT(playerTraceScope_, __LINE__)(name, 5)
// One level-5 line of what an operation found; the operands are evaluated only then.
#define PLAYER_TRACE_LINE(stream) \
    do { \
        PDebug playerTraceLine(5); \
        if (playerTraceLine.isDebuging()) \
            playerTraceLine << stream; \
    } while (0)
#else
#define PLAYER_TRACE_SCOPE(name) ((void)0)
#define PLAYER_TRACE_LINE(stream) ((void)0)
#endif

#endif
