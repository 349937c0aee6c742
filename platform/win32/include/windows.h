#ifndef WINBASE_STANDIN_WINDOWS_H
#define WINBASE_STANDIN_WINDOWS_H

// The Windows base calls of the cryptography add-in, on POSIX. Wide characters are
// UTF-16 code units (char16_t); the last error is per thread.

#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HLOCAL;
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_MR_MID_NOT_FOUND 317u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define MAX_PATH 260

DWORD GetLastError();
void SetLastError(DWORD code);
DWORD GetCurrentProcessId();

// The user's temporary folder with a final separator: $TMPDIR, else "/tmp/". Answers the
// characters written without the terminator, or the size needed with it when the buffer
// is too small (nothing written), or 0 on failure.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// Makes the folder private to the user (0700). An existing name fails with ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);

// Only FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_IGNORE_INSERTS is served, with or
// without FORMAT_MESSAGE_ALLOCATE_BUFFER (then `buffer` is really a pointer to the pointer,
// released with LocalFree). The texts end in CR LF as the system's do; an unknown code
// answers 0 with ERROR_MR_MID_NOT_FOUND. Languages 0 and 1033 are served.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);

typedef unsigned int UINT;
typedef const char* LPCCH;
typedef BOOL* LPBOOL;

#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

// The ANSI code page: $TESSARY_ANSI_CODE_PAGE (a number), else 1251.
UINT GetACP();
// Through iconv. A length of -1 takes the text up to and with its NUL; a zero output size
// asks for the size. Without MB_ERR_INVALID_CHARS a byte that does not decode gives
// U+FFFD; without WC_ERR_INVALID_CHARS an unmappable unit gives the default character
// ("?" unless one is given; none may be given for CP_UTF8).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int textLength, LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int textLength,
                        LPCCH defaultChar, LPBOOL usedDefaultChar);

// System version: an NT platform (2) of our own version numbers.
#define VER_PLATFORM_WIN32_NT 2u
typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    uint16_t wServicePackMajor;
    uint16_t wServicePackMinor;
    uint16_t wSuiteMask;
    uint8_t wProductType;
    uint8_t wReserved;
} OSVERSIONINFOEXW;
typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
// Served for the two structure sizes only (276 and 284 bytes).
BOOL GetVersionExW(LPOSVERSIONINFOW info);

#include "wintime.h"

#include "win_module.h"
#include "winsystime.h"

#endif
