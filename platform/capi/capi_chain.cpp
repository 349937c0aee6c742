// Chain engines and certificate chains over the system stores. An issuer is a
// certificate whose subject is the child's issuer name and whose key verifies the child;
// a self-signed end is trusted when a "ROOT" store holds it. Revocation is not checked.
#include "capi_core.h"
#include "capi_encode.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Builds a certificate chain from the given certificate upwards. Certificates from the system
// stores, the engine's stores and the caller's store are gathered in a Pool, and the walk looks
// there for an issuer until it meets a self-signed certificate, finds none or reaches 20 entries.
// Each entry collects its own status bits, which are then merged into the totals for the chain.
// Engines and finished chains are heap objects listed in two sets under one mutex, and each stays
// alive until its free function is called.
struct EngineObject {
    std::vector<HCERTSTORE> additional;
    DWORD flags = 0;
};

// The structures handed to the caller point into this same object: context to simplePointer,
// simple to elementPointers, and those to elements. It must therefore not be copied or moved, nor
// its vectors resized, once the pointers are set.
struct ChainObject {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
};

// Guards both sets. They record which handles are live, so a handle from the caller is looked up
// by address before anything behind it is read.
std::mutex chainMutex;
std::set<EngineObject*> engines;
std::set<ChainObject*> chains;

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parse(PCCERT_CONTEXT cert)
{
    // d2i_X509 advances the pointer it is given, hence the local copy. Bytes that do not parse
    // give a null result, which callers have to test.
    const unsigned char* p = cert->pbCertEncoded;
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded)));
}

bool sameBytes(PCCERT_CONTEXT a, PCCERT_CONTEXT b)
{
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::equal(a->pbCertEncoded, a->pbCertEncoded + a->cbCertEncoded, b->pbCertEncoded);
}

// Every certificate of the stores the engine sees, duplicated; `roots` marks those of a "ROOT" store.
struct Pool {
    // Entry i of both vectors describes the same certificate, so they must grow together. The pool
    // owns one reference to each certificate and releases it in the destructor.
    std::vector<PCCERT_CONTEXT> certificates;
    std::vector<bool> roots;
    ~Pool()
    {
        for (PCCERT_CONTEXT c : certificates)
            capi_CertFreeCertificateContext(c);
    }
    void addStore(HCERTSTORE store, bool root)
    {
        PCCERT_CONTEXT current = nullptr;
        while ((current = capi_CertEnumCertificatesInStore(store, current)) != nullptr) {
            // The enumerated context is handed back on the next step, so the pool keeps a
            // duplicate that outlasts the loop and the store handle.
            certificates.push_back(capi_CertDuplicateCertificateContext(current));
            roots.push_back(root);
        }
    }
    void addSystem(DWORD location, const char16_t* name, bool root)
    {
        HCERTSTORE store = capi_CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                              location, name);
        // A store that cannot be opened adds nothing; the chain is built from the others.
        if (store == nullptr)
            return;
        addStore(store, root);
        capi_CertCloseStore(store, 0);
    }
    bool trustedRoot(PCCERT_CONTEXT cert) const
    {
        // Whole encodings are compared, so a certificate with merely the same name or key does not
        // count. The search continues past an equal copy from another store, as one certificate
        // may be in both CA and ROOT.
        for (size_t i = 0; i < certificates.size(); ++i)
            if (roots[i] && sameBytes(certificates[i], cert))
                return true;
        return false;
    }
};

bool signedBy(X509* child, X509* issuer)
{
    if (X509_NAME_cmp(X509_get_issuer_name(child), X509_get_subject_name(issuer)) != 0)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // The key is borrowed from the issuer and not freed. X509_verify can return a negative value
    // on error, so only 1 counts as verified.
    return key != nullptr && X509_verify(child, key) == 1;
}

DWORD timeStatus(X509* x509, const FILETIME* time)
{
    int64_t seconds = static_cast<int64_t>(::time(nullptr));
    if (time != nullptr) {
        // 100 ns ticks since 1601 to seconds since 1970.
        const uint64_t ticks = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
        // For example, 116444736000000000 ticks are 11644473600 seconds, which gives 0, the start
        // of 1970. Without a time from the caller the current time is used.
        seconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
    }
    // Valid from the first second of notBefore, up to (not including) notAfter.
    ASN1_TIME* at = capi_encode::asn1TimeOf(seconds);
    // The value -2 is also what ASN1_TIME_compare returns on error. It fails the first test, so a
    // null time never reaches the second comparison and the certificate is reported as not valid
    // in time.
    const int sinceStart = at != nullptr ? ASN1_TIME_compare(X509_get0_notBefore(x509), at) : -2;
    const bool ok = (sinceStart == -1 || sinceStart == 0) &&
                    ASN1_TIME_compare(X509_get0_notAfter(x509), at) == 1;
    ASN1_TIME_free(at);
    return ok ? 0u : CERT_TRUST_IS_NOT_TIME_VALID;
}

