#ifndef PERROR_H
#define PERROR_H

#include "PSharedDataPtr.h"
#include "PString.h"

struct PErrorPrivate {
    int code = 0;
    PString message;
    PString module;
    PString method;
    int line = 0;
};

// The framework's error value, also thrown by value as its exception.
class PError {
public:
    PError();
    PError(int code, const PString& message);
    PError(int code, const PString& message, const PString& module, const PString& method, int line);
#ifdef PLAYER_SIGVAULT_BUILD
    // From a Windows error code (0: the thread's last error): "Ошибка 0x…:" and the
    // system's English text. Defined by the cryptography add-in.
    PError(int windowsCode, const PString& module, const PString& method, int line);
#endif
    PError(const PError& other) = default;
    PError(PError&& other) noexcept = default;
    PError& operator=(const PError& other) = default;
    PError& operator=(PError&& other) noexcept = default;
    ~PError() = default;

    void setError(int code, const PString& message);
    void setInfo(const PString& module, const PString& method, int line);
    void clear();

    int code() const;
    int line() const;
    PString message() const;
    PString module() const;
    PString method() const;

    // [module:][method:][line][code]message
    PString toString() const;
#ifdef PLAYER_SIGVAULT_BUILD
    // By detail level: 2 adds "module:", 3 "method:", 4 the line, 1 and up "[code]  ";
    // level 0 is the message alone. Defined by the cryptography add-in.
    PString toString(unsigned level) const;
#endif

private:
    PSharedDataPtr<PErrorPrivate> d;
};

// Error-sink convention: with a sink the outcome (no-error included) is stored there
// and nothing is thrown; without one a failure is thrown. Answers whether `error` is
// a success (code 0).
bool pSetError(PError* sink, const PError& error);
// Stores a no-error value in the sink when there is one; answers true.
bool pClearError(PError* sink);

namespace player {
// The module text of an error raised in `file` (a __FILE__): the path below the source
// tree without its extension, "NativeAPI/player/PMethod", whatever the build directory.
PString sourceModule(const char* file);
} // namespace player

// The module text of the current source file.
#define P_MODULE player::sourceModule(__FILE__)

// Raising helpers: the error records this source unit, the function and the line.
#define P_ERROR(code, message) PError((code), PString(message), P_MODULE, PString(__func__), __LINE__)
// The same with a method text of the caller's choice (empty for none).
#define P_ERROR_M(code, message, method) PError((code), PString(message), P_MODULE, PString(method), __LINE__)
// The same without a method text.
#define P_ERROR_NM(code, message) PError((code), PString(message), P_MODULE, PString(), __LINE__)
#define P_THROW(code, message) throw P_ERROR(code, message)
#define P_THROW_M(code, message, method) throw P_ERROR_M(code, message, method)
#define P_THROW_NM(code, message) throw P_ERROR_NM(code, message)
// Reports through the sink convention above; evaluates to the success flag.
#define P_RAISE(sink, code, message) pSetError((sink), P_ERROR(code, message))
#define P_RAISE_NM(sink, code, message) pSetError((sink), P_ERROR_NM(code, message))

#endif
