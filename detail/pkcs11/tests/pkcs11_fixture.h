#ifndef SIGVAULT_PKCS11_TEST_FIXTURE_H
#define SIGVAULT_PKCS11_TEST_FIXTURE_H

// Temporary token folders, softhsm2 state and the outside tools for the layer's tests.

#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef TESSARY_SOFTHSM_MODULE
#define TESSARY_SOFTHSM_MODULE "/usr/lib/softhsm/libsofthsm2.so"
#endif

namespace pkcs11test {

inline std::string libPath(const std::string& name) { return std::string(TESSARY_LIB_DIR) + "/" + name; }
inline const char* softHsmPath() { return TESSARY_SOFTHSM_MODULE; }

// The Cryptoki command-line client: pkcs11-tool, or in the i386 build, whose modules that
// x86-64 program cannot load, our p11cli with the same options and lines.
inline std::string pkcs11Tool()
{
#ifdef TESSARY_PKCS11_TOOL
    return TESSARY_PKCS11_TOOL;
#else
    return "pkcs11-tool";
#endif
}

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pkcs11test.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            path_ = buffer.data();
    }
    ~TempDir()
    {
        if (!path_.empty())
            ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                   FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#if defined(__SANITIZE_ADDRESS__)
#define PKCS11TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PKCS11TEST_ASAN 1
#endif
#endif

// In sanitizer builds our modules need the sanitizer runtime loaded first in the outside
// tools too: the one this process runs with.
inline std::string toolEnvironment()
{
#ifdef PKCS11TEST_ASAN
    std::string runtime;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* out) {
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos)
                *static_cast<std::string*>(out) = name;
            return 0;
        },
        &runtime);
    if (!runtime.empty())
        return "LD_PRELOAD=" + runtime + " ASAN_OPTIONS=detect_leaks=0 ";
#endif
    return std::string();
}

// stdout and stderr of a command, which may run at most a minute.
inline std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((toolEnvironment() + "timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Readers "slot<N>" of our GOST token; a listed token gets an empty token file.
inline void makeGostSlots(const std::string& dir, const std::vector<std::pair<int, bool>>& slots)
{
    for (const auto& slot : slots) {
        std::string folder = dir + "/slot" + std::to_string(slot.first);
        ::mkdir(folder.c_str(), 0700);
        if (slot.second)
            writeFile(folder + "/token", "");
    }
    ::setenv("TESSARY_TOKEN_DIR", dir.c_str(), 1);
}

// A softhsm2 configuration of its own with one initialised token.
inline void makeSoftHsm(const std::string& dir, const std::string& label)
{
    std::string tokens = dir + "/tokens";
    ::mkdir(tokens.c_str(), 0700);
    writeFile(dir + "/softhsm2.conf", "directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
    run("softhsm2-util --init-token --free --label '" + label + "' --so-pin 12345678 --pin 87654321");
}

inline std::string settings(const std::string& type, const std::string& library, const std::string& engine = "",
                            const std::string& openssl = "")
{
    return "{\"type\":\"" + type + "\",\"pkcs11_library_path\":\"" + library + "\",\"openssl_engine_library_path\":\"" +
           engine + "\",\"openssl_path\":\"" + openssl + "\"}";
}

inline std::u16string u16(const std::string& text) { return utf8ToWstring(text); }

// Slot ids as "pkcs11-tool -L" prints them: "Slot N (0x<id>): ...".
inline std::vector<unsigned long> toolSlotIds(const std::string& module)
{
    std::vector<unsigned long> ids;
    std::istringstream lines(run(pkcs11Tool() + " --module " + module + " -L"));
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t open = line.find("(0x");
        if (line.rfind("Slot ", 0) == 0 && open != std::string::npos)
            ids.push_back(std::stoul(line.substr(open + 3), nullptr, 16));
    }
    return ids;
}

// softhsm2's first slot as the "jacarta" back end names it.
inline std::string softHsmReference() { return "jacarta:" + std::to_string(toolSlotIds(softHsmPath()).at(0)); }

inline std::string noBlanks(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// A field of the first token that "pkcs11-tool -T" prints, e.g. "token label".
inline std::string toolTokenField(const std::string& module, const std::string& field)
{
    std::istringstream lines(run(pkcs11Tool() + " --module " + module + " -T"));
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && noBlanks(line.substr(0, colon)) == noBlanks(field))
            return line.substr(colon + 1);
    }
    return "<missing>";
}

// The body of a child process: answers "" or what went wrong through the exit status
// and stderr.
template <class Body>
[[noreturn]] void runChild(Body& body)
{
    std::string why;
    try {
        why = body();
    } catch (const std::exception& e) {
        why = std::string("unexpected exception: ") + e.what();
    } catch (...) {
        why = "unexpected exception";
    }
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(why.empty() ? 0 : 1);
}

// Runs the body in a process of its own (back ends initialise once per process).
template <class Body>
void inOwnProcess(Body body)
{
    EXPECT_EXIT(runChild(body), ::testing::ExitedWithCode(0), "");
}
#define PKCS11_IN_OWN_PROCESS(...) ::pkcs11test::inOwnProcess(__VA_ARGS__)

// Collects mismatches inside a child process.
struct Checks {
    std::string failures;
    template <class A, class B>
    void eq(const A& actual, const B& expected, const std::string& what)
    {
        if (!(actual == expected)) {
            std::ostringstream s;
            s << what << ": got [" << actual << "] expected [" << expected << "]\n";
            failures += s.str();
        }
    }
    void that(bool ok, const std::string& what)
    {
        if (!ok)
            failures += what + "\n";
    }
};

} // namespace pkcs11test

#endif
