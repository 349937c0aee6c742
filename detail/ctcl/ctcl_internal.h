#ifndef CTCL_INTERNAL_H
#define CTCL_INTERNAL_H

// What CTCL's own operations share: the function table, the error convention and the
// holders that release what an operation opened.

#include "ctcl.h"

// The system's names of two structure types (OpenSSL, which uses them too, is not seen here).
#define X509_NAME CAPI_X509_NAME
#define X509_EXTENSIONS CAPI_X509_EXTENSIONS

#include <mutex>
#include <string>
#include <vector>

namespace ctcl {

// Rows of the function table, in resolution order.
enum Function {
    fnCryptAcquireContextA,
    fnCryptAcquireContextW,
    fnCryptSetProvParam,
    fnCryptReleaseContext,
    fnCryptExportPublicKeyInfo,
    fnCryptSignAndEncodeCertificate,
    fnCryptEncodeObject,
    fnCryptGetUserKey,
    fnCryptGetProvParam,
    fnCryptGenKey,
    fnCryptDestroyKey,
    fnCryptAcquireCertificatePrivateKey,
    fnCryptEnumProvidersA,
    fnCryptDecodeObject,
    fnCryptCreateHash,
    fnCryptHashData,
    fnCryptGetHashParam,
    fnCertOpenStore,
    fnCertGetCertificateContextProperty,
    fnCertSetCertificateContextProperty,
    fnCertFreeCertificateContext,
    fnCertAddCertificateContextToStore,
    fnCertCloseStore,
    fnCertFindRDNAttr,
    fnCertRDNValueToStrA,
    fnCertRDNValueToStrW,
    fnCertFindCertificateInStore,
    fnCryptGetKeyParam,
    fnCertCreateCertificateContext,
    fnCryptDecodeObjectEx,
    fnCryptSetKeyParam,
    fnCertEnumCertificatesInStore,
    functionCount
};

extern const char* const functionNames[functionCount];
FARPROC function(Function row);

template <typename F>
F fn(Function row)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(function(row)));
}

// Typed entries of the rows CTCL calls.
using AcquireContextA = BOOL (*)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
using AcquireContextW = BOOL (*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
using SetProvParam = BOOL (*)(HCRYPTPROV, DWORD, const BYTE*, DWORD);
using ReleaseContext = BOOL (*)(HCRYPTPROV, DWORD);
using ExportPublicKeyInfo = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, PCERT_PUBLIC_KEY_INFO, DWORD*);
using SignAndEncodeCertificate = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, LPCSTR, const void*,
                                          PCRYPT_ALGORITHM_IDENTIFIER, const void*, BYTE*, DWORD*);
using EncodeObject = BOOL (*)(DWORD, LPCSTR, const void*, BYTE*, DWORD*);
using GetUserKey = BOOL (*)(HCRYPTPROV, DWORD, HCRYPTKEY*);
using GetProvParam = BOOL (*)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD);
using GenKey = BOOL (*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);
using DestroyKey = BOOL (*)(HCRYPTKEY);
using EnumProvidersA = BOOL (*)(DWORD, DWORD*, DWORD, DWORD*, LPSTR, DWORD*);
using DecodeObject = BOOL (*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*);
using OpenStore = HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
using SetCertificateContextProperty = BOOL (*)(PCCERT_CONTEXT, DWORD, DWORD, const void*);
using FreeCertificateContext = BOOL (*)(PCCERT_CONTEXT);
using AddCertificateContextToStore = BOOL (*)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
using CloseStore = BOOL (*)(HCERTSTORE, DWORD);
using GetKeyParam = BOOL (*)(HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD);
using CreateCertificateContext = PCCERT_CONTEXT (*)(DWORD, const BYTE*, DWORD);
using SetKeyParam = BOOL (*)(HCRYPTKEY, DWORD, const BYTE*, DWORD);
using EnumCertificatesInStore = PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT);

// The process-wide last-error code.
void setLastCode(int32_t code);

// One lock around every entry call, so that threads do not mix their codes.
std::recursive_mutex& entryLock();

// Runs an operation under the error convention: the code starts at 0, a raised CTCLError
// becomes the code, any other exception 62; the code is answered.
template <typename Body>
int32_t guarded(Body body)
{
    setLastCode(0);
    int32_t code = 0;
    try {
        body();
    } catch (const CTCLError& e) {
        code = e.code();
    } catch (...) {
        code = ctclUnknownError;
    }
    setLastCode(code);
    return code;
}

[[noreturn]] inline void raise(int32_t code)
{
    throw CTCLError(code);
}

// Internal byte buffers: 0 bytes fails with 1, no memory with 2.
std::vector<BYTE> buffer(DWORD size);

// Text conversions in the ANSI code page; a failing conversion raises 28.
std::string toAnsi(const WCHAR* text);
std::u16string fromAnsi(const char* text);

// A BSTR owned for the length of an operation; release failures are not possible here.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const WCHAR* text);
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr();
    BSTR get() const { return text_; }
    BSTR* out() { return &text_; }
    bool empty() const { return text_ == nullptr || text_[0] == 0; }

private:
    BSTR text_ = nullptr;
};

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();
    HCRYPTPROV* out() { return &prov_; }
    HCRYPTPROV get() const { return prov_; }
    // Releases now; a failing release raises 34.
    void release();

private:
    HCRYPTPROV prov_ = 0;
};

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();
    HCRYPTKEY* out() { return &key_; }
    HCRYPTKEY get() const { return key_; }
    // Destroys now; a failure raises the given code.
    void destroy(int32_t code);

private:
    HCRYPTKEY key_ = 0;
};

class Certificate {
public:
    explicit Certificate(PCCERT_CONTEXT cert = nullptr) : cert_(cert) {}
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate() { reset(); }
    PCCERT_CONTEXT get() const { return cert_; }
    void reset(PCCERT_CONTEXT cert = nullptr);

private:
    PCCERT_CONTEXT cert_;
};

class Store {
public:
    explicit Store(HCERTSTORE store = nullptr) : store_(store) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();
    HCERTSTORE get() const { return store_; }
    // Closes now; false when the close failed.
    bool close(DWORD flags);

private:
    HCERTSTORE store_;
};

// A provider parameter read with a size query first; either failure or a size of 0 raises `code`.
std::vector<BYTE> provParam(HCRYPTPROV prov, DWORD param, int32_t code);
// The same for a key parameter.
std::vector<BYTE> keyParam(HCRYPTKEY key, DWORD param, int32_t code);

// The default container password, empty when none is set.
std::string defaultContainerPassword();

} // namespace ctcl

#endif
