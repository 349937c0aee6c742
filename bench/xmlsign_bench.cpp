// SignedSignatureTag of the cryptography services against `xmllint --exc-c14n` on the same
// document, for 2,000, 20,000 and 200,000 elements, interleaved round by round.
//
// ours:    XMLDSign over the host's UTF-16 text: declaration in front, UTF-16 parse, the
//          exclusive canonical form of the Body (nearly the whole document), its GOST R
//          34.11-2012 digest, SignedInfo, its signature through the CryptoAPI stand-in, the
//          Signature element back as UTF-16.
// xmllint: one process run on the same document as a UTF-8 file (start, read, parse, the
//          exclusive canonical form of the whole document written to a pipe drained here).
//
// Each call gets a new input: a fixed-width counter inside the Body is rewritten before it,
// in the host's text for ours and in the file for xmllint, outside the timed part. Both
// results are kept until the next call of their side.
#include <spawn.h>
#include <sys/stat.h>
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

#include <windows.h>

#include "crypto_proxy.h"
#include "utf_conversion.h"
#include "xmldsig.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that xmllint runs
// with the benchmark's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The first match in the generated text has to be the one in m:Stamp, because main searches from
// the start. No earlier attribute name ends in n, so keep it that way when changing the envelope.
const char counterMark[] = "n=\"";
// The digits overwrite a run of zeros of exactly this length, so a new counter moves nothing and
// the offsets found once stay valid.
const int counterWidth = 9;

// A SOAP envelope of exactly `elements` elements; the Body carries the counter and all but
// four of them.
std::string generateDocument(int elements)
{
    std::string doc = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
                      "<soap:Header/><soap:Body wsu:Id=\"body\"><m:List xmlns:m=\"urn:example:bench\">"
                      "<m:Stamp " + std::string(counterMark) + std::string(counterWidth, '0') + "\"/>";
    // Envelope, Header, Body, List and Stamp are the five fixed elements, so 2,000 elements means
    // 1,995 items. The Cyrillic text and the &amp; make both sides handle multi-byte characters
    // and an escaped character.
    for (int i = 0; i < elements - 5; ++i) {
        const std::string n = std::to_string(i);
        doc += "<m:Item id=\"i" + n + "\" kind=\"" + (i % 2 ? "a" : "b") + "\">Запись " + n + " &amp; текст</m:Item>";
    }
    doc += "</m:List></soap:Body></soap:Envelope>";
    return doc;
}

// Writes in place without a bounds check: the caller must pass an offset with at least
// counterWidth bytes behind it.
void stamp(std::string& utf8, std::size_t at, unsigned long value)
{
    char digits[16];
    // The remainder keeps the number within nine digits and the zeros pad it: 2 becomes 000000002.
    // Nine digits and the terminator fit the buffer, and memcpy leaves the terminator out.
    std::snprintf(digits, sizeof digits, "%0*lu", counterWidth, value % 1000000000UL);
    std::memcpy(&utf8[at], digits, counterWidth);
}

void stamp(std::u16string& utf16, std::size_t at, unsigned long value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*lu", counterWidth, value % 1000000000UL);
    // The digits are ASCII, so each one widens to exactly one UTF-16 unit.
    for (int i = 0; i < counterWidth; ++i)
        utf16[at + static_cast<std::size_t>(i)] = static_cast<char16_t>(digits[i]);
}

