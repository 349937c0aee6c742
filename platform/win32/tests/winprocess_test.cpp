// Kernel objects, processes, files and temporary names of the Windows layer.
#include <gtest/gtest.h>

#include <windows.h>
#include <winfile.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Covers command-line splitting and quoting, child processes, events and threads, temporary files,
// directory search and serial port names. Process tests start real programs through one helper and
// collect them through another, which waits, reads the exit code and closes both handles. A
// successful start must therefore be finished once, or its handles closed by the test itself.
// Strings are widened one char at a time, so only ASCII paths and commands survive the conversion.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Outcome of one start. The handles in info are open only when ok is true and belong to whoever
// holds the record; error has a meaning only when ok is false.
struct Started {
    PROCESS_INFORMATION info{};
    bool ok = false;
    DWORD error = 0;
};

Started start(const std::u16string& commandLine, const std::u16string& folder = std::u16string())
{
    Started s;
    // CreateProcessW takes a writable command line, so it gets a private copy rather than the
    // caller's constant string.
    std::u16string line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With a null application name the program comes from the first word of the command line. An
    // empty folder is passed as null, so the child keeps the current directory.
    s.ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                          &startup, &s.info) != FALSE;
    // Read at once, before another call can overwrite the error.
    s.error = GetLastError();
    return s;
}

// Waits for the process, returns its exit code and closes both handles, so it must not be called
// twice for the same start. The process id in the record stays readable afterwards.
DWORD finish(Started& s, DWORD ms = 10000)
{
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, ms), WAIT_OBJECT_0);
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    CloseHandle(s.info.hProcess);
    CloseHandle(s.info.hThread);
    return code;
}

} // namespace

// Backslashes matter only in front of a quote. An even run is halved and the quote opens or closes
// a section: four backslashes and a quote give two backslashes and start quoting. An odd run is
// halved, rounding down, and the quote is literal: three and a quote give one backslash and a
// quote. A doubled quote inside a quoted section gives one literal quote and the section goes on.
TEST(CommandLine, SplitAsTheRunTimeDoes)
{
    // Source: the C run time's documented examples of command-line parsing, after a program name.
    const struct {
        const char16_t* line;
        std::vector<std::u16string> args;
    } table[] = {
        {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        {u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        // The program name: up to the closing quote, backslashes literal.
        {u"\"C:\\Program Files\\x.exe\" -a", {u"C:\\Program Files\\x.exe", u"-a"}},
        {u"prog\ttab  \"\"", {u"prog", u"tab", u""}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.line, row.line + std::char_traits<char16_t>::length(row.line)));
        EXPECT_EQ(winstandin::splitCommandLine(row.line), row.args);
    }
}

TEST(CommandLine, QuotingRoundTrips)
{
    // Holds what a join can easily lose: an empty argument, spaces and tabs, trailing backslashes,
    // embedded quotes, shell characters and non-ASCII letters.
    const std::vector<std::u16string> args = {u"/bin/prog", u"", u"a b", u"end\\", u"q\"uote", u"\\\\\"", u"a&touch x;.pdf",
                                              u"tab\there", u"Кириллица"};
    const std::u16string line = winstandin::joinCommandLine(args);
    EXPECT_EQ(winstandin::splitCommandLine(line), args);
    // A program name ending in a backslash keeps it: the first argument has no escapes.
    const std::vector<std::u16string> folderFirst = {u"dir a\\", u"b", u"c d"};
    // Doubling the backslash, as later arguments require, would make the program name come back
    // with two.
    EXPECT_EQ(winstandin::joinCommandLine(folderFirst), u"\"dir a\\\" \"b\" \"c d\"");
    EXPECT_EQ(winstandin::splitCommandLine(winstandin::joinCommandLine(folderFirst)), folderFirst);
    // Source: the quoted forms by the rules above (hand computation).
    EXPECT_EQ(winstandin::quoteArgument(u"end\\"), u"\"end\\\\\"");
    // One backslash goes before the inner quote, and the outer pair is added even where nothing
    // needs it, as the next check shows.
    EXPECT_EQ(winstandin::quoteArgument(u"q\"uote"), u"\"q\\\"uote\"");
    EXPECT_EQ(winstandin::quoteArgument(u"plain"), u"\"plain\"");
}

TEST(Process, ArgumentsFolderAndExitCode)
{
    const std::string dir = testsupport::tempDir();
    // The first name is absolute and holds a space and quotes, so it tests quoting. The second is
    // relative, so it lands in dir only if the folder was applied.
    Started s = start(u"touch " + winstandin::quoteArgument(wide(dir + "/a b \"c\"")) + u" relative", wide(dir));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(finish(s), 0u);
    EXPECT_TRUE(fs::exists(dir + "/a b \"c\""));
    EXPECT_TRUE(fs::exists(dir + "/relative"));

    Started f = start(u"false");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(finish(f), 1u); // Source: false exits with 1

    // The quotes keep the path with its space as one program name. The start fails, so there are
    // no handles to finish.
    Started missing = start(u"\"" + wide(dir) + u"/nothing here\" x");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
}

TEST(Process, HandlesAreNotInherited)
{
    const int fd = ::open("/dev/null", O_RDONLY); // no close-on-exec
    // Numbers 0 to 2 are the standard streams, which a child may well have open for its own
    // reasons.
    ASSERT_GE(fd, 3);
    // The child starts while the descriptor is still open here, so its absence there cannot come
    // from the close below.
    Started s = start(u"test -e /proc/self/fd/" + wide(std::to_string(fd)));
    ::close(fd);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(finish(s), 1u); // test: the descriptor is not there
}

TEST(Process, TimeOutAndTermination)
{
    Started s = start(u"sleep 30");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 100), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 0), WAIT_TIMEOUT);
    // Closing the handles does not end the process; it is still running when opened again by its
    // id.
    CloseHandle(s.info.hProcess);
    CloseHandle(s.info.hThread);
    HANDLE again = OpenProcess(PROCESS_TERMINATE, FALSE, s.info.dwProcessId);
    ASSERT_NE(again, nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(TerminateProcess(again, 7));
    EXPECT_EQ(WaitForSingleObject(again, 5000), WAIT_OBJECT_0);
    // The child would sleep for 30 seconds, so an end within 5 comes from the termination.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(TerminateProcess(again, 0)); // already ended
    CloseHandle(again);
    // Signal 0 sends nothing and only asks whether the process exists. An unreaped child would
    // still answer with 0.
    EXPECT_NE(::kill(static_cast<pid_t>(s.info.dwProcessId), 0), 0); // reaped, no zombie
}

