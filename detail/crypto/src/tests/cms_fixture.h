#ifndef SIGVAULT_TESTS_CMS_FIXTURE_H
#define SIGVAULT_TESTS_CMS_FIXTURE_H

// Certificates and messages made for one test by the openssl command line, beside the
// shared CryptoAPI root; stores of that root filled and emptied by the test.

#include "capi_fixture.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace cms_fixture {

using capi_fixture::hexOf;
using capi_fixture::readFile;
using capi_fixture::run;
using capi_fixture::runOutput;
using capi_fixture::writeFile;

inline capi_fixture::Root& root()
{
    return capi_fixture::Root::instance();
}

inline std::string pki()
{
    return root().path + "/pki";
}

inline const std::string& ossl()
{
    static const std::string command = "openssl";
    return command;
}

inline std::string storeFolder(const std::string& name, const std::string& location = "CurrentUser")
{
    return root().path + "/stores/" + location + "/" + name;
}

// Puts a certificate file (DER) into a user store under its own file name.
inline void putInStore(const std::string& store, const std::string& stem)
{
    ::mkdir(storeFolder(store).c_str(), 0700);
    writeFile(storeFolder(store) + "/" + stem + ".der", root().der(stem));
}

inline void removeStore(const std::string& store)
{
    run("rm -rf '" + storeFolder(store) + "'");
}

// A GOST 2012-256 certificate issued by the fixture CA (or by `ca`): `stem`.pem and .der in pki.
inline bool issue(const std::string& stem, const std::string& subject, const std::string& serial,
                  const std::string& extensions = "", const std::string& ca = "ca")
{
    const std::string base = pki() + "/" + stem;
    std::string ext;
    if (!extensions.empty()) {
        writeFile(base + ".cnf", "[ext]\n" + extensions);
        ext = " -extfile " + base + ".cnf -extensions ext";
    }
    return run(ossl() + " req -engine gost -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + base +
               ".key -out " + base + ".csr -subj " + subject) &&
           run(ossl() + " x509 -engine gost -req -in " + base + ".csr -CA " + pki() + "/" + ca + ".pem -CAkey " +
               pki() + "/" + ca + ".key -set_serial " + serial + " -days 30" + ext + " -out " + base + ".pem") &&
           run(ossl() + " x509 -in " + base + ".pem -outform DER -out " + base + ".der");
}

// A self-signed GOST 2012-256 CA: `stem`.pem, .key, .der.
inline bool selfSigned(const std::string& stem, const std::string& subject)
{
    const std::string base = pki() + "/" + stem;
    return run(ossl() + " req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + base +
               ".key -out " + base + ".pem -subj " + subject + " -days 30") &&
           run(ossl() + " x509 -in " + base + ".pem -outform DER -out " + base + ".der");
}

// The text after "<key>=" in openssl's one-line answer, without the line break.
inline std::string field(const std::string& output, const std::string& key)
{
    const size_t at = output.find(key + "=");
    if (at == std::string::npos)
        return std::string();
    const size_t end = output.find('\n', at);
    return output.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// Points a store certificate's key link at another provider type, and back on destruction.
class Relink {
public:
    Relink(const std::string& stem, const std::string& type)
        : file_(storeFolder("MY") + "/" + stem + ".der.key"), saved_(readFile(file_))
    {
        writeFile(file_, stem + " " + type + " 2\n");
    }
    ~Relink() { writeFile(file_, saved_); }

private:
    std::string file_;
    std::string saved_;
};

} // namespace cms_fixture

#endif
