/*
 * Adds a Base64 certificate to one of the current user's stores and answers whether a store
 * already holds one. The two differ in how they fail: binding raises PError, while the containment
 * test answers false.
 */
#include "cert_store_binding.h"

#include "base64.h"
#include "crypto_context.h"

#include "PError.h"

namespace {

// The module of the certificate services' errors.
const char* const certificateModule = "detail/crypto/src/Certificate";

} // namespace

bool bind_cert_to_store(const std::string& certificate, const std::u16string& storeName)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedStore store(proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                                               storeName.c_str()));
    if (!store)
        throw PError(0, PString(certificateModule), PString(__func__), __LINE__);
    // Text that is no Base64 becomes zero bytes, from which no context can be made, so it ends in
    // the same PError as bytes that are no certificate.
    std::string der;
    if (!base64::decode(certificate, der))
        der.clear();
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    // CERT_STORE_ADD_REPLACE_EXISTING removes a matching certificate first, along with the
    // properties attached to it, such as a private key link.
    if (!cert || !proxy.proxyCertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                              nullptr))
        throw PError(0, PString(certificateModule), PString(__func__), __LINE__);
    return true;
}

bool cert_contained_in_store(const CertificateRecord& record, const std::u16string& storeName)
{
    if (record.value.empty())
        return false;
    std::string der;
    if (!base64::decode(record.value, der))
        return false;
    CryptoProxy proxy(thread_crypto_proxy());
    if (!proxy.isLoaded())
        return false;
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        return false;
    ScopedStore store(proxy.proxyCertOpenSystemStoreW(0, storeName.c_str()));
    if (!store)
        return false;
    // Passing `current` back in makes CryptoAPI free it, so the loop must not free it too. Leaving
    // early breaks that cycle, which is why the match is freed by hand.
    PCCERT_CONTEXT current = nullptr;
    while ((current = proxy.proxyCertFindCertificateInStore(store.get(), certificateEncoding, 0, CERT_FIND_ANY,
                                                           nullptr, current)) != nullptr) {
        if (proxy.proxyCertCompareCertificate(certificateEncoding, cert.get()->pCertInfo, current->pCertInfo)) {
            proxy.proxyCertFreeCertificateContext(current);
            return true;
        }
    }
    return false;
}
