/*
 * Declares a proxy object whose wrappers call CryptoAPI through a table of addresses, together
 * with the per-thread access to it and the deleters that rely on it. A thread calls
 * load_thread_crypto_proxy(), uses the wrappers on the proxy from thread_crypto_proxy(), lets its
 * owning pointers run out, and then calls release_thread_crypto_proxy(). Each proxy object carries
 * its own address table, while library handles and counters sit in a block shared by its copies.
 */
#ifndef SIGVAULT_CRYPTO_PROXY_H
#define SIGVAULT_CRYPTO_PROXY_H

// CryptoAPI reached through functions resolved at run time, one proxy per thread.

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// State shared by a proxy and its copies, freed by the destructor that drops the last reference.
class CryptoProxyPrivate {
public:
    // Held by load(), release(), modules() and part of the destructor. isLoaded(), resolve() and
    // unload() do not take it, because they are called with it held.
    std::mutex mutex;
    // The libraries as requested, including any that did not load.
    std::vector<std::u16string> names;
    // Only handles that loaded, in request order; each is owed one FreeLibrary.
    std::vector<HMODULE> modules;
    // Addresses by function name; isLoaded() asks only whether it is empty.
    std::map<std::string, FARPROC> resolved;
    // Failed lookups since the last unload(). load() gives up at the first, so it leaves at most 1
    // here.
    uint32_t missing = 0;
    // Successful load() calls not yet matched by release(). It is separate from references:
    // copying a proxy does not change it.
    uint32_t loads = 0;
    // Number of proxy objects pointing here, starting at 1 for the one that creates the block.
    std::atomic<int> references{1};
};

// One set of resolved functions. The wrappers may be called only while isLoaded() is true.
class CryptoProxy {
public:
    // Sizes the name tables and slots_, so valid rows are 0 to 75. It must match the number of
    // names listed in the source file.
    static constexpr int functionCount = 76;

    CryptoProxy();
    // Shares the state block but copies the addresses as they are at that moment.
    CryptoProxy(const CryptoProxy& other);
    // A memberwise assignment would overwrite d_ without adjusting either reference count.
    CryptoProxy& operator=(const CryptoProxy&) = delete;
    virtual ~CryptoProxy();

    bool isLoaded() const;
    // False if no library loads or any name is missing. Each true result should be paired with
    // release().
    bool load(const std::vector<std::u16string>& libraries);
    // Searches the loaded modules in order and writes slot only on success. Call it with the state
    // mutex held.
    bool resolve(const char* name, FARPROC& slot);
    // Frees the modules once the load counter reaches zero, and returns true in every case.
    bool release();
    // Frees the modules at once, ignoring the load counter, and so affects all copies. The caller
    // must hold the state mutex.
    void unload();
    // The handles are borrowed; the caller must not free them.
    std::vector<HMODULE> modules() const;

    // The table's names in lookup order.
    static const char* const functionNames[functionCount];