TEST(Process, EndedChildIsNotOpenedAgain)
{
    Started s = start(u"true");
    ASSERT_TRUE(s.ok);
    const DWORD pid = s.info.dwProcessId;
    EXPECT_EQ(finish(s), 0u);
    // Its number may belong to another process by now: no handle to it.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, pid), nullptr);
}

TEST(Sync, EventsAndThreads)
{
    // The second argument selects manual reset and the third the initial state: this event starts
    // unset, the next one set.
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(automatic && manual);
    const HANDLE both[2] = {automatic, manual};
    // Only the manual event is set, so the answer carries its index, 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0); // manual stays set
    SetEvent(automatic);
    // Both are set now. Index 0 wins, and this wait also resets the automatic event, so the next
    // one times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0); // lowest index first
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);         // auto-reset consumed
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);

    struct Arg {
        HANDLE event;
    } arg{automatic};
    // The thread reads arg from this test's stack, so the test must not return before the thread
    // is done with it.
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        Sleep(50);
        SetEvent(static_cast<Arg*>(p)->event);
        return 42;
    }, &arg, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 5000), WAIT_OBJECT_0);
    // The event is set before the thread returns, so the thread needs its own wait before its exit
    // code is final.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    for (HANDLE h : {automatic, manual, thread})
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, TemporaryNames)
{
    const std::string dir = testsupport::tempDir();
    WCHAR name[MAX_PATH];
    // Number 0 asks for a free number and creates the file; the number chosen is the return value.
    const uint32_t n = GetTempFileNameW(wide(dir).c_str(), u"settings", 0, name);
    ASSERT_NE(n, 0u);
    const std::u16string path(name);
    const std::string narrow(path.begin(), path.end());
    // Source: path, the first three characters of the prefix, the number in hexadecimal, ".tmp".
    char expected[64];
    std::snprintf(expected, sizeof expected, "/set%X.tmp", n);
    EXPECT_EQ(narrow, dir + expected);
    struct stat st {};
    ASSERT_EQ(::stat(narrow.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Only the low 16 bits of a given number are used: 0x1234A becomes 0x234A, both in the name
    // and in the result.
    EXPECT_EQ(GetTempFileNameW(wide(dir).c_str(), u"ab", 0x1234A, name), 0x234Au);
    EXPECT_EQ(std::u16string(name), wide(dir + "/ab234A.tmp"));
    EXPECT_FALSE(fs::exists(dir + "/ab234A.tmp")); // a given number only names
}

TEST(Files, OpenSearchAndDelete)
{
    const std::string dir = testsupport::tempDir();
    const std::u16string a = wide(dir + "/a.png");
    // Share mode 0 refuses other opens while this handle lives. CREATE_NEW below still reports the
    // existing name, whereas OPEN_EXISTING meets the sharing conflict.
    HANDLE file = CreateFileW(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(CreateFileW(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "png", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    CloseHandle(file);
    std::ofstream(dir + "/b.png") << "x";
    std::ofstream(dir + "/c.txt") << "x";

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(dir + "/*.png").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::set<std::u16string> names;
    // FindFirstFileW has already delivered the first match, so it is stored before the next is
    // requested.
    do
        names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    // FALSE ends the loop on failure as well as at the end, and only this code tells them apart.
    // It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // A set is compared because the order of directory entries is not fixed.
    EXPECT_EQ(names, (std::set<std::u16string>{u"a.png", u"b.png"}));
    EXPECT_EQ(FindFirstFileW(wide(dir + "/*.gif").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(DeleteFileW(a.c_str()));
    EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES);
    // b.png and c.txt are still inside, so the removal must be refused.
    EXPECT_FALSE(RemoveDirectoryW(wide(dir).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
}

TEST(Files, SerialPortNames)
{
    // Source: COMn is the n-th serial line, /dev/ttyS(n-1); other names are paths.
    const struct {
        const char16_t* name;
        const char* path;
    } table[] = {
        {u"COM1", "/dev/ttyS0"}, {u"\\\\.\\COM10", "/dev/ttyS9"}, {u"COM256", "/dev/ttyS255"},
        {u"COM0", "COM0"},       {u"COM257", "COM257"},          {u"com1", "com1"},
        {u"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    // COM10 maps to 10 - 1 = 9 once its device prefix is dropped. Numbers outside 1 to 256 and
    // lower-case names pass through unchanged as paths.
    for (const auto& row : table)
        EXPECT_EQ(winstandin::devicePath(row.name), row.path);
}
