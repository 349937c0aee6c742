/*
 * Implements Win32 calls for the last error, the process id, the temporary folder, directory
 * creation and message texts over POSIX and the C library. Calls that report an error write it to
 * the slot win_last_error_slot gives, which GetLastError and SetLastError also use. Paths are
 * UTF-16 for the caller and UTF-8 for the system, and a failed conversion becomes an error code
 * instead of an exception. Both FormatMessage variants share one template that looks the code up
 * in a table.
 */
#include "windows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

namespace {

// One last error per thread for every module of the process, kept in the shared kernel32.
#define lastError (*win_last_error_slot())

struct SystemMessage {
    DWORD code;
    const char* text;
};

// Our own wording for the codes this layer itself sets.
const SystemMessage systemMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file was not found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path was not found.\r\n"},
    {ERROR_ACCESS_DENIED, "Access to the object was refused.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for the operation.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the answer.\r\n"},
    {ERROR_ALREADY_EXISTS, "An object of that name already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The name is too long.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for the code.\r\n"},
#include "crypto_messages.inc"
};

const char* findMessage(DWORD code)
{
    for (const SystemMessage& m : systemMessages)
        if (m.code == code)
            return m.text;
    return nullptr;
}

// Any errno not listed comes out as ERROR_ACCESS_DENIED, a full disk as well as a refused
// permission.
DWORD errorFromErrno(int e)
{
    switch (e) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
    }
}

// The system table must be the sole source asked for, so a request that adds a string or a module
// is refused. The caller must also ask for inserts to be ignored, since no arguments are filled
// in.
bool servedRequest(DWORD flags, DWORD languageId)
{
    const DWORD source = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
    if ((flags & source) != FORMAT_MESSAGE_FROM_SYSTEM || !(flags & FORMAT_MESSAGE_IGNORE_INSERTS))
        return false;
    return languageId == 0 || languageId == 1033;
}

template <typename Char>
DWORD formatMessage(DWORD flags, DWORD messageId, DWORD languageId, Char* buffer, DWORD size)
{
    if (!buffer || !servedRequest(flags, languageId)) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const char* text = findMessage(messageId);
    if (!text) {
        lastError = ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    // The texts are ASCII, one unit a character.
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    Char* out = buffer;
    // In this mode buffer is really the address of a pointer, which receives the new block, and
    // size is not consulted. The block comes from calloc, so the caller must release it with
    // LocalFree, which calls free.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        out = static_cast<Char*>(std::calloc(length + 1, sizeof(Char)));
        if (!out) {
            lastError = ERROR_NOT_ENOUGH_MEMORY;
            return 0;
        }
        *reinterpret_cast<Char**>(buffer) = out;
    } else if (size < length + 1) {
        // The terminator needs room too: a text of 27 characters fits a size of 28 but not of 27.
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (DWORD i = 0; i < length; ++i)
        out[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
    out[length] = 0;
    return length;
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD code)
{
    lastError = code;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so path is never empty when back() is called below.
    std::string path = (env && *env) ? env : "/tmp/";
    if (path.back() != '/')
        path += '/';
    std::u16string wide;
    try {
        utf8::utf8to16(path.begin(), path.end(), std::back_inserter(wide));
    } catch (const utf8::exception&) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const DWORD needed = static_cast<DWORD>(wide.size() + 1);
    // The two results differ by the terminator: for "/tmp/" a short or null buffer yields 6, the
    // size to provide, and success yields 5. The last error is left alone.
    if (!buffer || bufferLength < needed)
        return needed;
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
    buffer[wide.size()] = 0;
    return needed - 1;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    if (!path || !*path) {
        lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    std::u16string wide(path);
    std::string narrow;
    try {
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(narrow));
    } catch (const utf8::exception&) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // The new directory is open to its owner alone; the security attributes are ignored.
    if (::mkdir(narrow.c_str(), S_IRWXU) != 0) {
        lastError = errorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size, void*)
{
    return formatMessage(flags, messageId, languageId, buffer, size);
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size, void*)
{
    return formatMessage(flags, messageId, languageId, buffer, size);
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