    // The wrappers take the same arguments as the CryptoAPI functions they are named after, and
    // ownership of handles and contexts follows the API's rules.
    BOOL proxyCryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD type, DWORD flags);
    BOOL proxyCryptReleaseContext(HCRYPTPROV prov, DWORD flags);
    BOOL proxyCryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
    BOOL proxyCryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags);
    PCCERT_CONTEXT proxyCertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD encodedLen);
    BOOL proxyCertFreeCertificateContext(PCCERT_CONTEXT cert);
    PCCERT_CONTEXT proxyCertDuplicateCertificateContext(PCCERT_CONTEXT cert);
    DWORD proxyCertOIDToAlgId(LPCSTR oid);
    HCERTSTORE proxyCertOpenStore(LPCSTR storeProvider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                                  const void* para);
    BOOL proxyCertCloseStore(HCERTSTORE store, DWORD flags);
    // Takes over previous; the returned context belongs to the caller.
    PCCERT_CONTEXT proxyCertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                                   const void* findPara, PCCERT_CONTEXT previous);
    BOOL proxyCryptImportPublicKeyInfoEx(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, ALG_ID algid,
                                         DWORD flags, void* auxInfo, HCRYPTKEY* key);
    BOOL proxyCryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* parameters,
                                                HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* keySpec,
                                                BOOL* callerFree);
    BOOL proxyCryptDestroyKey(HCRYPTKEY key);
    BOOL proxyCryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags, BYTE* signature,
                             DWORD* signatureLen);
    BOOL proxyCryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
    BOOL proxyCryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
    BOOL proxyCryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags);
    BOOL proxyCryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen, HCRYPTKEY key,
                                    LPCWSTR description, DWORD flags);
    BOOL proxyCryptDestroyHash(HCRYPTHASH hash);
    HCERTSTORE proxyCertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem);
    BOOL proxyCertCompareCertificate(DWORD encoding, PCERT_INFO first, PCERT_INFO second);
    BOOL proxyCryptEnumProviderTypesW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, LPWSTR name,
                                      DWORD* nameLen);
    // Takes over previous, so a loop passes each result back in and frees nothing itself.
    PCCERT_CONTEXT proxyCertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
    BOOL proxyCryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, LPWSTR name,
                                  DWORD* nameLen);
    BOOL proxyCryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, HCRYPTKEY* key);
    PCERT_EXTENSION proxyCertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions);
    BOOL proxyCertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data, DWORD* dataLen);
    BOOL proxyCryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, DWORD count, const BYTE** parts, DWORD* partLens, PCCERT_CONTEXT* signer);
    BOOL proxyCertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine);
    BOOL proxyCertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, FILETIME* time, HCERTSTORE additional, PCERT_CHAIN_PARA para, DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain);
    BOOL proxyCertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition, PCCERT_CONTEXT* added);
    BOOL proxyCryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedLen, DWORD flags, void* info, DWORD* infoLen);
    BOOL proxyCryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE** parts, DWORD* partLens, BYTE* blob, DWORD* blobLen);
    BOOL proxyCryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded, DWORD* encodedLen);
    HCRYPTMSG proxyCryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD msgType, const void* encodeInfo, LPSTR innerContentOid, PCMSG_STREAM_INFO stream);
    HCRYPTMSG proxyCryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov, PCERT_INFO recipient, PCMSG_STREAM_INFO stream);
    BOOL proxyCryptMsgClose(HCRYPTMSG msg);
    BOOL proxyCryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD dataLen, BOOL final);
    BOOL proxyCryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* dataLen);
    BOOL proxyCertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCRL_CONTEXT* added);
    BOOL proxyCryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataLen);
    BOOL proxyCryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, DWORD* infoLen);
    BOOL proxyCertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags, const void* data);
    BOOL proxyCryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
    BOOL proxyCryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
    BOOL proxyCryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, BYTE* decoded, DWORD* decodedLen, PCCERT_CONTEXT* signer);
    BOOL proxyCertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCERT_CONTEXT* added);
    DWORD proxyCertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR text, DWORD textLen);
    BOOL proxyCertStrToNameW(DWORD encoding, LPCWSTR x500, DWORD strType, void* reserved, BYTE* encoded, DWORD* encodedLen, LPCWSTR* error);
    BOOL proxyCryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
    DWORD proxyCertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameLen);
    PCCRYPT_OID_INFO proxyCryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId);
    void proxyCertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
    void proxyCertFreeCertificateChainEngine(HCERTCHAINENGINE engine);

private:
    // F must be the exact function pointer type, calling convention included, since the cast
    // cannot check it. The row is not range-checked either; CRYPTO_PROXY_SLOT supplies both from
    // the function's name.
    template <typename F>
    F slot(int row) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(slots_[row]));
    }

    // Null until load() fills them, and not cleared by unload(). Each object has its own array, so
    // a wrapper call needs neither the lock nor the shared block.
    FARPROC slots_[functionCount] = {};
    // Set by both constructors and never null.
    CryptoProxyPrivate* d_;
};

// The per-thread table and its mutex, made at load time.
extern std::map<uint32_t, CryptoProxy> cryptoProxyTable;
// Guards the map's structure only. A proxy inside it is protected by its own state mutex.
extern std::mutex cryptoProxyTableMutex;

// Returns the calling thread's entry, created empty if absent. Do not keep the reference past
// release_thread_crypto_proxy().
CryptoProxy& thread_crypto_proxy();
// Must succeed on each thread that uses the wrappers or runs the deleters.
bool load_thread_crypto_proxy();
// Drops the calling thread's entry and leaves other threads' proxies alone.
bool release_thread_crypto_proxy();

// Owning-pointer deleters; each frees through a fresh copy of the thread's proxy.
struct CertificateChainDeleter {
    // Null is ignored, here and in the deleters below.
    void operator()(PCCERT_CHAIN_CONTEXT chain) const;
};
struct CertificateDeleter {
    void operator()(PCCERT_CONTEXT cert) const;
};
struct StoreDeleter {
    void operator()(HCERTSTORE store) const;
};
// Owns a heap cell holding the key, because the handle itself is an integer and not a pointer.
struct KeyHolderDeleter {
    void operator()(HCRYPTKEY* cell) const;
};
struct ProviderHolderDeleter {
    void operator()(HCRYPTPROV* cell) const;
};
// The returned cell is meant for an owning pointer with KeyHolderDeleter, which destroys the key
// and deletes the cell.
HCRYPTKEY* make_key_holder(HCRYPTKEY key);
// The counterpart for ProviderHolderDeleter. The two cells must not be swapped, as each deleter
// calls a different release function.
HCRYPTPROV* make_provider_holder(HCRYPTPROV prov);

#endif
