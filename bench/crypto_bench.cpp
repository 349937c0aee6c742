// canonicalizeXmlDocument (Canonical XML 1.0, comments kept) against `xmllint --c14n` on
// the same generated 1 MB document, interleaved round by round.
//
// ours:    read the file, UTF-8 to the host's UTF-16, canonicalizeXmlDocument (declaration
//          in front, UTF-16 parse, canonical form, back to UTF-16) — the result in memory.
// xmllint: one process run (start, read, parse, canonicalise, write the UTF-8 form to a
//          pipe that this program drains into memory).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include "utf_conversion.h"
#include "xml_doc.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string generateDocument(std::size_t targetBytes)
{
    std::string doc = "<!-- generated for the canonicalisation benchmark -->\n"
                      "<d:Документы xmlns:d=\"urn:example:docs\" xmlns:x=\"urn:example:extra\" xmlns=\"urn:example:default\">\n";
    for (int i = 0; doc.size() < targetBytes; ++i) {
        const std::string n = std::to_string(i);
        doc += "  <d:Запись z=\"" + n + "\" a=\"a&amp;" + n + "\" x:id=\"r" + n + "\">\n"
               "    <Имя>Иван Петров &lt;" + n + "&gt;</Имя><!-- запись " + n + " -->\n"
               "    <x:Сумма валюта='RUB'>" + n + ".50</x:Сумма>\n"
               "    <Пусто/><Текст>Lorem ipsum dolor sit amet, consectetur &#x41;&#1046; \xF0\x90\x8D\x88</Текст>\n"
               "  </d:Запись>\n";
    }
    doc += "</d:Документы>\n";
    return doc;
}

std::string readFile(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
        }
        std::fclose(f);
    }
    return bytes;
}

std::string findXmllint()
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string p = std::string(dir) + "xmllint";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return std::string();
}

// Runs xmllint --c14n on the file; its standard output, or "" on failure.
std::string runXmllint(const std::string& xmllint, const std::string& path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv = {const_cast<char*>(xmllint.c_str()), const_cast<char*>("--c14n"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, xmllint.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[1 << 16];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [--rounds N]\n", argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }

    char dirTemplate[] = "/tmp/crypto_bench_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::fprintf(stderr, "error: no temporary folder\n");
        return 1;
    }
    const std::string path = std::string(dirTemplate) + "/doc.xml";
    const std::string document = generateDocument(1 << 20);
    std::ofstream(path, std::ios::binary) << document;

    std::size_t ourBytes = 0;
    std::string ourUtf8;
    auto ours = [&]() {
        const std::u16string result = detail::crypto::canonicalizeXmlDocument(utf8ToWstring(readFile(path)), 0, 1);
        ourBytes = result.size();
        if (ourUtf8.empty())
            ourUtf8 = wstringToUtf8(result);
    };
    // The floor: libxml2 alone on the UTF-8 file, as xmllint does it but without its process.
    std::size_t floorBytes = 0;
    auto floor = [&]() {
        const std::string bytes = readFile(path);
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
        xmlChar* out = nullptr;
        floorBytes = doc ? static_cast<std::size_t>(xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out)) : 0;
        xmlFree(out);
        xmlFreeDoc(doc);
    };
    const std::string xmllint = findXmllint();
    std::string theirs;
    auto peer = [&]() { theirs = runXmllint(xmllint, path); };

    ours();
    if (ourBytes == 0) {
        std::fprintf(stderr, "error: canonicalisation gave nothing\n");
        return 1;
    }
    bool same = false;
    if (!xmllint.empty()) {
        peer();
        same = theirs == ourUtf8;
    }

    std::vector<double> ourTimes, peerTimes, floorTimes;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int side = (r + k) % 3;
            if (side == 1 && xmllint.empty())
                continue;
            const Clock::time_point start = Clock::now();
            if (side == 0)
                ours();
            else if (side == 1)
                peer();
            else
                floor();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (side == 0 ? ourTimes : side == 1 ? peerTimes : floorTimes).push_back(ms);
        }
    }
    std::remove(path.c_str());
    rmdir(dirTemplate);

    std::printf("Canonical XML 1.0 with comments of a %zu-byte document, %d rounds, interleaved; time = median\n",
                document.size(), rounds);
    std::printf("ours: read + UTF-16 + parse + canonicalise + UTF-16 result; xmllint: whole process run, output drained\n");
    std::printf("%-28s | %12s | %14s | %6s\n", "row", "ours median", "xmllint median", "ratio");
    const double o = median(ourTimes);
    if (peerTimes.empty()) {
        std::printf("%-28s | %9.2f ms | %14s | %6s  (xmllint not found)\n", "c14n 1.0, comments", o, "-", "-");
    } else {
        const double p = median(peerTimes);
        std::printf("%-28s | %9.2f ms | %11.2f ms | %6.2f  same bytes: %s\n", "c14n 1.0, comments", o, p, o / p,
                    same ? "yes" : "NO");
    }
    std::printf("%-28s | %9.2f ms | %14s | %6s  libxml2 in this process on the UTF-8 file, %zu bytes out\n",
                "floor: libxml2 UTF-8 only", median(floorTimes), "-", "-", floorBytes);
    std::printf("ratio = ours median / xmllint median; below 1 means ours is faster.\n");
    return 0;
}
