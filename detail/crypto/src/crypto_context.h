#ifndef SIGVAULT_CRYPTO_CONTEXT_H
#define SIGVAULT_CRYPTO_CONTEXT_H

#include "addon_exception.h"
#include "crypto_proxy.h"

#include <cstddef>
#include <map>
#include <string>

// Public-key OID to the OID of the hash that belongs to it.
extern const std::map<std::string, std::string> publicKeyHashOidTable;
// The token layer's name for the same table.
extern const std::map<std::string, std::string>& publicKeyDigestOids;

struct CryptoContext {
    HCRYPTPROV prov = 0;
    std::string hashOid;
    DWORD keySpec = 0;
    bool callerFree = false;
    bool silent = false;

    CryptoContext() = default;
    CryptoContext(const CryptoContext&) = delete;
    CryptoContext& operator=(const CryptoContext&) = delete;
    ~CryptoContext();
};

// Owns one CryptoAPI handle and frees it through its own copy of the thread's proxy.
template <typename Handle, typename Free>
class ScopedHandle {
public:
    explicit ScopedHandle(Handle handle = Handle()) : proxy_(thread_crypto_proxy()), handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    Handle get() const { return handle_; }
    Handle* out() { reset(); return &handle_; }
    Handle release() { Handle h = handle_; handle_ = Handle(); return h; }
    void reset(Handle handle = Handle())
    {
        if (handle_ != Handle() && proxy_.isLoaded())
            Free()(proxy_, handle_);
        handle_ = handle;
    }
    explicit operator bool() const { return handle_ != Handle(); }

private:
    CryptoProxy proxy_;
    Handle handle_;
};

struct FreeProvider {
    void operator()(CryptoProxy& p, HCRYPTPROV h) const { p.proxyCryptReleaseContext(h, 0); }
};
struct FreeCertificate {
    void operator()(CryptoProxy& p, PCCERT_CONTEXT h) const { p.proxyCertFreeCertificateContext(h); }
};
struct FreeStore {
    void operator()(CryptoProxy& p, HCERTSTORE h) const { p.proxyCertCloseStore(h, 0); }
};
struct FreeChain {
    void operator()(CryptoProxy& p, PCCERT_CHAIN_CONTEXT h) const { p.proxyCertFreeCertificateChain(h); }
};
struct FreeChainEngine {
    void operator()(CryptoProxy& p, HCERTCHAINENGINE h) const { p.proxyCertFreeCertificateChainEngine(h); }
};
struct FreeHash {
    void operator()(CryptoProxy& p, HCRYPTHASH h) const { p.proxyCryptDestroyHash(h); }
};
struct FreeKey {
    void operator()(CryptoProxy& p, HCRYPTKEY h) const { p.proxyCryptDestroyKey(h); }
};

using ScopedProvider = ScopedHandle<HCRYPTPROV, FreeProvider>;
using ScopedCertificate = ScopedHandle<PCCERT_CONTEXT, FreeCertificate>;
using ScopedStore = ScopedHandle<HCERTSTORE, FreeStore>;
using ScopedChain = ScopedHandle<PCCERT_CHAIN_CONTEXT, FreeChain>;
using ScopedChainEngine = ScopedHandle<HCERTCHAINENGINE, FreeChainEngine>;
using ScopedHash = ScopedHandle<HCRYPTHASH, FreeHash>;
using ScopedKey = ScopedHandle<HCRYPTKEY, FreeKey>;

constexpr DWORD certificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The system's message text of an error code (FormatMessageW, system table, inserts ignored,
// user default language) as the system gives it; empty when it has none.
std::u16string systemErrorText(DWORD code);
// The crypto error that carries the low byte of the thread's last error, with the system's
// text of that error as its message.
addon_exception::CryptoException systemCryptoError();
// A copy of the thread's proxy, or CryptoException 1 when it is not loaded.
CryptoProxy loadedThreadProxy();
// Each UTF-16 unit to its low byte.
std::string narrowText(const std::u16string& text);

void init_crypto_context(CryptoContext& context, const std::u16string& certificate, bool silent,
                         const std::u16string& pin, int providerType);
// The caller owns the answer (free it with CertFreeCertificateContext); null when none.
PCCERT_CONTEXT find_in_personal_store(PCCERT_CONTEXT certificate);
std::string hashText(CryptoContext& context, const std::string& data, const std::string& hashOid);
std::string hashWideText(CryptoContext& context, const std::u16string& data, const std::string& hashOid);
std::string signText(CryptoContext& context, const std::string& data);
void reverse_bytes(unsigned char* buffer, std::size_t length);

#endif
