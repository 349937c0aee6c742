/*
 * Resolves 76 CryptoAPI functions by name from libraries loaded at run time and forwards calls to
 * them through typed wrappers. A function name becomes a row number during compilation; load()
 * stores the address in that row of slots_, and the wrapper calls through the same row. The
 * wrappers check nothing, so load() must have succeeded before one is used. Each thread finds its
 * own proxy in a global map keyed by thread id, and copies of a proxy share one counted state
 * block. The deleters at the end free handles through the calling thread's proxy, so they must run
 * before that thread releases it.
 */
#include "crypto_proxy.h"

#include "ctcl.h"

#include <cstring>

namespace {

// A name's index here is its row in slots_ and functionNames. Adding a function means adding its
// name, raising functionCount and extending the ROW list below. load() needs all of these names to
// be found, including ones with no wrapper, such as CertAlgIdToOID.
constexpr const char* names[CryptoProxy::functionCount] = {
    "CryptAcquireContextW", "CryptAcquireContextA", "CryptReleaseContext", "CryptGetProvParam",
    "CryptSetProvParam", "CertCreateCertificateContext", "CertFreeCertificateContext", "CertFindExtension",
    "CertGetCertificateContextProperty", "CertDuplicateCertificateContext", "CertAlgIdToOID", "CertOIDToAlgId",
    "CryptVerifyDetachedMessageSignature", "CryptEncryptMessage", "CryptDecryptMessage",
    "CertCreateCertificateChainEngine", "CertFreeCertificateChainEngine", "CertGetCertificateChain",
    "CertFreeCertificateChain", "CertVerifyCertificateChainPolicy", "CertOpenStore", "CertCloseStore",
    "CertFindCertificateInStore", "CertAddCertificateContextToStore", "CertDeleteCertificateFromStore",
    "CertGetIssuerCertificateFromStore", "CryptDecodeObject", "CryptSignMessage", "CryptEncodeObject",
    "CryptMsgCalculateEncodedLength", "CryptMsgOpenToEncode", "CryptMsgOpenToDecode", "CryptMsgClose",
    "CryptMsgUpdate", "CryptMsgGetParam", "CryptMsgControl", "CertAddEncodedCRLToStore", "CryptExportKey",
    "CryptImportPublicKeyInfoEx", "CertComparePublicKeyInfo", "CryptExportPublicKeyInfo",
    "CertSetCertificateContextProperty", "CryptEnumProvidersA", "CryptAcquireCertificatePrivateKey",
    "CryptGetUserKey", "CryptDestroyKey", "CryptSetKeyParam", "CryptImportKey", "CryptDecrypt",
    "CryptVerifyMessageSignature", "CertAddEncodedCertificateToStore", "CertNameToStrW", "CertStrToNameW",
    "CryptSignHashW", "CryptGetHashParam", "CryptCreateHash", "CryptHashData", "CryptGenKey", "CryptGetKeyParam",
    "CryptEncrypt", "CryptGenRandom", "CryptVerifySignatureW", "CryptDestroyHash", "CryptSetHashParam",
    "CertOpenSystemStoreW", "CertOpenSystemStoreA", "CertCompareCertificate", "CryptEnumProviderTypesW",
    "CertEnumCertificatesInStore", "CertGetNameStringW", "CryptFindOIDInfo", "CryptEnumProvidersW",
    "CertFreeCRLContext", "CertFindCRLInStore", "CertVerifyCRLTimeValidity", "CryptImportPublicKeyInfo",
};

// Recursive string equality in a single return statement, so it can run in a constant expression.
// CryptAcquireContextW and CryptAcquireContextA agree for 19 characters, then W against A ends the
// recursion with false.
constexpr bool sameName(const char* a, const char* b)
{
    // The characters are compared before the end test, so a shorter string stops at its terminator
    // and neither pointer runs past its end.
    return *a == *b && (*a == '\0' || sameName(a + 1, b + 1));
}

// Linear search from row 0. For CryptReleaseContext, rows 0 and 1 differ and row 2 matches, so the
// result is 2.
constexpr int rowOf(const char* name, int row = 0)
{
    // The bound is tested before names[row] is read. Reaching the throw is not allowed in a
    // constant expression, so a misspelt or unlisted name in CRYPTO_PROXY_SLOT stops the build
    // instead of failing at run time.
    return row == CryptoProxy::functionCount ? throw "not in the table"
           : sameName(names[row], name)       ? row
                                              : rowOf(name, row + 1);
}

} // namespace

