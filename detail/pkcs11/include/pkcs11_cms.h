#ifndef SIGVAULT_PKCS11_CMS_H
#define SIGVAULT_PKCS11_CMS_H

// CMS signed messages made with a token key through the token engine, and their check,
// on OpenSSL's crypto library loaded at run time.

#include "pkcs11_wrapper.h"

#include <PError.h>

#include <cstdint>
#include <string>
#include <vector>

namespace detail {
namespace crypto {
namespace openssl {

// The process-wide holders, loaded once from "openssl_path" and
// "openssl_engine_library_path" of the settings (empty: the "rutoken" back end's).
pkcs11_wrapper::DynamicLibrary& crypto_library(const std::string& settings);
pkcs11_wrapper::DynamicLibrary& engine_library(const std::string& settings);

// The engine obtained, initialised and set as default for one operation.
class Session {
public:
    Session(pkcs11_wrapper::DynamicLibrary& crypto, pkcs11_wrapper::DynamicLibrary& engine)
        : crypto_(crypto), engineLibrary_(engine)
    {
    }
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool init();
    const PError& error() const { return error_; }
    uint32_t state() const { return state_; }
    void* engine() const { return engine_; }

private:
    pkcs11_wrapper::DynamicLibrary& crypto_;
    pkcs11_wrapper::DynamicLibrary& engineLibrary_;
    PError error_;
    uint32_t state_ = 0;
    void* engine_ = nullptr;
};

} // namespace openssl
} // namespace crypto
} // namespace detail

// PEM CMS of the data signed with the key pair of the certificate on the token; empty
// when the OpenSSL stage fails.
std::string cms_sign(uint32_t slotId, const std::string& pin, const std::string& certificatePem,
                     const std::string& data, bool detached);
// First certificate trusted, the others untrusted intermediates; false for any failure,
// nothing raised. `reason`, when given, receives the failure ("CMS verify error: " and
// OpenSSL's text for a refused signature).
bool cms_verify_sign(const std::string& cmsPem, const std::string& data, const std::vector<std::string>& certificates,
                     bool detached, PError* reason = nullptr);

#endif
