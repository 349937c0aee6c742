// A program running beside a test, ended (and reaped) when the test lets it go. Every one
// runs under `timeout`, so none outlives a stuck test.
#pragma once

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace smalltest {

class Background {
public:
    Background(std::vector<std::string> argv, int seconds = 120)
    {
        argv.insert(argv.begin(), {"timeout", std::to_string(seconds)});
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        if (posix_spawnp(&pid, "timeout", nullptr, nullptr, args.data(), environ) != 0)
            pid = -1;
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid > 0; }
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

// Polls `ready` every 20 ms for at most `seconds`.
template <typename Ready>
bool waitUntil(Ready ready, int seconds = 5)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

} // namespace smalltest