// decltype takes the exact signature and calling convention from the Windows headers without
// evaluating the name, so this use needs no import of the function. Passing the row through
// integral_constant forces rowOf() to run in the compiler.
#define CRYPTO_PROXY_SLOT(name) slot<decltype(&::name)>(std::integral_constant<int, rowOf(#name)>::value)

// Holds the same pointers as the names array, written out row by row. Too few ROW entries would
// still compile and leave null pointers at the end, so the list must grow together with
// functionCount.
const char* const CryptoProxy::functionNames[CryptoProxy::functionCount] = {
#define ROW(i) names[i]
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10), ROW(11),
    ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23),
    ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35),
    ROW(36), ROW(37), ROW(38), ROW(39), ROW(40), ROW(41), ROW(42), ROW(43), ROW(44), ROW(45), ROW(46), ROW(47),
    ROW(48), ROW(49), ROW(50), ROW(51), ROW(52), ROW(53), ROW(54), ROW(55), ROW(56), ROW(57), ROW(58), ROW(59),
    ROW(60), ROW(61), ROW(62), ROW(63), ROW(64), ROW(65), ROW(66), ROW(67), ROW(68), ROW(69), ROW(70), ROW(71),
    ROW(72), ROW(73), ROW(74), ROW(75),
#undef ROW
};

// Keyed by Windows thread id. A std::map keeps its elements in place when others are inserted or
// erased, which lets thread_crypto_proxy() hand out a reference that outlasts the lock.
std::map<uint32_t, CryptoProxy> cryptoProxyTable;
std::mutex cryptoProxyTableMutex;

// The new state block already counts this object as its one reference, and the slots start out
// null.
CryptoProxy::CryptoProxy() : d_(new CryptoProxyPrivate) {}

// The slots are a snapshot taken now, while names, modules and counters stay shared. A later
// load() through the other object does not fill this copy's slots, so copy a proxy after it has
// loaded.
CryptoProxy::CryptoProxy(const CryptoProxy& other) : d_(other.d_)
{
    std::memcpy(slots_, other.slots_, sizeof slots_);
    // Relaxed order is enough for the increment, because the source object holds a reference and
    // keeps the block alive meanwhile.
    d_->references.fetch_add(1, std::memory_order_relaxed);
}

// Drops this object's share of the state block and deletes the block when the count runs out.
CryptoProxy::~CryptoProxy()
{
    bool last = false;
    {
        // This scope must close before the count is dropped: the mutex lives inside the block that
        // may be deleted, and it has to be unlocked by then.
        std::lock_guard<std::mutex> lock(d_->mutex);
        // A count of 1 means no other proxy shares the modules, so they can be freed whatever the
        // load counter says.
        last = d_->references.load(std::memory_order_acquire) == 1;
        if (last)
            unload();
    }
    // fetch_sub returns the value before the decrement, so 1 marks the final reference. The
    // acquire-release order makes the other holders' earlier writes visible before the delete.
    if (d_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete d_;
}

// Takes no lock, and must not: load() calls it while holding the mutex, and std::mutex cannot be
// locked twice by one thread.
bool CryptoProxy::isLoaded() const
{
    // A single unresolved name is enough to make this false, even with the modules still in
    // memory.
    return !d_->names.empty() && !d_->modules.empty() && !d_->resolved.empty() && d_->missing == 0;
}

// Either completes with all rows filled and returns true, or returns false with isLoaded() false
// as well.
bool CryptoProxy::load(const std::vector<std::u16string>& libraries)
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    // When already loaded, the argument is ignored and the existing modules are kept; the call is
    // only counted, and needs a matching release().
    if (isLoaded()) {
        ++d_->loads;
        return true;
    }
    // Clears what an earlier failed attempt left. The early returns below keep the names, any
    // loaded modules and a missing count, and those must not leak into this attempt.
    unload();
    d_->names = libraries;
    // A library that does not load is skipped without an error, so modules can be shorter than
    // libraries. Whether the rest suffices is settled by resolving the names.
    for (const std::u16string& name : libraries)
        if (HMODULE module = LoadLibraryW(name.c_str()))
            d_->modules.push_back(module);
    if (d_->modules.empty())
        return false;
    // Stops at the first name that no module exports. Rows before it are already filled by then,
    // which is why callers go by isLoaded() and not by the slots.
    for (int row = 0; row < functionCount; ++row)
        if (!resolve(names[row], slots_[row]))
            return false;
    if (!isLoaded()) {
        unload();
        return false;
    }
    // unload() set the counter to zero above, so a fresh load leaves it at 1.
    ++d_->loads;
    return true;
}

