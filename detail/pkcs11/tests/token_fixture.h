#ifndef SIGVAULT_PKCS11_TOKEN_FIXTURE_H
#define SIGVAULT_PKCS11_TOKEN_FIXTURE_H

// Initialised tokens with user PIN 87654321 for the token operation tests, certificates
// for token keys made by openssl with the gost engine, and small readers of tool output.

#include "pkcs11_errors.h"
#include "pkcs11_fixture.h"
#include "pkcs11_token.h"
#include "pkcs11_wrapper.h"

namespace pkcs11test {

const char kSoPin[] = "12345678";
const char kUserPin[] = "87654321";

inline std::string ourModule() { return libPath("rtPKCS11ECP.so"); }

// GOST token in slot 0 of our module, initialised by pkcs11-tool.
inline void makeGostToken(const std::string& dir)
{
    makeGostSlots(dir, {{0, true}});
    const std::string tool = pkcs11Tool() + " --module " + ourModule() + " --slot 0 ";
    run(tool + "--init-token --label Gost --so-pin " + kSoPin);
    run(tool + "--login --login-type so --so-pin " + kSoPin + " --init-pin --pin " + kUserPin);
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline int errorCode(const std::function<void()>& body, std::string* message = nullptr)
{
    try {
        body();
    } catch (const PError& e) {
        if (message)
            *message = e.message().toStdString();
        return e.code();
    } catch (const addon_exception::PKCS11Exception& e) {
        return -static_cast<int>(e.returnValue());
    } catch (const addon_exception::TokenException& e) {
        return 100000 + e.code();
    }
    return 0;
}
// Codes as errorCode answers them: PError codes as they are, Cryptoki codes negated,
// TokenException numbers offset by 100000.
inline int rvCode(unsigned long rv) { return -static_cast<int>(rv); }
inline int tokenCode(int n) { return 100000 + n; }

// A GOST certificate authority in dir (key ca.key, certificate ca.pem) made by openssl.
inline void makeGostCa(const std::string& dir, int bits)
{
    const std::string alg = bits == 512 ? "gost2012_512" : "gost2012_256";
    run("openssl genpkey -engine gost -algorithm " + alg + " -pkeyopt paramset:A -out " + dir + "/ca.key");
    run("openssl req -engine gost -new -x509 -days 30 -key " + dir + "/ca.key -subj /CN=Test\\ CA -out " + dir +
        "/ca.pem");
}

// The certificate openssl issues from a request file, signed by the CA of dir.
inline std::string issue(const std::string& dir, const std::string& request, const std::string& out)
{
    run("openssl x509 -engine gost -req -days 30 -in " + request + " -CA " + dir + "/ca.pem -CAkey " + dir +
        "/ca.key -set_serial 0x1234ab -out " + out);
    return readAll(out);
}

// Lines "<prefix>..." of text.
inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline const char* systemCrypto()
{
#if defined(__i386__)
    return "/usr/lib/i386-linux-gnu/libcrypto.so.3";
#else
    return "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";
#endif
}

// Our token as "rutoken" with the token engine and the system's crypto library.
inline void initRutoken()
{
    detail::pkcs11::init_library(u16(settings("rutoken", ourModule(), libPath("rtengine.so"), systemCrypto())));
}

// The jacarta library stand-in (over softhsm2) as "jacarta".
inline void initJacarta() { detail::pkcs11::init_library(u16(settings("jacarta", libPath("jcPKCS11-2.so")))); }

// A request for the pair made on the token, and the certificate the CA of dir issues for it.
inline std::string certificateFor(const std::string& dir, const std::string& reference, const std::string& id)
{
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::string request = detail::pkcs11::create_csr(reference, kUserPin, id, u"{\"CN\":\"Token User\",\"C\":\"RU\"}", u"{}");
    return issue(dir, request, dir + "/" + id + ".pem");
}

} // namespace pkcs11test

#endif