DWORD usageStatus(X509* x509, const CERT_CHAIN_PARA* para)
{
    if (para == nullptr || para->RequestedUsage.Usage.cUsageIdentifier == 0)
        return 0;
    EXTENDED_KEY_USAGE* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509, NID_ext_key_usage, nullptr, nullptr));
    if (eku == nullptr)
        return 0;  // no extension: good for every usage
    size_t matched = 0;
    const CERT_ENHKEY_USAGE& wanted = para->RequestedUsage.Usage;
    for (DWORD i = 0; i < wanted.cUsageIdentifier; ++i) {
        // The 1 accepts dotted numbers only, not names. A null or unreadable identifier matches
        // nothing, which fails an "and" request but leaves an "or" request to the other
        // identifiers.
        ASN1_OBJECT* object = wanted.rgpszUsageIdentifier[i] != nullptr ? OBJ_txt2obj(wanted.rgpszUsageIdentifier[i], 1)
                                                                        : nullptr;
        bool found = false;
        for (int j = 0; object != nullptr && j < sk_ASN1_OBJECT_num(eku) && !found; ++j)
            found = OBJ_cmp(sk_ASN1_OBJECT_value(eku, j), object) == 0;
        ASN1_OBJECT_free(object);
        matched += found ? 1 : 0;
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    // With two usages wanted and one present, matched is 1: enough for "or", too few for "and".
    const bool ok = para->RequestedUsage.dwType == USAGE_MATCH_TYPE_OR ? matched > 0 : matched == wanted.cUsageIdentifier;
    return ok ? 0u : 0x00000010u;  // CERT_TRUST_IS_NOT_VALID_FOR_USAGE
}

const DWORD revocationFlags = 0x10000000u | 0x20000000u | 0x40000000u;

} // namespace