// Does not lock; load() calls it with the mutex held. On failure the slot keeps its former value.
bool CryptoProxy::resolve(const char* name, FARPROC& slot)
{
    // Modules are tried in load order and the first export wins, so the order of the libraries
    // passed to load() decides when two export the same name.
    for (HMODULE module : d_->modules)
        if (FARPROC address = GetProcAddress(module, name)) {
            slot = address;
            d_->resolved[name] = address;
            return true;
        }
    // Stays nonzero until unload(), keeping isLoaded() false.
    ++d_->missing;
    return false;
}

// Undoes one load(). With two loads counted, the first call goes from 2 to 1 and keeps the
// modules; the second reaches 0 and frees them for all copies sharing the state.
bool CryptoProxy::release()
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    // The counter is unsigned, so decrementing from 0 would wrap to 4294967295 and the modules
    // would seem in use.
    if (d_->loads > 0)
        --d_->loads;
    // Also true when nothing was counted, which clears the remains of a failed load.
    if (d_->loads < 1)
        unload();
    return true;
}

// Expects the caller to hold the mutex. The slots are not reset, here or in any copy, so
// isLoaded() must be asked before calling through them again. On an empty state it changes
// nothing.
void CryptoProxy::unload()
{
    // One FreeLibrary for each successful LoadLibraryW. Windows counts these per process, so a
    // library also loaded by another thread's proxy stays mapped.
    for (HMODULE module : d_->modules)
        FreeLibrary(module);
    d_->missing = 0;
    d_->resolved.clear();
    d_->modules.clear();
    d_->names.clear();
    d_->loads = 0;
}

// Returns a copy made under the lock, so the caller can index it freely. The handles gain no extra
// reference and are good only until unload().
std::vector<HMODULE> CryptoProxy::modules() const
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->modules;
}

