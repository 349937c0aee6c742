#ifndef WINBASE_STANDIN_WINPROCESS_H
#define WINBASE_STANDIN_WINPROCESS_H

// Kernel objects on POSIX: events, threads and child processes behind handles, and the
// waits on them. A process is started with posix_spawn from the Windows command line split
// into arguments by the system's quoting rules; no shell is involved.

#include <cstdint>
#include <string>
#include <vector>

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef void* HANDLE;
typedef void* LPVOID;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define ERROR_INVALID_HANDLE 6u
#define ERROR_BAD_FORMAT 11u
#define ERROR_BAD_EXE_FORMAT 193u

#define PROCESS_TERMINATE 0x0001u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define STILL_ACTIVE 259u

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
BOOL CloseHandle(HANDLE object);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Any one of the objects (waitAll must be FALSE); the lowest signalled index wins.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// The program is applicationName, or else the command line's first argument; a name
// without a '/' is looked up in PATH. Handles are never inherited: the child gets only
// standard input, output and error. Creation flags and the start-up information are not
// looked at; environment null means ours.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL TerminateProcess(HANDLE process, uint32_t exitCode);
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);
DWORD GetProcessId(HANDLE process);

namespace winstandin {

// The arguments of a command line as the C run time splits it: blanks and tabs separate,
// double quotes group, 2n backslashes before a quote give n and the quote counts, 2n+1 give
// n and a literal quote, other backslashes are literal, "" inside quotes is one quote. The
// first argument is read up to the next quote or blank without escapes.
std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine);
// One argument quoted so that splitCommandLine gives it back unchanged.
std::u16string quoteArgument(const std::u16string& argument);
// The arguments quoted and joined by blanks; the first, the program, in plain quotes (it
// cannot hold a quote).
std::u16string joinCommandLine(const std::vector<std::u16string>& arguments);

} // namespace winstandin

#endif