CAPI_CORE_API BOOL capi_CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine)
{
    capi_journal("CertCreateCertificateChainEngine", config != nullptr ? config->dwFlags : 0);
    // The size test accepts a shorter structure that ends before hExclusiveRoot; no field from
    // there on is read.
    if (config == nullptr || engine == nullptr || config->cbSize < offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot) ||
        (config->cAdditionalStore != 0 && config->rghAdditionalStore == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_ptr<EngineObject> object(new EngineObject);
    object->flags = config->dwFlags;
    // Only the handle values are copied, so the stores must stay open while the engine is in use.
    object->additional.assign(config->rghAdditionalStore, config->rghAdditionalStore + config->cAdditionalStore);
    std::lock_guard<std::mutex> lock(chainMutex);
    EngineObject* raw = object.release();
    engines.insert(raw);
    *engine = raw;
    return TRUE;
}

CAPI_CORE_API void capi_CertFreeCertificateChainEngine(HCERTCHAINENGINE engine)
{
    capi_journal("CertFreeCertificateChainEngine", 0);
    std::lock_guard<std::mutex> lock(chainMutex);
    EngineObject* object = static_cast<EngineObject*>(engine);
    // An unknown or already freed handle is not in the set, so it is ignored instead of deleted.
    if (engines.erase(object) != 0)
        delete object;
}

// TRUE means a chain was built, not that it is trusted: expiry, an untrusted root or a missing
// issuer appear only as status bits. FALSE is for bad arguments, an unknown engine or a
// certificate that does not parse.
CAPI_CORE_API BOOL capi_CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, FILETIME* time,
                                                HCERTSTORE additional, PCERT_CHAIN_PARA para, DWORD flags,
                                                void* reserved, PCCERT_CHAIN_CONTEXT* chain)
{
    capi_journal("CertGetCertificateChain", flags);
    if (chain != nullptr)
        *chain = nullptr;
    if (cert == nullptr || chain == nullptr || reserved != nullptr || cert->pbCertEncoded == nullptr ||
        (para != nullptr && para->cbSize < sizeof(CERT_CHAIN_PARA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HCERTSTORE> engineStores;
    const bool machineOnly = engine == HCCE_LOCAL_MACHINE;
    // The two predefined engines are constants, not EngineObject pointers, so they skip the
    // lookup.
    if (engine != HCCE_CURRENT_USER && engine != HCCE_LOCAL_MACHINE) {
        std::lock_guard<std::mutex> lock(chainMutex);
        EngineObject* object = static_cast<EngineObject*>(engine);
        if (engines.count(object) == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Copied under the lock, so the list stays usable if another thread frees the engine
        // meanwhile.
        engineStores = object->additional;
    }
    Pool pool;
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        if (machineOnly && location == CERT_SYSTEM_STORE_CURRENT_USER)
            continue;
        for (const char16_t* name : {u"ROOT", u"CA", u"MY", u"ADDRESSBOOK"})
            pool.addSystem(location, name, name[0] == u'R');
    }
    // Certificates from these stores can serve as issuers, but their presence here never makes
    // them trusted roots.
    for (HCERTSTORE store : engineStores)
        pool.addStore(store, false);
    if (additional != nullptr)
        pool.addStore(additional, false);

    X509Ptr current = parse(cert);
    if (!current) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    std::unique_ptr<ChainObject> object(new ChainObject);
    // path holds its own reference to each certificate, and status runs parallel to it, one entry
    // each.
    std::vector<PCCERT_CONTEXT> path{capi_CertDuplicateCertificateContext(cert)};
    std::vector<CERT_TRUST_STATUS> status(1);
    DWORD chainError = 0;
    while (path.size() < 20) {
        // This reference is invalid once status grows at the end of the pass, so all bits must be
        // set before that.
        CERT_TRUST_STATUS& own = status.back();
        own.dwErrorStatus |= timeStatus(current.get(), time);
        // Tested before the issuer search, where a self-signed certificate would match itself and
        // look like a cycle.
        if (signedBy(current.get(), current.get())) {
            own.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED | CERT_TRUST_HAS_NAME_MATCH_ISSUER;
            if (!pool.trustedRoot(path.back()))
                own.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        }
        PCCERT_CONTEXT issuer = nullptr;
        X509Ptr issuerX509;
        bool cyclic = false;
        for (PCCERT_CONTEXT candidate : pool.certificates) {
            X509Ptr x = parse(candidate);
            if (!x || !signedBy(current.get(), x.get()))
                continue;
            // If A and B signed each other, the path A, B finds A again for B. A is skipped and
            // the search goes on, as another issuer may fit; if none does, B is marked cyclic and
            // the chain partial.
            if (std::any_of(path.begin(), path.end(), [&](PCCERT_CONTEXT c) { return sameBytes(c, candidate); })) {
                cyclic = true;
                continue;
            }
            issuer = candidate;
            issuerX509 = std::move(x);
            break;
        }
        if (issuer == nullptr) {
            own.dwErrorStatus |= cyclic ? CERT_TRUST_IS_CYCLIC : 0u;
            chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        own.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER | CERT_TRUST_HAS_EXACT_MATCH_ISSUER;
        path.push_back(capi_CertDuplicateCertificateContext(issuer));
        status.emplace_back();
        current = std::move(issuerX509);
    }
    // A twentieth certificate is added but not examined, so its info bits are still empty and the
    // chain counts as partial.
    if (path.size() >= 20 && (status.back().dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) == 0)
        chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
    // Parsed again because current has moved up the path; the requested usage is tested on the
    // first certificate only.
    if (X509Ptr leaf = parse(cert))
        status.front().dwErrorStatus |= usageStatus(leaf.get(), para);
    if ((flags & revocationFlags) != 0)
        for (CERT_TRUST_STATUS& s : status)
            s.dwErrorStatus |= 0x00000040u | 0x01000000u;  // revocation status unknown, offline

    // Both vectors get their final size first, so the element addresses stored below stay valid.
    object->elements.resize(path.size());
    object->elementPointers.resize(path.size());
    DWORD errors = chainError, infos = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        CERT_CHAIN_ELEMENT& e = object->elements[i];
        e.cbSize = sizeof e;
        e.pCertContext = path[i];
        e.TrustStatus = status[i];
        object->elementPointers[i] = &e;
        // One faulty element marks the whole chain: an expired issuer sets the time bit in the
        // totals even when the leaf is in date.
        errors |= status[i].dwErrorStatus;
        infos |= status[i].dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;
    }
    object->simple.cbSize = sizeof object->simple;
    object->simple.TrustStatus = {errors, infos};
    object->simple.cElement = static_cast<DWORD>(path.size());
    object->simple.rgpElement = object->elementPointers.data();
    object->simplePointer = &object->simple;
    object->context.cbSize = sizeof object->context;
    object->context.TrustStatus = {errors, infos};
    object->context.cChain = 1;
    object->context.rgpChain = &object->simplePointer;
    std::lock_guard<std::mutex> lock(chainMutex);
    ChainObject* raw = object.release();
    chains.insert(raw);
    *chain = &raw->context;
    return TRUE;
}

CAPI_CORE_API void capi_CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain)
{
    capi_journal("CertFreeCertificateChain", 0);
    ChainObject* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        for (ChainObject* c : chains)
            if (&c->context == chain) {
                found = c;
                // Erasing inside the range loop works only because the break follows at once.
                chains.erase(c);
                break;
            }
    }
    if (found == nullptr)
        return;
    // Releases the references taken while the path was built, the leaf's included.
    for (const CERT_CHAIN_ELEMENT& e : found->elements)
        capi_CertFreeCertificateContext(e.pCertContext);
    delete found;
}