// Pattern for all the wrappers: the arguments go through unchanged and the result comes back as it
// is, with no test for a null slot. Check isLoaded() first, as the deleters do.
BOOL CryptoProxy::proxyCryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD type,
                                            DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptAcquireContextW)(prov, container, provider, type, flags);
}
BOOL CryptoProxy::proxyCryptReleaseContext(HCRYPTPROV prov, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptReleaseContext)(prov, flags);
}
// A null data pointer asks for the needed size in dataLen, so callers usually call twice.
BOOL CryptoProxy::proxyCryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptGetProvParam)(prov, param, data, dataLen, flags);
}
BOOL CryptoProxy::proxyCryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptSetProvParam)(prov, param, data, flags);
}
PCCERT_CONTEXT CryptoProxy::proxyCertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD encodedLen)
{
    return CRYPTO_PROXY_SLOT(CertCreateCertificateContext)(encoding, encoded, encodedLen);
}
BOOL CryptoProxy::proxyCertFreeCertificateContext(PCCERT_CONTEXT cert)
{
    return CRYPTO_PROXY_SLOT(CertFreeCertificateContext)(cert);
}
PCCERT_CONTEXT CryptoProxy::proxyCertDuplicateCertificateContext(PCCERT_CONTEXT cert)
{
    return CRYPTO_PROXY_SLOT(CertDuplicateCertificateContext)(cert);
}
DWORD CryptoProxy::proxyCertOIDToAlgId(LPCSTR oid)
{
    return CRYPTO_PROXY_SLOT(CertOIDToAlgId)(oid);
}
// The returned store can be owned through StoreDeleter.
HCERTSTORE CryptoProxy::proxyCertOpenStore(LPCSTR storeProvider, DWORD encoding, HCRYPTPROV_LEGACY prov,
                                           DWORD flags, const void* para)
{
    return CRYPTO_PROXY_SLOT(CertOpenStore)(storeProvider, encoding, prov, flags, para);
}
BOOL CryptoProxy::proxyCertCloseStore(HCERTSTORE store, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CertCloseStore)(store, flags);
}
// CryptoAPI frees the context passed as previous, even when the search finds nothing. Give up
// ownership of it before the call, or CertificateDeleter would free it a second time.
PCCERT_CONTEXT CryptoProxy::proxyCertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                            DWORD findType, const void* findPara,
                                                            PCCERT_CONTEXT previous)
{
    return CRYPTO_PROXY_SLOT(CertFindCertificateInStore)(store, encoding, findFlags, findType, findPara, previous);
}
BOOL CryptoProxy::proxyCryptImportPublicKeyInfoEx(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info,
                                                  ALG_ID algid, DWORD flags, void* auxInfo, HCRYPTKEY* key)
{
    return CRYPTO_PROXY_SLOT(CryptImportPublicKeyInfoEx)(prov, encoding, info, algid, flags, auxInfo, key);
}
// callerFree tells whether the returned handle belongs to the caller. Only then may it be put in a
// provider holder, whose deleter releases it.
BOOL CryptoProxy::proxyCryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* parameters,
                                                         HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* keySpec,
                                                         BOOL* callerFree)
{
    return CRYPTO_PROXY_SLOT(CryptAcquireCertificatePrivateKey)(cert, flags, parameters, prov, keySpec, callerFree);
}
BOOL CryptoProxy::proxyCryptDestroyKey(HCRYPTKEY key)
{
    return CRYPTO_PROXY_SLOT(CryptDestroyKey)(key);
}
BOOL CryptoProxy::proxyCryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags,
                                      BYTE* signature, DWORD* signatureLen)
{
    return CRYPTO_PROXY_SLOT(CryptSignHashW)(hash, keySpec, description, flags, signature, signatureLen);
}
BOOL CryptoProxy::proxyCryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptGetHashParam)(hash, param, data, dataLen, flags);
}
// Hash handles have no deleter here, so each one created must be passed to
// proxyCryptDestroyHash().
BOOL CryptoProxy::proxyCryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    return CRYPTO_PROXY_SLOT(CryptCreateHash)(prov, algid, key, flags, hash);
}
BOOL CryptoProxy::proxyCryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptHashData)(hash, data, dataLen, flags);
}
BOOL CryptoProxy::proxyCryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen,
                                             HCRYPTKEY key, LPCWSTR description, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptVerifySignatureW)(hash, signature, signatureLen, key, description, flags);
}
BOOL CryptoProxy::proxyCryptDestroyHash(HCRYPTHASH hash)
{
    return CRYPTO_PROXY_SLOT(CryptDestroyHash)(hash);
}
HCERTSTORE CryptoProxy::proxyCertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem)
{
    return CRYPTO_PROXY_SLOT(CertOpenSystemStoreW)(prov, subsystem);
}
BOOL CryptoProxy::proxyCertCompareCertificate(DWORD encoding, PCERT_INFO first, PCERT_INFO second)
{
    return CRYPTO_PROXY_SLOT(CertCompareCertificate)(encoding, first, second);
}
BOOL CryptoProxy::proxyCryptEnumProviderTypesW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, LPWSTR name,
                                               DWORD* nameLen)
{
    return CRYPTO_PROXY_SLOT(CryptEnumProviderTypesW)(index, reserved, flags, type, name, nameLen);
}
// Consumes previous in the same way as proxyCertFindCertificateInStore(). A loop that runs until
// null leaves nothing to free, but one that breaks early still owns the current context.
PCCERT_CONTEXT CryptoProxy::proxyCertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    return CRYPTO_PROXY_SLOT(CertEnumCertificatesInStore)(store, previous);
}
BOOL CryptoProxy::proxyCryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, LPWSTR name,
                                           DWORD* nameLen)
{
    return CRYPTO_PROXY_SLOT(CryptEnumProvidersW)(index, reserved, flags, type, name, nameLen);
}
BOOL CryptoProxy::proxyCryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info,
                                                HCRYPTKEY* key)
{
    return CRYPTO_PROXY_SLOT(CryptImportPublicKeyInfo)(prov, encoding, info, key);
}