bool run(const std::string& command)
{
    // The redirection is appended to the text, so it silences only the last command if several are
    // chained. Any result but a zero exit status counts as failure.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, which makeSigner passes on as an
    // empty certificate and main reports as a missing signer.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string findXmllint()
{
    // The first executable match wins. An empty answer is not an error: main then measures only
    // its own side.
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string p = std::string(dir) + "xmllint";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return std::string();
}

// xmllint --exc-c14n on the file: its standard output, or "" on failure.
std::string runXmllint(const std::string& xmllint, const std::string& path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they were added, so the pipe must become standard
    // output before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    // posix_spawn wants non-const pointers but does not change the strings; the null pointer ends
    // the argument list.
    std::vector<char*> argv = {const_cast<char*>(xmllint.c_str()), const_cast<char*>("--exc-c14n"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, xmllint.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading, otherwise read would never see the end
    // of the output and the loop would hang.
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[1 << 16];
        ssize_t n;
        // The output is drained before waitpid because a pipe holds a limited amount: with a large
        // document xmllint would block on writing while the parent waited for it to exit.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // The spawn result is tested first, so waitpid is not called without a child. A non-zero exit
    // discards whatever output was already collected.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return out;
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty, since n
// / 2 - 1 would wrap around. Times 3, 1, 2 give 2, and 1, 2, 3, 4 give 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A CryptoAPI root for the stand-in: a GOST R 34.10-2012 (256) key in a container, its
// certificate in the user's "MY" store linked to it. Answers the certificate's Base64.
std::string makeSigner(const std::string& root)
{
    const std::string pki = root + "/pki", key = root + "/keys/signer";
    // mkdir creates one level at a time, so parents stand before their children. Its result is
    // ignored; a missing folder shows up when openssl cannot write there.
    for (const std::string& dir : {root + "/pki", root + "/keys", key, root + "/stores", root + "/stores/CurrentUser",
                                   root + "/stores/CurrentUser/MY"})
        ::mkdir(dir.c_str(), 0700);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything else runs.
    std::ofstream(root + "/providers.json") << R"({"providers": [
  {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296},
  {"name": "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "type": 75, "version": 1280}]})";
    // The first command makes the key and a self-signed certificate, the second turns that
    // certificate into DER, and it runs only if the first succeeded. An empty result tells main
    // that there is no signer.
    if (!run("openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + key +
             "/key.pem -out " + pki + "/signer.pem -subj /CN=Bench-Signer -days 30") ||
        !run("openssl x509 -in " + pki + "/signer.pem -outform DER -out " + root + "/stores/CurrentUser/MY/signer.der"))
        return std::string();
    ::chmod((key + "/key.pem").c_str(), 0600);
    // The first two fields repeat the name of the key folder and the type number of the first
    // provider listed above, so change them together.
    std::ofstream(root + "/stores/CurrentUser/MY/signer.der.key") << "signer 80 2\n";
    const std::string der = readFile(root + "/stores/CurrentUser/MY/signer.der");
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        // Three bytes are packed into 24 bits and cut into four 6-bit indexes. The unsigned casts
        // keep bytes above 127 from spreading their sign bit. A last lone byte 0x30 gives
        // 0x300000, indexes 12 and 0, hence MA==.
        const unsigned v = (static_cast<unsigned char>(der[i]) << 16) |
                           (i + 1 < der.size() ? static_cast<unsigned char>(der[i + 1]) << 8 : 0) |
                           (i + 2 < der.size() ? static_cast<unsigned char>(der[i + 2]) : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < der.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < der.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Times are medians in milliseconds. A peer of 0 means xmllint was not run, and the table then
// shows a dash.
struct Row {
    int elements = 0;
    std::size_t bytes = 0;
    double ours = 0, peer = 0;
};

} // namespace

// Returns 0 on success or --help, 1 when the setup or a trial call fails, and 2 for an unknown
// argument. An option given last without its value also ends up as unknown.
int main(int argc, char** argv)
{
    int rounds = 7;
    int largest = 200000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // At least one round is forced, also for text that atoi reads as 0, because median
            // needs a value.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--largest") == 0 && i + 1 < argc) {
            largest = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [--rounds N] [--largest ELEMENTS]\n"
                        "  --rounds N          timed rounds per size (default 7)\n"
                        "  --largest ELEMENTS  leave out the sizes above it (default 200000)\n",
                        argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/xmlsign_bench_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::fprintf(stderr, "error: no temporary folder\n");
        return 1;
    }
    const std::string folder = dirTemplate;
    ::setenv("TESSARY_CAPI_ROOT", folder.c_str(), 1);
    const std::string certificateText = makeSigner(folder);
    // The library folder has to be set before the proxy is loaded in the next condition; that load
    // is skipped when there is no certificate.
    SetDllDirectoryW(utf8ToWstring(TESSARY_LIB_DIR).c_str());
    if (certificateText.empty() || !load_thread_crypto_proxy()) {
        std::fprintf(stderr, "error: no signer (openssl with the gost engine, or the CryptoAPI stand-in, missing)\n");
        run("rm -rf '" + folder + "'");
        return 1;
    }
    const std::u16string certificate = utf8ToWstring(certificateText);
    const std::string xmllint = findXmllint();
    const std::string path = folder + "/doc.xml";

    std::vector<Row> rows;
    unsigned long counter = 1;
    for (int elements : {2000, 20000, 200000}) {
        if (elements > largest)
            continue;
        Row row;
        row.elements = elements;
        std::string utf8 = generateDocument(elements);
        row.bytes = utf8.size();
        // Points at the first counter digit, just past the mark. The UTF-16 offset below is
        // searched for separately because it counts units, not bytes.
        const std::size_t at8 = utf8.find(counterMark) + std::strlen(counterMark);
        std::u16string utf16 = utf8ToWstring(utf8);
        const std::u16string mark16 = utf8ToWstring(counterMark);
        const std::size_t at16 = utf16.find(mark16) + mark16.size();

        std::u16string ourAnswer;
        std::string theirAnswer;
        // Building and destroying the signer object and releasing the previous answer all fall
        // inside the timed call.
        auto ours = [&]() {
            detail::crypto::XMLDSign builder(utf16, u"Body", certificate, u"", false, false, true);
            ourAnswer = builder.makeSignedSignatureTag();
        };
        auto peer = [&]() { theirAnswer = runXmllint(xmllint, path); };
        // Both sides share one counter, raised before use, so no call repeats the input of an
        // earlier one. The file stream closes at the end of its statement, so xmllint finds the
        // complete document.
        auto prepare = [&](int side) {
            ++counter;
            if (side == 0) {
                stamp(utf16, at16, counter);
            } else {
                stamp(utf8, at8, counter);
                std::ofstream(path, std::ios::binary | std::ios::trunc) << utf8;
            }
        };

        // One untimed call of each side: both work, and the answers are what they should be.
        prepare(0);
        ours();
        if (ourAnswer.find(u"<DigestValue>") == std::u16string::npos) {
            std::fprintf(stderr, "error: no signature for %d elements\n", elements);
            return 1;
        }
        if (!xmllint.empty()) {
            prepare(1);
            peer();
            if (theirAnswer.empty()) {
                std::fprintf(stderr, "error: xmllint gave nothing for %d elements\n", elements);
                return 1;
            }
        }
        std::vector<double> ourTimes, peerTimes;
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                // The order alternates: round 0 runs ours then xmllint, round 1 the reverse. Slow
                // drift of the machine's speed therefore does not favour one side.
                const int side = (r + k) % 2;
                if (side == 1 && xmllint.empty())
                    continue;
                prepare(side);
                const Clock::time_point start = Clock::now();
                if (side == 0)
                    ours();
                else
                    peer();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                (side == 0 ? ourTimes : peerTimes).push_back(ms);
            }
        }
        row.ours = median(ourTimes);
        row.peer = peerTimes.empty() ? 0 : median(peerTimes);
        rows.push_back(row);
    }
    // The proxy is released before the folder it was given as its root is deleted.
    release_thread_crypto_proxy();
    run("rm -rf '" + folder + "'");

    std::printf("SignedSignatureTag of the Body (GOST R 34.10-2012, 256 bits) against xmllint --exc-c14n of the same "
                "document, %d rounds, interleaved; time = median\n",
                rounds);
    std::printf("ours: UTF-16 text in, parse, canonical Body, digest, signature, Signature out; xmllint: whole process "
                "run, output drained\n");
    std::printf("%-20s | %10s | %12s | %14s | %6s | %16s\n", "row", "bytes", "ours median", "xmllint median", "ratio",
                "ours per element");
    for (const Row& row : rows) {
        char name[32], peerText[32], ratio[32];
        std::snprintf(name, sizeof name, "%d elements", row.elements);
        if (row.peer > 0) {
            // Eleven characters and the unit fill the 14-wide column of the heading, as does the
            // dash of the other branch.
            std::snprintf(peerText, sizeof peerText, "%11.2f ms", row.peer);
            std::snprintf(ratio, sizeof ratio, "%6.2f", row.ours / row.peer);
        } else {
            std::snprintf(peerText, sizeof peerText, "%14s", "-");
            std::snprintf(ratio, sizeof ratio, "%6s", "-");
        }
        // Milliseconds times 1000 over the element count gives microseconds per element: 50 ms for
        // 20,000 elements is 2.5 us.
        std::printf("%-20s | %10zu | %9.2f ms | %s | %s | %13.3f us\n", name, row.bytes, row.ours, peerText, ratio,
                    row.ours * 1000 / row.elements);
    }
    std::printf("ratio = ours median / xmllint median; below 1 means ours is faster.\n");
    return 0;
}
