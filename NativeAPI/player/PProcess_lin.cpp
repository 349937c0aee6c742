/*
 * Runs shell commands to completion and supplies random numbers and strings. execCommand starts
 * the shell with popen, drains its output, collects the status with pclose and turns the outcome,
 * exceptions included, into a PError. The random helpers draw from randomEngine(), which looks up
 * the calling thread's generator in a locked table.
 */
#include "PProcess.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace {

const char kModule[] = "NativeAPI/player/PProcess_lin";

PError processError(int code, const std::string& message, const char* method)
{
    return PError(code, PString(message), PString(kModule), PString(method), 0);
}

PError notStarted(int err)
{
    // The offset keeps system errors apart from the small codes 1 and 2 used elsewhere here. On
    // Linux EMFILE is 24, which gives 65559.
    return processError(65535 + err, "Failed to open process", "execCommand");
}

} // namespace

PError PProcess::execCommand(const PString& command)
{
    try {
        // Running the command is the job: the shell gives the caller pipes, redirections and quoting.
        FILE* pipe = ::popen(command.toStdString().c_str(), "r");
        if (!pipe)
            return notStarted(errno);
        // The output is not wanted, but read to its end: a pipe closed unread would end a
        // command that still writes with SIGPIPE, and that would count as its failure.
        char sink[4096];
        while (std::fread(sink, 1, sizeof sink, pipe) > 0) {
        }
        int status;
        do {
            status = ::pclose(pipe);
        } while (status == -1 && errno == EINTR);
        if (status == -1)
            return processError(65535 + errno, "Failed to wait for process", "execCommand");
        // The status is packed, so WEXITSTATUS means something only after WIFEXITED holds. On
        // Linux "exit 3" arrives as 768, from which WEXITSTATUS takes 3.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return PError();
        if (WIFEXITED(status))
            return processError(1, "Process exited with status " + std::to_string(WEXITSTATUS(status)),
                                "execCommand");
        return processError(1, "Process ended by signal " + std::to_string(WTERMSIG(status)), "execCommand");
    } catch (const PError& e) {
        return e;
    } catch (const std::exception& e) {
        return processError(2, e.what(), "execCommand");
    } catch (...) {
        return processError(2, std::string(), "execCommand");
    }
}

PError PProcess::startDetached(const PString&, const std::vector<PString>&)
{
    return processError(1, "Operation is not supported", "startDetached");
}

namespace player {

namespace {

struct Engines {
    std::mutex lock;
    std::map<std::thread::id, std::unique_ptr<std::mt19937_64>> byThread;
};

Engines& engines()
{
    static Engines table;
    return table;
}

const char kDigits[] = "0123456789";

} // namespace

std::mt19937_64& randomEngine()
{
    Engines& table = engines();
    // The lock covers the lookup and the first seeding, not later use of the engine. The returned
    // reference stays good after unlocking because inserting into a map moves no elements and
    // entries are not erased.
    std::lock_guard<std::mutex> guard(table.lock);
    std::unique_ptr<std::mt19937_64>& engine = table.byThread[std::this_thread::get_id()];
    if (!engine) {
        std::random_device device("default");
        engine.reset(new std::mt19937_64(device()));
    }
    return *engine;
}

uint32_t randomInt(uint32_t a, uint32_t b)
{
    // The distribution requires a <= b; reversed bounds would be undefined behaviour.
    if (a > b)
        std::swap(a, b);
    std::uniform_int_distribution<uint32_t> distribution(a, b);
    return distribution(randomEngine());
}

double randomReal(double a, double b)
{
    // An output of 2^63 gives x = 0.5, so bounds 2 and 6 yield 4. Conversion to double rounds, so
    // outputs next to 2^64 give x = 1 and b itself can be returned.
    const double x = static_cast<double>(randomEngine()()) / 18446744073709551616.0;
    return a + (b - a) * x;
}

std::string randomString(int length, const std::string& alphabet)
{
    if (length < 1 || alphabet.empty())
        return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    // randomInt includes both bounds, so the last index is passed, 9 for the ten digits. The test
    // for an empty alphabet above keeps this subtraction from wrapping.
    const uint32_t last = static_cast<uint32_t>(alphabet.size() - 1);
    for (char& c : out)
        c = alphabet[randomInt(0, last)];
    return out;
}

std::string randomString(int length, unsigned classes)
{
    // An empty alphabet is how an unknown class ends as an empty string in the other overload.
    return randomString(length, (classes & rcDigits) ? std::string(kDigits) : std::string());
}

} // namespace player
