#include "PProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const char kModule[] = "NativeAPI/player/PProcess_lin";

PError processError(int code, const std::string& message, const char* method)
{
    return PError(code, PString(message), PString(kModule), PString(method), 0);
}

PError notStarted(int err)
{
    return processError(65535 + err, "Failed to open process", "execCommand");
}

} // namespace

std::vector<PString> PProcess::splitCommand(const PString& command)
{
    const std::string text = command.toStdString();
    std::vector<PString> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                word.push_back(text[++i]);
            else
                word.push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word.push_back(text[++i]);
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (inWord)
                words.push_back(PString(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(PString(word));
    return words;
}

PError PProcess::execCommand(const PString& command)
{
    try {
        return execCommand(splitCommand(command));
    } catch (const PError& e) {
        return e;
    } catch (const std::exception& e) {
        return processError(2, e.what(), "execCommand");
    } catch (...) {
        return processError(2, std::string(), "execCommand");
    }
}

PError PProcess::execCommand(const std::vector<PString>& arguments)
{
    try {
        if (arguments.empty() || arguments.front().isEmpty())
            return notStarted(EINVAL);
        std::vector<std::string> words;
        for (const PString& a : arguments)
            words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0)
            return notStarted(started);

        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited == -1 && errno == EINTR);
        if (waited == -1)
            return processError(65535 + errno, "Failed to wait for process", "execCommand");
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
    if (a > b)
        std::swap(a, b);
    std::uniform_int_distribution<uint32_t> distribution(a, b);
    return distribution(randomEngine());
}

double randomReal(double a, double b)
{
    const double x = static_cast<double>(randomEngine()()) / 18446744073709551616.0;
    return a + (b - a) * x;
}

std::string randomString(int length, const std::string& alphabet)
{
    if (length < 1 || alphabet.empty())
        return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    const uint32_t last = static_cast<uint32_t>(alphabet.size() - 1);
    for (char& c : out)
        c = alphabet[randomInt(0, last)];
    return out;
}

std::string randomString(int length, unsigned classes)
{
    return randomString(length, (classes & rcDigits) ? std::string(kDigits) : std::string());
}

} // namespace player
