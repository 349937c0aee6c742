// Files and devices behind handles, with the Windows open dispositions and sharing.
#include "kernel_object.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include "windows.h"

namespace winstandin {

namespace {

// Maps Windows file calls onto POSIX descriptors held by File objects behind handles. CreateFileW
// opens, locks and registers a descriptor; ReadFile and WriteFile find the File again by its
// handle. Both kinds of read go through readWithInterval, whose -2 answer makes a plain handle
// wait in poll and an overlapped one leave a PendingRead on its event. The OVERLAPPED carries the
// outcome: Internal goes from kPending to 0 or to kFailed with an error code, which
// GetOverlappedResult takes apart. Calls that work on names share pathCall, which converts the
// text and turns errno into a Windows error.
constexpr ULONG_PTR kPending = 0x103;
// Or'ed over a Windows error code: ERROR_BAD_COMMAND (22) is kept as 0xC0000016, and masking these
// bits off gives 22 again. kPending has neither bit, so a pending read does not look failed.
constexpr ULONG_PTR kFailed = 0xC0000000u;

// Takes COM1 to COM256 in capitals, with or without the device prefix. The number is meaningful
// only when the answer is true.
bool portNumber(const std::u16string& name, unsigned& number)
{
    std::u16string n = name;
    if (n.compare(0, 4, u"\\\\.\\") == 0)
        n = n.substr(4);
    // Leaves one to three characters after COM, so the number stays below 1000 and cannot overflow
    // before the range check.
    if (n.size() < 4 || n.size() > 6 || n.compare(0, 3, u"COM") != 0)
        return false;
    number = 0;
    for (size_t i = 3; i < n.size(); ++i) {
        if (n[i] < u'0' || n[i] > u'9')
            return false;
        number = number * 10 + (n[i] - u'0');
    }
    return number >= 1 && number <= 256;
}

// Reads what is there, then more while bytes come within the interval time-out.
// Answers the bytes read, or -1 with errno; a hung-up terminal answers -1 with EIO.
long readWithInterval(File& file, unsigned char* buffer, DWORD size)
{
    DWORD interval;
    {
        // Only the copy is made under the lock; the reads and polls below may block and must not
        // hold it.
        std::lock_guard<std::mutex> guard(file.lock);
        interval = file.timeouts.ReadIntervalTimeout;
    }
    long total = 0;
    // A size of 0 skips the loop and answers 0 without touching the descriptor.
    while (static_cast<DWORD>(total) < size) {
        const ssize_t n = ::read(file.fd, buffer + total, size - static_cast<DWORD>(total));
        if (n > 0) {
            total += n;
            // With either value there is no waiting for more: the first successful read ends the
            // call, however few bytes it brought.
            if (interval == 0 || interval == MAXDWORD)
                break;
            pollfd p{file.fd, POLLIN, 0};
            // The cap of one minute also keeps the cast to int positive. A time-out, or a hang-up
            // with no data left, ends the call with the bytes gathered so far.
            if (::poll(&p, 1, static_cast<int>(std::min<DWORD>(interval, 60000))) != 1 || !(p.revents & POLLIN))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already in the buffer are answered as a success; an error or end that stopped the
        // loop is left for a later read to meet.
        if (total > 0)
            break;
        if (n == 0 && !file.terminal)
            return 0; // end of a plain file
        // A read of 0 sets no errno, so a hung-up terminal gets EIO here, which readError turns
        // into ERROR_BAD_COMMAND.
        if (n == 0 || errno != EAGAIN) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        return -2; // nothing there yet
    }
    return total;
}

DWORD readError(int e)
{
    return e == EIO ? ERROR_BAD_COMMAND : errorFromErrno(e);
}

// A read left waiting on an event. It shares ownership of the File, so the descriptor stays open
// while the read is pending, but buffer and overlapped are the caller's raw pointers and must stay
// valid until complete() has run.
struct PendingRead : PendingIo {
    std::shared_ptr<File> file;
    unsigned char* buffer;
    DWORD size;
    OVERLAPPED* overlapped;

    int fd() override { return file->fd; }
    void complete() override
    {
        long n = readWithInterval(*file, buffer, size);
        if (n == -2) {
            // Woken without data (a hang-up shows as readable): fail rather than hang.
            errno = EIO;
            n = -1;
        }
        if (n < 0) {
            overlapped->Internal = kFailed | readError(errno);
            overlapped->InternalHigh = 0;
        } else {
            overlapped->Internal = 0;
            overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
        }
    }
};

} // namespace

File::~File()
{
    if (fd >= 0) {
        // Exclusive mode belongs to the terminal, not to this descriptor, and could outlast the
        // close while another descriptor keeps the terminal open. It is therefore lifted while fd
        // is still usable.
        if (exclusive)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
}

std::string narrowText(const std::u16string& text)
{
    std::string out;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string devicePath(const std::u16string& name)
{
    unsigned number = 0;
    // Windows counts ports from 1 and the tty devices from 0, so COM10 gives /dev/ttyS9. COM0 or
    // COM257 is no port number and is taken as a path.
    if (portNumber(name, number))
        return "/dev/ttyS" + std::to_string(number - 1);
    return narrowText(name);
}

} // namespace winstandin

using namespace winstandin;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    try {
        path = devicePath(fileName);
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Access with neither GENERIC bit also opens for reading.
    int mode = O_RDONLY;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        mode = O_RDWR;
    else if (access & GENERIC_WRITE)
        mode = O_WRONLY;
    switch (disposition) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Non-blocking open: a serial line without carrier must not hang the caller.
    const int fd = ::open(path.c_str(), mode | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // EBUSY is what a terminal in exclusive mode answers to a second open.
        SetLastError(errno == EBUSY ? ERROR_ACCESS_DENIED : errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // From here the File owns fd, so each error return below closes it through the destructor.
    auto file = std::make_shared<File>();
    file->fd = fd;
    file->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    // Any sharing bit gives the same shared lock; the separate read, write and delete bits are not
    // told apart. LOCK_NB makes a conflict fail at once instead of waiting for the other holder.
    if (::flock(fd, (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    file->terminal = ::isatty(fd) == 1;
    if (file->terminal && shareMode == 0 && ::ioctl(fd, TIOCEXCL) != 0) {
        SetLastError(errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Set only after TIOCEXCL succeeded, so the destructor of a failed open does not lift an
    // exclusive mode it did not take.
    file->exclusive = file->terminal && shareMode == 0;
    // Terminals and overlapped handles stay non-blocking because readWithInterval needs EAGAIN to
    // report that nothing is there yet.
    if (!file->overlapped && !file->terminal)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return registerObject(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped)
{
    auto file = findAs<File>(handle);
    if (!file || (!buffer && toRead)) {
        SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (read)
        *read = 0;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (file->overlapped) {
        auto event = overlapped ? findAs<Event>(overlapped->hEvent) : nullptr;
        if (!event) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Cleared before the read, so a signal left from an earlier operation cannot pass for the
        // end of this one.
        event->reset();
        const long n = readWithInterval(*file, bytes, toRead);
        if (n >= 0) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
            if (read)
                *read = static_cast<DWORD>(n);
            event->set();
            return TRUE;
        }
        if (n == -1) {
            overlapped->Internal = kFailed | readError(errno);
            SetLastError(readError(errno));
            return FALSE;
        }
        auto io = std::make_shared<PendingRead>();
        io->file = file;
        io->buffer = bytes;
        io->size = toRead;
        io->overlapped = overlapped;
        // The pending state is stored before the event gets the read, because complete()
        // overwrites both fields and must have the last word.
        overlapped->Internal = kPending;
        overlapped->InternalHigh = 0;
        event->setPending(io);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    for (;;) {
        long n = readWithInterval(*file, bytes, toRead);
        if (n == -2) {
            // A plain handle waits without a limit until the descriptor has something to report,
            // then reads again.
            pollfd p{file->fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n < 0) {
            SetLastError(readError(errno));
            return FALSE;
        }
        if (read)
            *read = static_cast<DWORD>(n);
        return TRUE;
    }
}

// Writes synchronously even on an overlapped handle, looping until all bytes are taken. On a write
// error, written tells how many went out before it.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED)
{
    auto file = findAs<File>(handle);
    if (!file || (!buffer && toWrite)) {
        SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t n = ::write(file->fd, bytes + done, toWrite - done);
        // The output queue is full: wait up to a second for room, then try again, with no limit on
        // the number of tries.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{file->fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(errorFromErrno(errno));
            if (written)
                *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, DWORD* transferred, BOOL wait)
{
    if (!findAs<File>(handle) || !overlapped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped->Internal == kPending) {
        // Without wait a pending read is reported as incomplete at once. The state is checked
        // again after the wait because a signalled event alone does not prove that complete() ran.
        if (!wait || WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0 ||
            overlapped->Internal == kPending) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal & kFailed) {
        SetLastError(static_cast<DWORD>(overlapped->Internal & ~kFailed));
        return FALSE;
    }
    return TRUE;
}

namespace {
// Runs call with the UTF-8 name; it must answer 0, or another value with errno set. The converted
// text lives only during the call, so its pointer must not be kept.
template <typename Call>
BOOL pathCall(LPCWSTR name, Call call)
{
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    try {
        if (call(narrowText(name).c_str()) != 0) {
            SetLastError(errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : errorFromErrno(errno));
            return FALSE;
        }
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
} // namespace

BOOL DeleteFileW(LPCWSTR fileName)
{
    return pathCall(fileName, [](const char* p) { return ::unlink(p); });
}

BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags)
{
    if (!newName || !*newName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Converted before anything is moved, so a malformed new name fails with both files untouched.
    std::string target;
    try {
        target = narrowText(newName);
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL moved = pathCall(existingName, [&](const char* from) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            // link() refuses an existing name; the old name then goes.
            if (::link(from, target.c_str()) != 0)
                return -1;
            return ::unlink(from);
        }
        // rename replaces an existing target in one step, so the target name is never missing in
        // between.
        return ::rename(from, target.c_str());
    });
    if (!moved && errno == EEXIST)
        SetLastError(ERROR_ALREADY_EXISTS);  // what Windows answers for a move onto a name
    return moved;
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
    return pathCall(path, [](const char* p) { return ::rmdir(p); });
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    struct stat st {};
    if (!pathCall(fileName, [&st](const char* p) { return ::stat(p, &st); }))
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Looks at the owner's write bit only, not at whether the calling user may write.
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}