// The first call on a thread creates an empty, unloaded proxy. The lock covers only the lookup;
// the reference stays valid until this thread's entry is erased.
CryptoProxy& thread_crypto_proxy()
{
    std::lock_guard<std::mutex> lock(cryptoProxyTableMutex);
    return cryptoProxyTable[GetCurrentThreadId()];
}

// Can be called repeatedly: a loaded proxy is not loaded again, so its counter does not rise and
// one release is enough. The modules are still passed to ctclSetModules() on each successful call.
bool load_thread_crypto_proxy()
{
    CryptoProxy& proxy = thread_crypto_proxy();
    // The order matters twice: crypt32 is searched first for each name, and the handles are passed
    // on by position below.
    if (!proxy.isLoaded())
        proxy.load({u"crypt32.dll", u"advapi32.dll"});
    if (!proxy.isLoaded())
        return false;
    const std::vector<HMODULE> modules = proxy.modules();
    // The size checks keep the indexing within range and pass null for a position that has no
    // module.
    ctclSetModules(modules.size() > 0 ? modules[0] : nullptr, modules.size() > 1 ? modules[1] : nullptr);
    return true;
}

// Handles owned by this thread must be gone before this call, since afterwards their deleters
// would find a new, unloaded proxy. Locks are taken table first, then state block; keep that
// order.
bool release_thread_crypto_proxy()
{
    std::lock_guard<std::mutex> lock(cryptoProxyTableMutex);
    const uint32_t id = GetCurrentThreadId();
    // Indexes the map directly because thread_crypto_proxy() would lock the same mutex again. If
    // the thread had no entry, an empty one is created here and erased just below.
    cryptoProxyTable[id].release();
    // Destroys the map's proxy. A copy still held elsewhere keeps the state block alive, but sees
    // it as unloaded.
    cryptoProxyTable.erase(id);
    return true;
}

