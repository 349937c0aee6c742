/*
 * Builds a throwaway directory tree under /tmp that serves as the CryptoAPI root, with key
 * containers, certificate stores, a provider registry and a journal path. The first call of
 * Root::instance() makes the tree, exports its paths through environment variables and runs the
 * openssl command line; the outcome stays in ok. CapiTest::SetUp then checks ok, rewrites the
 * registry and loads the thread's proxy, which TearDown releases. The tree lives until the program
 * exits, so files a test leaves in it are seen by the tests that run after it.
 */
#ifndef SIGVAULT_TESTS_CAPI_FIXTURE_H
#define SIGVAULT_TESTS_CAPI_FIXTURE_H

// A private CryptoAPI root filled with keys and certificates made by the openssl
// command line and the gost engine: a GOST CA, a leaf per key kind, an RSA certificate.

#include "addon_exception.h"
#include "base64.h"
#include "crypto_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace capi_fixture {

// The code of the CryptoException that f throws, -1 when it throws none.
template <typename F>
int cryptoCode(F f)
{
    // Only CryptoException is turned into a code; an exception of another type passes through to
    // the caller.
    try {
        f();
    } catch (const addon_exception::CryptoException& e) {
        return e.code();
    }
    return -1;
}

inline std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error, so a missing file shows up
    // only in what the caller compares.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600)
{
    // The unnamed stream is destroyed at the end of this statement, so the bytes are on file
    // before chmod runs. An existing file is truncated, which is how clearJournal() empties the
    // journal.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string runOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        size_t n;
        // The buffer carries no terminating NUL, so the count that fread returns decides how much
        // is appended. A failed popen gives an empty string, and the command's exit status is
        // dropped.
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Upper-case hexadecimal of bytes, two digits each.
inline std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes above 0x7F index the table correctly: 0xCA gives
    // 12 and 10, hence "CA".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::u16string wide(const std::string& ascii)
{
    // Each byte becomes one UTF-16 unit, which is right for ASCII only; a two-byte UTF-8 letter
    // would turn into two wrong units.
    return std::u16string(ascii.begin(), ascii.end());
}

// One row drives one pass of the loop in Root::build(): a key, a certificate signed by the CA, a
// container folder and a store entry.
struct Leaf {
    const char* name;       // file stem and container name
    const char* algorithm;  // openssl -newkey
    const char* digest;     // openssl dgst option of its hash
    const char* pin;        // empty: key stored in the clear
    const char* store;      // CurrentUser or LocalMachine
    const char* type;       // provider type of its container
};

// The leaves the tests sign with.
const Leaf leaves[] = {
    {"leaf2001", "gost2001", "-md_gost94", "", "CurrentUser", "75"},
    {"leaf256", "gost2012_256", "-md_gost12_256", "1234", "CurrentUser", "80"},
    {"leaf512", "gost2012_512", "-md_gost12_512", "", "CurrentUser", "81"},
    {"machine256", "gost2012_256", "-md_gost12_256", "", "LocalMachine", "80"},
};

// One root per test program, made once; each test points the stand-in at it.
class Root {
public:
    static Root& instance()
    {
        // A function-local static is built on the first call, and its destructor removes the tree
        // when the program exits.
        static Root root;
        return root;
    }

    std::string path;
    std::string journal;

    // pem() and pubkey() return paths to hand to the openssl command line, while der() and
    // base64() read the file and return its contents.
    std::string pem(const std::string& stem) const { return path + "/pki/" + stem + ".pem"; }
    std::string der(const std::string& stem) const { return readFile(path + "/pki/" + stem + ".der"); }
    std::u16string base64(const std::string& stem) const { return wide(base64::encode(der(stem))); }
    std::string pubkey(const std::string& stem) const { return path + "/pki/" + stem + ".pub.pem"; }

    void writeProviders(const std::string& json) const { writeFile(path + "/providers.json", json); }

    // Default registry: a provider per GOST type, one RSA provider.
    void defaultProviders() const
    {
        // Types 75, 80 and 81 are the ones the leaves' containers name, so each leaf has a
        // provider of its own type here.
        writeProviders(R"({"providers": [
  {"name": "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "type": 75, "version": 1280, "license": "L-75"},
  {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296, "license": "L-80"},
  {"name": "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", "type": 81, "version": 1025},
  {"name": "Infotecs Cryptographic Service Provider", "type": 2, "version": 4096},
  {"name": "Infotecs GOST 2012/512 Cryptographic Service Provider", "type": 77, "version": 2560},
  {"name": "Infotecs GOST 2012/1024 Cryptographic Service Provider", "type": 78, "version": 1281, "sha1": false}
]})");
    }

    // Nothing here creates the journal file, so the text is empty until something has written to
    // it.
    std::string journalText() const { return readFile(journal); }
    void clearJournal() const { writeFile(journal, ""); }

    // Stays false unless build() ran to its end.
    bool ok = false;

private:
    Root()
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a literal.
        char templ[] = "/tmp/capi-root-XXXXXX";
        path = ::mkdtemp(templ);
        // The constructor exports both paths before a proxy is loaded, because CapiTest::SetUp
        // reaches root() first.
        journal = path + "/journal.log";
        ::setenv("TESSARY_CAPI_ROOT", path.c_str(), 1);
        ::setenv("TESSARY_CAPI_JOURNAL", journal.c_str(), 1);
        SetDllDirectoryW(wide(TESSARY_LIB_DIR).c_str());
        ok = build();
        defaultProviders();
    }

    ~Root() { run("rm -rf '" + path + "'"); }

    bool build()
    {
        const std::string pki = path + "/pki";
        // mkdir creates one level at a time, so parents stand before their children in this list.
        for (const char* dir : {"/pki", "/keys", "/stores", "/stores/CurrentUser", "/stores/CurrentUser/MY",
                                "/stores/LocalMachine", "/stores/LocalMachine/MY"})
            ::mkdir((path + dir).c_str(), 0700);
        const std::string ossl = "openssl";
        // With -nodes the CA key stays unencrypted, so signing the leaves below needs no password.
        if (!run(ossl + " req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + pki +
                 "/ca.key -out " + pki + "/ca.pem -subj /CN=Test-GOST-CA -days 3650"))
            return false;
        // Serials rise in the order of the table: leaf2001 gets 4097 (0x1001) and machine256 gets
        // 4100.
        int serial = 0x1001;
        for (const Leaf& leaf : leaves) {
            const std::string stem = pki + "/" + leaf.name;
            // Four steps, each needing the output of an earlier one: key and request, certificate
            // signed by the CA, its DER copy, its public key. The first failure ends the build and
            // leaves ok false.
            if (!run(ossl + " req -engine gost -newkey " + leaf.algorithm + " -pkeyopt paramset:A -nodes -keyout " +
                     stem + ".key -out " + stem + ".csr -subj /CN=" + leaf.name) ||
                !run(ossl + " x509 -engine gost -req -in " + stem + ".csr -CA " + pki + "/ca.pem -CAkey " + pki +
                     "/ca.key -set_serial " + std::to_string(serial++) + " -days 365 -out " + stem + ".pem") ||
                !run(ossl + " x509 -in " + stem + ".pem -outform DER -out " + stem + ".der") ||
                !run(ossl + " x509 -engine gost -in " + stem + ".pem -pubkey -noout -out " + stem + ".pub.pem"))
                return false;
            const std::string container = path + "/keys/" + leaf.name;
            ::mkdir(container.c_str(), 0700);
            const std::string key = container + "/key.pem";
            const std::string pin = leaf.pin;
            // The container's key file is a plain copy when the pin is empty; otherwise it is
            // encrypted under the pin, as for leaf256 with 1234.
            if (pin.empty()) {
                if (!run(ossl + " pkey -engine gost -in " + stem + ".key -out " + key))
                    return false;
            } else if (!run(ossl + " pkcs8 -engine gost -topk8 -v2 aes-256-cbc -in " + stem + ".key -passout pass:" +
                            pin + " -out " + key)) {
                return false;
            }
            ::chmod(key.c_str(), 0600);
            const std::string store = path + "/stores/" + leaf.store + "/MY/" + leaf.name + ".der";
            writeFile(store, readFile(stem + ".der"));
            // A text file beside the certificate ties it to its container. For leaf256 the line is
            // "leaf256 80 2": container name, provider type and a constant 2.
            writeFile(store + ".key", std::string(leaf.name) + " " + leaf.type + " 2\n");
        }
        // The RSA certificate and the CA's DER stay in the pki folder and go into no store; a test
        // that needs the CA to be found or trusted copies it there itself.
        return run(ossl + " req -x509 -newkey rsa:2048 -nodes -keyout " + pki + "/rsa.key -out " + pki +
                   "/rsa.pem -subj /CN=RSA -days 365") &&
               run(ossl + " x509 -in " + pki + "/rsa.pem -outform DER -out " + pki + "/rsa.der") &&
               run(ossl + " x509 -in " + pki + "/ca.pem -outform DER -out " + pki + "/ca.der");
    }
};

// Points the stand-in at the root and loads this thread's proxy.
class CapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, and googletest then skips the test body but still
        // calls TearDown.
        ASSERT_TRUE(root().ok) << "openssl with the gost engine could not build the fixture";
        // Undoes a registry written by an earlier test, and has to come before the load so that
        // the proxy starts with the default providers in place.
        root().defaultProviders();
        ASSERT_TRUE(load_thread_crypto_proxy());
    }
    void TearDown() override { release_thread_crypto_proxy(); }
    static Root& root() { return Root::instance(); }
};

} // namespace capi_fixture

#endif
