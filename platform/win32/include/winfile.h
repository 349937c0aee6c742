#ifndef WINBASE_STANDIN_WINFILE_H
#define WINBASE_STANDIN_WINFILE_H

// Files on POSIX: opening with the Windows dispositions and sharing, overlapped reads, file
// search, unique temporary files and the run-time locale. "COM1" and "\\.\COM1" name
// /dev/ttyS0, and so on; any other name is a path.

#include <cstdint>

#include "winprocess.h"
#include "winsystime.h"

typedef uintptr_t ULONG_PTR;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define ERROR_HANDLE_EOF 38u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_BAD_COMMAND 22u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_DIR_NOT_EMPTY 145u

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // the state of the operation
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// No sharing (0) takes an exclusive flock and, on a terminal, TIOCEXCL; any sharing a
// shared flock. Files made here are readable and writable by the user only.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// On an overlapped handle the read completes at once when data is there, otherwise it is
// left pending (ERROR_IO_PENDING) and completes during a wait on its event. A terminal
// that hung up fails the read with ERROR_BAD_COMMAND.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, DWORD* transferred, BOOL wait);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL RemoveDirectoryW(LPCWSTR path);
// Within one file system; without MOVEFILE_REPLACE_EXISTING an existing new name fails.
#define MOVEFILE_REPLACE_EXISTING 0x1u
BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
DWORD GetFileAttributesW(LPCWSTR fileName);

// Names path + the first three characters of prefix + the number in upper-case hexadecimal
// + ".tmp". unique 0: a random number, the file created exclusively (0600); answers the
// number, 0 on failure. Another unique value only makes the name.
uint32_t GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, uint32_t unique, LPWSTR tempFileName);

// The folder part as it is; the name part may hold '*' and '?' and matches case-sensitively.
// Entries come in the folder's own order; "." and ".." are listed as on Windows.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// setlocale with a wide name; the answer lives until the next call on the thread.
WCHAR* _wsetlocale(int category, const WCHAR* locale);

namespace winstandin {
// The path a file name opens: the serial-port names mapped, others unchanged.
std::string devicePath(const std::u16string& name);
} // namespace winstandin

#endif