// The result points into the caller's extensions array, or is null if the OID is absent; it is not
// to be freed.
PCERT_EXTENSION CryptoProxy::proxyCertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions)
{
    return CRYPTO_PROXY_SLOT(CertFindExtension)(oid, count, extensions);
}
BOOL CryptoProxy::proxyCertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data, DWORD* dataLen)
{
    return CRYPTO_PROXY_SLOT(CertGetCertificateContextProperty)(cert, propId, data, dataLen);
}
BOOL CryptoProxy::proxyCryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, DWORD count, const BYTE** parts, DWORD* partLens, PCCERT_CONTEXT* signer)
{
    return CRYPTO_PROXY_SLOT(CryptVerifyDetachedMessageSignature)(para, signerIndex, blob, blobLen, count, parts, partLens, signer);
}
// The engine has no deleter here and must go to proxyCertFreeCertificateChainEngine().
BOOL CryptoProxy::proxyCertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine)
{
    return CRYPTO_PROXY_SLOT(CertCreateCertificateChainEngine)(config, engine);
}
// A chain received here can be owned through CertificateChainDeleter.
BOOL CryptoProxy::proxyCertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, FILETIME* time, HCERTSTORE additional, PCERT_CHAIN_PARA para, DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain)
{
    return CRYPTO_PROXY_SLOT(CertGetCertificateChain)(engine, cert, time, additional, para, flags, reserved, chain);
}
BOOL CryptoProxy::proxyCertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition, PCCERT_CONTEXT* added)
{
    return CRYPTO_PROXY_SLOT(CertAddCertificateContextToStore)(store, cert, disposition, added);
}
BOOL CryptoProxy::proxyCryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedLen, DWORD flags, void* info, DWORD* infoLen)
{
    return CRYPTO_PROXY_SLOT(CryptDecodeObject)(encoding, structType, encoded, encodedLen, flags, info, infoLen);
}
BOOL CryptoProxy::proxyCryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE** parts, DWORD* partLens, BYTE* blob, DWORD* blobLen)
{
    return CRYPTO_PROXY_SLOT(CryptSignMessage)(para, detached, count, parts, partLens, blob, blobLen);
}
BOOL CryptoProxy::proxyCryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded, DWORD* encodedLen)
{
    return CRYPTO_PROXY_SLOT(CryptEncodeObject)(encoding, structType, info, encoded, encodedLen);
}
// Message handles from this and proxyCryptMsgOpenToDecode() end with proxyCryptMsgClose().
HCRYPTMSG CryptoProxy::proxyCryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD msgType, const void* encodeInfo, LPSTR innerContentOid, PCMSG_STREAM_INFO stream)
{
    return CRYPTO_PROXY_SLOT(CryptMsgOpenToEncode)(encoding, flags, msgType, encodeInfo, innerContentOid, stream);
}
HCRYPTMSG CryptoProxy::proxyCryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov, PCERT_INFO recipient, PCMSG_STREAM_INFO stream)
{
    return CRYPTO_PROXY_SLOT(CryptMsgOpenToDecode)(encoding, flags, msgType, prov, recipient, stream);
}
BOOL CryptoProxy::proxyCryptMsgClose(HCRYPTMSG msg)
{
    return CRYPTO_PROXY_SLOT(CryptMsgClose)(msg);
}
BOOL CryptoProxy::proxyCryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD dataLen, BOOL final)
{
    return CRYPTO_PROXY_SLOT(CryptMsgUpdate)(msg, data, dataLen, final);
}
BOOL CryptoProxy::proxyCryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* dataLen)
{
    return CRYPTO_PROXY_SLOT(CryptMsgGetParam)(msg, paramType, index, data, dataLen);
}
BOOL CryptoProxy::proxyCertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCRL_CONTEXT* added)
{
    return CRYPTO_PROXY_SLOT(CertAddEncodedCRLToStore)(store, encoding, encoded, encodedLen, disposition, added);
}
BOOL CryptoProxy::proxyCryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataLen)
{
    return CRYPTO_PROXY_SLOT(CryptExportKey)(key, exportKey, blobType, flags, data, dataLen);
}
BOOL CryptoProxy::proxyCryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, DWORD* infoLen)
{
    return CRYPTO_PROXY_SLOT(CryptExportPublicKeyInfo)(prov, keySpec, encoding, info, infoLen);
}
BOOL CryptoProxy::proxyCertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags, const void* data)
{
    return CRYPTO_PROXY_SLOT(CertSetCertificateContextProperty)(cert, propId, flags, data);
}
BOOL CryptoProxy::proxyCryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key)
{
    return CRYPTO_PROXY_SLOT(CryptGetUserKey)(prov, keySpec, key);
}
BOOL CryptoProxy::proxyCryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptSetKeyParam)(key, param, data, flags);
}
BOOL CryptoProxy::proxyCryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD signerIndex, const BYTE* blob, DWORD blobLen, BYTE* decoded, DWORD* decodedLen, PCCERT_CONTEXT* signer)
{
    return CRYPTO_PROXY_SLOT(CryptVerifyMessageSignature)(para, signerIndex, blob, blobLen, decoded, decodedLen, signer);
}
BOOL CryptoProxy::proxyCertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD encodedLen, DWORD disposition, PCCERT_CONTEXT* added)
{
    return CRYPTO_PROXY_SLOT(CertAddEncodedCertificateToStore)(store, encoding, encoded, encodedLen, disposition, added);
}
// textLen counts characters, and the returned length includes the terminating null.
DWORD CryptoProxy::proxyCertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR text, DWORD textLen)
{
    return CRYPTO_PROXY_SLOT(CertNameToStrW)(encoding, name, strType, text, textLen);
}
BOOL CryptoProxy::proxyCertStrToNameW(DWORD encoding, LPCWSTR x500, DWORD strType, void* reserved, BYTE* encoded, DWORD* encodedLen, LPCWSTR* error)
{
    return CRYPTO_PROXY_SLOT(CertStrToNameW)(encoding, x500, strType, reserved, encoded, encodedLen, error);
}
BOOL CryptoProxy::proxyCryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    return CRYPTO_PROXY_SLOT(CryptGetKeyParam)(key, param, data, dataLen, flags);
}
DWORD CryptoProxy::proxyCertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameLen)
{
    return CRYPTO_PROXY_SLOT(CertGetNameStringW)(cert, type, flags, typePara, name, nameLen);
}
// The entry belongs to the system and must not be freed.
PCCRYPT_OID_INFO CryptoProxy::proxyCryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId)
{
    return CRYPTO_PROXY_SLOT(CryptFindOIDInfo)(keyType, key, groupId);
}
void CryptoProxy::proxyCertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain)
{
    CRYPTO_PROXY_SLOT(CertFreeCertificateChain)(chain);
}

