// Child processes: the Windows command line split into an argument vector for posix_spawn.
#include "kernel_object.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include "windows.h"

extern char** environ;

namespace winstandin {

namespace {

// Throws utf8::exception on broken UTF-16, so callers must catch it before it leaves the
// Windows-style interface.
std::string narrow(const std::u16string& text)
{
    std::string out;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

// The descriptor becomes readable when the process ends, which is what lets a process be waited on
// with poll. Returns -1 on failure.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// One child of ours. It is reaped once, by whoever sees it end first.
struct Child {
    pid_t pid = 0;
    int pidfd = -1;
    std::mutex lock;
    // False for a process reached through OpenProcess that we did not start; waitpid cannot
    // collect such a one.
    bool ours = true;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;

    ~Child()
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }
    // Tells without blocking whether the process is over, and reaps our own child on the first
    // call that finds it so. The lock and the reaped flag keep two threads from both calling
    // waitpid, which could hit a reused process number.
    bool ended()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (reaped)
            return true;
        if (!ours) {
            pollfd p{pidfd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the status was already collected elsewhere, so the end is certain but the
        // exit code is lost and 0 is reported.
        if (r == pid || (r < 0 && errno == ECHILD)) {
            reaped = true;
            // Death by a signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
            exitCode = r == pid ? (WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                                     : static_cast<DWORD>(128 + WTERMSIG(status)))
                                : 0;
            return true;
        }
        return false;
    }
};

// Children still running whose handles are all closed: reaped on later calls.
struct Children {
    // Guards both containers. Where both locks are needed, this one is taken before a Child's own
    // lock, as sweepOrphans does; taking them in the other order could deadlock.
    std::mutex lock;
    // Weak, so that the table does not keep a child alive. An expired entry still has a use: it
    // tells OpenProcess that the number belonged to a child already let go.
    std::map<pid_t, std::weak_ptr<Child>> live;
    std::vector<std::shared_ptr<Child>> orphans;
};
Children& children()
{
    static Children c;
    return c;
}

void sweepOrphans()
{
    std::lock_guard<std::mutex> guard(children().lock);
    auto& orphans = children().orphans;
    for (size_t i = 0; i < orphans.size();) {
        if (orphans[i]->ended()) {
            // The table entry goes first because the process number is read from the orphan that
            // the next line may destroy.
            children().live.erase(orphans[i]->pid);
            orphans.erase(orphans.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

class Process : public KernelObject {
public:
    explicit Process(std::shared_ptr<Child> child) : child(std::move(child)) {}
    ~Process() override
    {
        // When the last owner goes while the child still runs, the child is parked as an orphan;
        // otherwise nothing would wait for it and it would stay a zombie. The destructor takes the
        // children lock, so a Process must not be destroyed while that lock is held.
        if (child.use_count() == 1 && !child->ended()) {
            std::lock_guard<std::mutex> guard(children().lock);
            children().orphans.push_back(child);
        }
    }
    int waitFd() override { return child->pidfd; }
    // Nothing is consumed: once ended, a process stays signalled for every waiter.
    bool acquire() override { return child->ended(); }

    std::shared_ptr<Child> child;
};

// The first argument: up to the next quote when it starts with one, else up to a blank.
size_t splitProgram(const std::u16string& line, std::u16string& program)
{
    // Returns the index just after the program. Backslashes have no special meaning here, so
    // "C:\dir\" in quotes ends at its second quote.
    size_t i = 0;
    if (i < line.size() && line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"')
            program += line[i++];
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
            program += line[i++];
    }
    return i;
}

} // namespace

std::vector<std::u16string> splitCommandLine(const std::u16string& line)
{
    std::vector<std::u16string> args;
    std::u16string program;
    size_t i = splitProgram(line, program);
    // Pushed even when empty, so the result has at least one element; CreateProcessW relies on
    // that when it takes the front.
    args.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= line.size())
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char16_t c = line[i];
            if (c == u'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. With an
                // even count the quote is left in place, and the next turn of the loop handles it
                // as a grouping quote.
                if (i < line.size() && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
            } else if (c == u'"') {
                // Inside quotes a doubled quote adds one quote and the group stays open: "a""b"
                // reads as a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && (c == u' ' || c == u'\t')) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        // Reached for an empty pair of quotes too, so an empty argument is kept. An unclosed quote
        // runs to the end of the line.
        args.push_back(arg);
    }
    return args;
}

std::u16string quoteArgument(const std::u16string& argument)
{
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            // The pending backslashes are doubled and one more escapes the quote, so a\"b is
            // written with three backslashes before its quote and splits back to one.
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, u'\\');
    out += u'"';
    return out;
}

std::u16string joinCommandLine(const std::vector<std::u16string>& arguments)
{
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += u' ';
        // The program name is read without escapes, so its backslashes stay as they are.
        line += i == 0 ? u"\"" + arguments[0] + u"\"" : quoteArgument(arguments[i]);
    }
    return line;
}

} // namespace winstandin

using namespace winstandin;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION information)
{
    // No background thread collects finished orphans, so each new start does it.
    sweepOrphans();
    if ((!applicationName && !commandLine) || !information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args;
    std::string program;
    std::string folder;
    try {
        // With no command line, the application name is itself split as one, so a blank in it
        // starts another argument.
        for (const auto& a : splitCommandLine(commandLine ? std::u16string(commandLine) : std::u16string(applicationName)))
            args.push_back(narrow(a));
        program = applicationName ? narrow(applicationName) : args.front();
        if (currentDirectory)
            folder = narrow(currentDirectory);
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // A relative program is taken from the current folder only when it names a folder part.
    if (!folder.empty() && program.find('/') != std::string::npos && program[0] != '/') {
        // The folder change happens in the child before the program is loaded, so "bin/tool" would
        // be sought in the new folder. Prefixing our own current folder keeps its meaning. getcwd
        // allocates the buffer here, hence the free.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) {
            program = std::string(cwd) + "/" + program;
            std::free(cwd);
        }
    }
    // These pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes every descriptor from 3 up in the child, leaving it standard input, output and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass through to the new program, so it starts
    // with an empty mask and default handling.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The environment is used as a null-terminated array of char pointers in the POSIX form, not
    // as a block of wide strings.
    char** env = environment ? static_cast<char**>(environment) : environ;
    const int rc = program.find('/') == std::string::npos
                       ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), env)
                       : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns its error number as the result, so rc is converted and errno is not
        // consulted.
        SetLastError(rc == ENOENT || rc == ENOTDIR ? ERROR_FILE_NOT_FOUND : errorFromErrno(rc));
        return FALSE;
    }
    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->pidfd = pidfdOpen(pid);
    {
        std::lock_guard<std::mutex> guard(children().lock);
        // Replaces an expired entry if the system has reused the number of an earlier child.
        children().live[pid] = child;
    }
    // Each handle has its own Process object but both share one Child, so the exit code is
    // collected once and either handle can report it.
    information->hProcess = registerObject(std::make_shared<Process>(child));
    // The main thread is waited on as the process itself.
    information->hThread = registerObject(std::make_shared<Process>(child));
    information->dwProcessId = static_cast<DWORD>(pid);
    information->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    std::shared_ptr<Child> child;
    {
        std::lock_guard<std::mutex> guard(children().lock);
        auto it = children().live.find(static_cast<pid_t>(processId));
        if (it != children().live.end()) {
            // A child still held somewhere is shared rather than opened again, so all its handles
            // see the same exit code.
            child = it->second.lock();
            // A child of ours that ended and was let go: its number may be another's now.
            if (!child) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        }
    }
    if (!child) {
        // Not a child of ours: only reachable while it runs.
        const int fd = pidfdOpen(static_cast<pid_t>(processId));
        if (fd < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        child = std::make_shared<Child>();
        child->pid = static_cast<pid_t>(processId);
        child->pidfd = fd;
        child->ours = false;
    }
    return registerObject(std::make_shared<Process>(child));
}

BOOL TerminateProcess(HANDLE handle, uint32_t exitCode)
{
    auto process = findAs<Process>(handle);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Child& child = *process->child;
    if (child.ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The pidfd names the exact process even if its number is reused; kill by number is the
    // fallback when that call fails.
    if (::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0) != 0 && ::kill(child.pid, SIGKILL) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    // A killed child ends at once; reap it here so that it leaves no zombie behind.
    pollfd p{child.pidfd, POLLIN, 0};
    ::poll(&p, 1, 2000);
    // Replaces the 137 recorded for SIGKILL by the code the caller asked for. The guard comes
    // after ended(), which takes the same non-recursive lock. If the process has not ended within
    // the 2 seconds, the call still succeeds and the requested code is not stored.
    if (child.ended()) {
        std::lock_guard<std::mutex> guard(child.lock);
        child.exitCode = exitCode;
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* code)
{
    auto process = findAs<Process>(handle);
    // The answer below calls ended() before reading exitCode, since that call is what fills it in
    // for our own child. A normal exit status is at most 255 and so cannot be mistaken for
    // STILL_ACTIVE, 259.
    if (!process || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = process->child->ended() ? process->child->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetProcessId(HANDLE handle)
{
    auto process = findAs<Process>(handle);
    // A handle that is not a process gives 0, and the last error is not set here.
    return process ? static_cast<DWORD>(process->child->pid) : 0;
}
