/*
 * Runs outside programs for tests, makes the pictures and folders they work on, and turns what
 * they print into values to compare. The barcode readers all go through run(), which forks, then
 * feeds the input and collects both outputs in one poll loop with a deadline. Failures come back
 * as empty texts, -1 or false for the caller to check. The temporary folders share one root per
 * process, made on first use under a lock. Memory growth is measured in a forked child that sends
 * a single number back through a pipe.
 */
#include "testsupport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// A name with a slash is taken as a path and not searched for; other names are tried in the PATH
// folders in order, and the first executable match wins. Empty means not found.
std::string findInPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty entry, as between the colons of "/a::/b", is passed over and not read as the
        // current folder.
        if (dir.empty())
            continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

void setNonBlocking(int fd)
{
    // Reads the flags first so that the ones already set survive.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        // Drops the carriage return of a CRLF ending: "a\r\nb\n" gives "a" and "b", with no empty
        // line at the end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Owned by a static in tempDir(), so the destructor removes the whole tree when the program exits
// normally. Setting the environment variable keeps the files for inspection.
struct TempRoot {
    std::string path;
    ~TempRoot()
    {
        if (!path.empty() && !std::getenv("TESSARY_KEEP_TEST_FILES")) {
            // With an error code, a file that can't be removed is ignored; an exception leaving a
            // destructor would end the program.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

} // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds)
{
    RunResult result;
    if (argv.empty())
        return result;
    // Looked up before the fork, so a missing program gives a message in err instead of just an
    // exit code from the child.
    std::string exe = findInPath(argv[0]);
    if (exe.empty()) {
        result.err = "not found: " + argv[0];
        return result;
    }
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe))
        return result;
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep the originals: with its own copy of the input's write end open,
        // it would never see the end of its input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(exe.c_str(), args.data());
        // _exit skips the exit handlers and static destructors copied from the test program, among
        // them the one that deletes the temporary folders.
        _exit(127);
    }
    // The parent lets go of the child's ends. Its own copies of the write ends would keep the
    // reads below from ever reaching end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A program may exit without reading all its input. Ignoring the signal, which holds for the
    // whole process from here on, turns that into a failed write, handled in the loop.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a large input could wait on a child that is itself waiting for its
    // output to be read.
    setNonBlocking(inPipe[1]);
    setNonBlocking(outPipe[0]);
    setNonBlocking(errPipe[0]);

    size_t written = 0;
    int inFd = inPipe[1];
    // With nothing to send, closing at once gives the child an immediate end of input.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[65536];
    while (outOpen || errOpen) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            // Whatever was read before the deadline stays in the result; the killed child is still
            // collected by waitpid below.
            kill(pid, SIGKILL);
            break;
        }
        int waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd fds[3];
        int n = 0;
        // Closed streams take no slot, so positions shift: once output has ended, errors sit at 0
        // and input at 1. -1 marks a stream that was not polled.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
        if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
        if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIdx = n++; }
        if (poll(fds, n, waitMs > 1000 ? 1000 : waitMs) < 0 && errno != EINTR)
            break;
        // A hang-up can arrive without POLLIN, and the read is then what finds the end of file and
        // closes the stream.
        if (outIdx >= 0 && (fds[outIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = read(outPipe[0], buf, sizeof buf);
            if (r > 0) result.out.append(buf, size_t(r));
            else if (r == 0 || errno != EAGAIN) outOpen = false;
        }
        if (errIdx >= 0 && (fds[errIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = read(errPipe[0], buf, sizeof buf);
            if (r > 0) result.err.append(buf, size_t(r));
            else if (r == 0 || errno != EAGAIN) errOpen = false;
        }
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLHUP | POLLERR))) {
            ssize_t w = write(inFd, input.data() + written, input.size() - written);
            if (w > 0) written += size_t(w);
            // A real error, such as a closed reader, counts the whole input as written, so the
            // next line closes the pipe and the outputs are still read.
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) { close(inFd); inFd = -1; }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that timed out or died from a signal keeps the -1 set by RunResult.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool haveTool(const std::string& name)
{
    return !findInPath(name).empty();
}

std::string tempDir()
{
    static std::mutex mutex;
    static TempRoot root;
    static int counter = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (root.path.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable copy ending in a
        // zero.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // On failure the root stays empty, and the next call tries again.
        if (!mkdtemp(buf.data()))
            return std::string();
        root.path = buf.data();
    }
    std::string dir = root.path + "/" + std::to_string(++counter);
    fs::create_directories(dir);
    return dir;
}

bool writePgm(const std::string& path, const std::vector<std::string>& rows, int moduleW, int moduleH, int quiet)
{
    size_t cols = 0;
    for (const auto& r : rows)
        cols = std::max(cols, r.size());
    // Example: 11 modules, a quiet zone of 10 and moduleW 3 give (11 + 20) * 3 = 93 pixels.
    const size_t width = (cols + 2 * size_t(quiet)) * size_t(moduleW);
    const size_t height = (rows.size() + 2 * size_t(quiet)) * size_t(moduleH);
    std::ofstream f(path, std::ios::binary);
    if (!f)
        return false;
    f << "P5\n" << width << " " << height << "\n255\n";
    std::string light(width, char(255));
    for (size_t y = 0; y < height; ++y) {
        size_t moduleRow = y / size_t(moduleH);
        if (moduleRow < size_t(quiet) || moduleRow >= size_t(quiet) + rows.size()) {
            f.write(light.data(), std::streamsize(light.size()));
            continue;
        }
        const std::string& r = rows[moduleRow - size_t(quiet)];
        // The line starts out light, so a row shorter than the widest one is filled up with light
        // modules.
        std::string line(width, char(255));
        for (size_t x = 0; x < r.size(); ++x)
            if (r[x] == '1')
                for (int k = 0; k < moduleW; ++k)
                    line[(x + size_t(quiet)) * size_t(moduleW) + size_t(k)] = 0;
        f.write(line.data(), std::streamsize(line.size()));
    }
    return bool(f);
}

std::vector<std::string> repeatRow(const std::string& row, int height)
{
    // A height of zero or less still gives one row.
    return std::vector<std::string>(size_t(height > 0 ? height : 1), row);
}

std::vector<std::string> readZXing(const std::string& path, const std::string& format)
{
    // The full report keeps texts with spaces or quotes as they are.
    std::vector<std::string> texts;
    std::string report = zxingReport(path, format);
    for (const auto& line : splitLines(report)) {
        const std::string key = "Text:";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        // Taking the outermost quotes keeps those inside the text: "a"b" gives a"b.
        size_t first = line.find('"');
        size_t last = line.rfind('"');
        if (first != std::string::npos && last > first)
            texts.push_back(line.substr(first + 1, last - first - 1));
    }
    return texts;
}

std::string zxingReport(const std::string& path, const std::string& format)
{
    std::vector<std::string> argv = {"ZXingReader"};
    if (!format.empty()) {
        argv.push_back("-format");
        argv.push_back(format);
    }
    argv.push_back(path);
    return run(argv).out;
}

std::vector<std::string> readZbar(const std::string& path)
{
    RunResult r = run({"zbarimg", "-q", "--raw", "-Sbinary", path});
    std::vector<std::string> texts;
    if (r.exitCode != 0 || r.out.empty())
        return texts;
    // With -Sbinary zbarimg writes the raw bytes of one symbol followed by a line feed.
    std::string out = r.out;
    // Just one line feed goes, so a text that itself ends in one keeps it.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    texts.push_back(out);
    return texts;
}

std::vector<std::string> readDmtx(const std::string& path)
{
    RunResult r = run({"dmtxread", path});
    std::vector<std::string> texts;
    // The whole output becomes one entry, with nothing split or trimmed.
    if (r.exitCode == 0 && !r.out.empty())
        texts.push_back(r.out);
    return texts;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string readZXingBytes(const std::string& path, const std::string& format)
{
    std::vector<std::string> argv = {"ZXingReader", "-bytes"};
    if (!format.empty()) {
        argv.push_back("-format");
        argv.push_back(format);
    }
    argv.push_back(path);
    RunResult r = run(argv);
    // Unlike zxingReport, output from a failed run is dropped.
    return r.exitCode == 0 ? r.out : std::string();
}

std::set<std::string> nmNames(const std::string& listing)
{
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // A line such as "0000 T name" gives name; repeated names collapse in the set.
        const std::string::size_type space = line.rfind(' ');
        // AddressSanitizer's one-definition-rule markers of exported variables are left out.
        if (space != std::string::npos && line.compare(space + 1, 10, "__odr_asan") != 0)
            names.insert(line.substr(space + 1));
    }
    return names;
}

namespace {

int64_t vmPeakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmPeak:") == 0)
            return std::atoll(line.c_str() + 7) * 1024;
    return -1;
}

} // namespace

int64_t peakMemoryGrowth(const std::function<void()>& call)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int64_t before = vmPeakBytes();
        // Runs in the child alone, so what it does to memory is gone with the child and can't
        // affect the next measurement.
        call();
        const int64_t after = vmPeakBytes();
        const int64_t growth = before < 0 || after < 0 ? -1 : after - before;
        const bool sent = ::write(fds[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t growth = -1;
    // A child that crashes inside call closes the pipe without writing, so the read comes back
    // short and the answer is -1.
    if (child < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return growth;
}

} // namespace testsupport