void CryptoProxy::proxyCertFreeCertificateChainEngine(HCERTCHAINENGINE engine)
{
    CRYPTO_PROXY_SLOT(CertFreeCertificateChainEngine)(engine);
}

// Needs the deleting thread's own proxy to be loaded, even if another thread built the chain.
void CertificateChainDeleter::operator()(PCCERT_CHAIN_CONTEXT chain) const
{
    if (chain == nullptr)
        return;
    // The copy adds a reference, so the state block outlives the call. It does not raise the load
    // counter.
    CryptoProxy proxy(thread_crypto_proxy());
    if (proxy.isLoaded())
        proxy.proxyCertFreeCertificateChain(chain);
}

// For contexts the caller still owns, not ones already consumed as a previous argument.
void CertificateDeleter::operator()(PCCERT_CONTEXT cert) const
{
    if (cert == nullptr)
        return;
    CryptoProxy proxy(thread_crypto_proxy());
    if (proxy.isLoaded())
        proxy.proxyCertFreeCertificateContext(cert);
}

void StoreDeleter::operator()(HCERTSTORE store) const
{
    if (store == nullptr)
        return;
    CryptoProxy proxy(thread_crypto_proxy());
    // Flag 0 closes the store without forcing out contexts that are still in use.
    if (proxy.isLoaded())
        proxy.proxyCertCloseStore(store, 0);
}

// Frees two things, the key and the heap cell around it. Destroy a key before the provider context
// it came from.
void KeyHolderDeleter::operator()(HCRYPTKEY* cell) const
{
    if (cell == nullptr)
        return;
    // Zero means that no key was stored, so only the cell is freed.
    if (*cell != 0) {
        CryptoProxy proxy(thread_crypto_proxy());
        if (proxy.isLoaded())
            proxy.proxyCryptDestroyKey(*cell);
    }
    // Runs whether or not the proxy was loaded; the cell must therefore come from new, as in
    // make_key_holder().
    delete cell;
}

// Works like KeyHolderDeleter, for provider contexts; keys and hashes made from the context should
// be gone by now.
void ProviderHolderDeleter::operator()(HCRYPTPROV* cell) const
{
    if (cell == nullptr)
        return;
    if (*cell != 0) {
        CryptoProxy proxy(thread_crypto_proxy());
        if (proxy.isLoaded())
            proxy.proxyCryptReleaseContext(*cell, 0);
    }
    delete cell;
}

// A key handle is an integer, so it is boxed on the heap to give an owning pointer something to
// point at. Zero is accepted.
HCRYPTKEY* make_key_holder(HCRYPTKEY key)
{
    return new HCRYPTKEY(key);
}

// The cell takes over the handle: the caller must not release it separately once
// ProviderHolderDeleter is in charge.
HCRYPTPROV* make_provider_holder(HCRYPTPROV prov)
{
    return new HCRYPTPROV(prov);
}
