// A CryptoAPI root made once per fuzz process, as the tests' fixture makes one: the default
// providers, a GOST R 34.10-2012 (256) key in the container "fuzz256" under the PIN "1234",
// and its certificate in CurrentUser\MY with the key link beside it. Made with the openssl
// command line and the gost engine; removed when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace capifuzz {

struct KeyFixture {
    std::string root;
    std::string certificateBase64;  // the certificate as the add-in's methods take it
    // The files a user edits, relative to the root, with their first contents.
    struct File {
        const char* path;
        std::string bytes;
    };
    File files[5] = {
        {"providers.json", R"({"providers": [
  {"name": "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "type": 75, "version": 1280, "license": "L-75"},
  {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296, "license": "L-80"},
  {"name": "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", "type": 81, "version": 1025},
  {"name": "Infotecs Cryptographic Service Provider", "type": 2, "version": 4096}
]})"},
        {"keys/fuzz256/key.pem", ""},
        {"keys/fuzz256/keyspec", "2"},
        {"stores/CurrentUser/MY/fuzz256.der", ""},
        {"stores/CurrentUser/MY/fuzz256.der.key", "fuzz256 80 2\n"},
    };

    // Puts every file back as it was made.
    void restore() const
    {
        for (const File& f : files) {
            const std::string path = root + "/" + f.path;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << f.bytes;
            ::chmod(path.c_str(), 0600);
        }
    }
};

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Made on the first call; the stand-in is pointed at it through TESSARY_CAPI_ROOT.
inline const KeyFixture& keyFixture()
{
    static KeyFixture* fixture = [] {
        auto* f = new KeyFixture;
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/capi-key-fuzz-XXXXXX";
        if (!::mkdtemp(&templ[0]))
            __builtin_trap();
        f->root = templ;
        for (const char* dir : {"/keys", "/keys/fuzz256", "/stores", "/stores/CurrentUser",
                                "/stores/CurrentUser/MY", "/stores/LocalMachine", "/stores/LocalMachine/MY"})
            ::mkdir((f->root + dir).c_str(), 0700);
        const std::string made = f->root + "/made";
        ::mkdir(made.c_str(), 0700);
        if (!quietly("openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " +
                     made + "/key -out " + made + "/cert.pem -subj /CN=fuzz256 -days 3650") ||
            !quietly("openssl x509 -in " + made + "/cert.pem -outform DER -out " + made + "/cert.der") ||
            !quietly("openssl pkcs8 -engine gost -topk8 -v2 aes-256-cbc -in " + made + "/key -passout pass:1234 -out " +
                     made + "/key.pem") ||
            !quietly("openssl base64 -A -in " + made + "/cert.der -out " + made + "/cert.b64")) {
            std::fprintf(stderr, "openssl with the gost engine could not make the key fixture\n");
            __builtin_trap();
        }
        f->files[1].bytes = readAll(made + "/key.pem");
        f->files[3].bytes = readAll(made + "/cert.der");
        f->certificateBase64 = readAll(made + "/cert.b64");
        quietly("rm -rf '" + made + "'");
        f->restore();
        ::setenv("TESSARY_CAPI_ROOT", f->root.c_str(), 1);
        ::unsetenv("TESSARY_CAPI_JOURNAL");
        static const std::string root = f->root;
        std::atexit([] { quietly("rm -rf '" + root + "'"); });
        return f;
    }();
    return *fixture;
}

} // namespace capifuzz
