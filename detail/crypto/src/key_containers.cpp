// Key containers through the calling thread's CryptoAPI proxy.
#include "key_containers.h"

#include "addon_exception.h"
#include "base64.h"
#include "utf_conversion.h"

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

using addon_exception::CryptoException;

namespace {

const DWORD certificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using ProviderHolder = std::unique_ptr<HCRYPTPROV, ProviderHolderDeleter>;
using KeyHolder = std::unique_ptr<HCRYPTKEY, KeyHolderDeleter>;
using CertificateHolder = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;
using StoreHolder = std::unique_ptr<void, StoreDeleter>;

CryptoProxy loadedProxy()
{
    CryptoProxy proxy(thread_crypto_proxy());
    if (!proxy.isLoaded())
        throw CryptoException(1);
    return proxy;
}

ProviderHolder holdProvider(HCRYPTPROV prov) { return ProviderHolder(prov != 0 ? make_provider_holder(prov) : nullptr); }
KeyHolder holdKey(HCRYPTKEY key) { return KeyHolder(key != 0 ? make_key_holder(key) : nullptr); }

// The signature key, else the key-exchange key; 0 without either.
HCRYPTKEY userKey(CryptoProxy& proxy, HCRYPTPROV prov)
{
    HCRYPTKEY key = 0;
    if (proxy.proxyCryptGetUserKey(prov, AT_SIGNATURE, &key) || proxy.proxyCryptGetUserKey(prov, AT_KEYEXCHANGE, &key))
        return key;
    return 0;
}

bool keyParam(CryptoProxy& proxy, HCRYPTKEY key, DWORD param, std::string& value)
{
    DWORD size = 0;
    if (!proxy.proxyCryptGetKeyParam(key, param, nullptr, &size, 0))
        return false;
    value.assign(size, '\0');
    if (size != 0 && !proxy.proxyCryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value[0]), &size, 0))
        return false;
    value.resize(size);
    return true;
}

bool provParam(CryptoProxy& proxy, HCRYPTPROV prov, DWORD param, std::string& value)
{
    DWORD size = 0;
    if (!proxy.proxyCryptGetProvParam(prov, param, nullptr, &size, 0))
        return false;
    value.assign(size, '\0');
    if (size != 0 && !proxy.proxyCryptGetProvParam(prov, param, reinterpret_cast<BYTE*>(&value[0]), &size, 0))
        return false;
    value.resize(size);
    return true;
}

std::string cString(const std::string& bytes) { return std::string(bytes.c_str()); }

// Text of the system code page, terminator included in the conversion; bytes the code page
// lacks become U+FFFD rather than failing the walk.
std::u16string ansiText(const std::string& text)
{
    if (text.empty())
        return std::u16string();
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::u16string();
    std::u16string wide(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n) != n)
        return u"error acquire";
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

CertificateHolder certificateOf(CryptoProxy& proxy, const std::string& text)
{
    std::string der;
    if (!base64::decode(text, der))
        der.clear();
    return CertificateHolder(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
}

// Opens the container with flags 0 and finds its user key: codes 11 and 52.
void openWithKey(CryptoProxy& proxy, const KeyContainerRecord& record, ProviderHolder& prov, KeyHolder& key)
{
    prov = holdProvider(acquire_container(record, 0));
    if (!prov)
        throw CryptoException(11);
    key = holdKey(userKey(proxy, *prov));
    if (!key)
        throw CryptoException(52);
}

nlohmann::json containerJson(const KeyContainerRecord& record)
{
    nlohmann::json object;
    object["Certificate"] = record.certificate.value;
    object["FQCN"] = wstringToUtf8(record.container_name);
    object["Friendly name"] = wstringToUtf8(friendly_container_name(record.container_name));
    object["Public key"] = record.public_key;
    return object;
}

bool sameKeyBits(const CRYPT_BIT_BLOB& a, const CRYPT_BIT_BLOB& b)
{
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// For the providers that do not answer the key digests: the container's exported key
// information against the certificate's key.
bool exportedKeyMatches(CryptoProxy& proxy, const KeyContainerRecord& record, PCCERT_CONTEXT cert)
{
    ProviderHolder prov = holdProvider(acquire_container(record, 0));
    if (!prov)
        return false;
    for (DWORD spec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
        DWORD size = 0;
        if (!proxy.proxyCryptExportPublicKeyInfo(*prov, spec, cert->dwCertEncodingType, nullptr, &size) || size == 0)
            continue;
        std::vector<uint64_t> buffer(size / 8 + 1);
        PCERT_PUBLIC_KEY_INFO info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(buffer.data());
        if (!proxy.proxyCryptExportPublicKeyInfo(*prov, spec, cert->dwCertEncodingType, info, &size))
            continue;
        return sameKeyBits(info->PublicKey, cert->pCertInfo->SubjectPublicKeyInfo.PublicKey);
    }
    return false;
}

} // namespace

HCRYPTPROV acquire_container(const KeyContainerRecord& record, DWORD flags)
{
    CryptoProxy proxy = loadedProxy();
    HCRYPTPROV prov = 0;
    if (!proxy.proxyCryptAcquireContextW(&prov, record.container_name.c_str(), nullptr, record.provider.type, flags))
        return 0;
    return prov;
}

KeyContainerRecord open_key_container(const ProviderInfo& provider, const std::u16string& name)
{
    KeyContainerRecord record;
    record.container_name = name;
    record.provider = provider;
    CryptoProxy proxy = loadedProxy();
    ProviderHolder prov = holdProvider(acquire_container(record, CRYPT_SILENT));
    if (!prov)
        return record;
    KeyHolder key = holdKey(userKey(proxy, *prov));
    if (!key)
        return record;
    DWORD size = 0;
    std::string blob;
    bool exported = proxy.proxyCryptExportKey(*key, 0, PUBLICKEYBLOB, 0, nullptr, &size);
    if (exported) {
        blob.assign(size, '\0');
        exported = proxy.proxyCryptExportKey(*key, 0, PUBLICKEYBLOB, 0, reinterpret_cast<BYTE*>(&blob[0]), &size);
        blob.resize(size);
    }
    record.public_key = exported ? base64::encode(blob) : "error acquire.";
    std::string der, text;
    if (keyParam(proxy, *key, KP_CERTIFICATE, der) && !der.empty()) {
        CertificateHolder cert(proxy.proxyCertCreateCertificateContext(
            certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
        if (cert)
            text = base64::encode(der);
    }
    key.reset();
    prov.reset();
    try {
        fill_certificate_record(record.certificate, text);
        record.certificate.value = text;
    } catch (const CryptoException&) {
        // The record stands as far as it was filled.
    }
    return record;
}

bool container_key_matches(const KeyContainerRecord& record, PCCERT_CONTEXT cert)
{
    CryptoProxy proxy = loadedProxy();
    ProviderHolder prov = holdProvider(acquire_container(record, CRYPT_VERIFYCONTEXT));
    if (!prov)
        return false;
    HCRYPTKEY imported = 0;
    if (!proxy.proxyCryptImportPublicKeyInfo(*prov, cert->dwCertEncodingType, &cert->pCertInfo->SubjectPublicKeyInfo,
                                             &imported))
        return false;
    KeyHolder key = holdKey(imported);
    std::string certificateDigest;
    DWORD size = 0;
    if (proxy.proxyCryptGetKeyParam(*key, KP_KEY_DIGEST, nullptr, &size, 0)) {
        certificateDigest.assign(size, '\0');
        if (size != 0 &&
            !proxy.proxyCryptGetKeyParam(*key, KP_KEY_DIGEST, reinterpret_cast<BYTE*>(&certificateDigest[0]), &size, 0))
            return false;
        certificateDigest.resize(size);
    }
    std::string containerDigest;
    DWORD probe = 0;
    const DWORD param = proxy.proxyCryptGetProvParam(*prov, PP_CONTAINER_KEY_DIGEST, nullptr, &probe, 0)
                            ? PP_CONTAINER_KEY_DIGEST
                            : PP_CONTAINER_KEY_DIGEST_OLD;
    if (!provParam(proxy, *prov, param, containerDigest))
        return false;
    return containerDigest.size() == certificateDigest.size() && containerDigest == certificateDigest;
}

std::u16string find_containers(const ProviderInfo& provider, const std::string& certificateText)
{
    CryptoProxy proxy = loadedProxy();
    HCRYPTPROV verify = 0;
    if (!proxy.proxyCryptAcquireContextW(&verify, nullptr, nullptr, provider.type, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        throw CryptoException(11);
    ProviderHolder prov = holdProvider(verify);
    CertificateHolder cert = certificateOf(proxy, certificateText);
    if (!cert)
        throw CryptoException(23);
    const DWORD first = CRYPT_FIRST | CRYPT_FQCN | 0x100u, next = CRYPT_NEXT | CRYPT_FQCN | 0x100u;
    DWORD size = 0;
    if (!proxy.proxyCryptGetProvParam(*prov, PP_ENUMCONTAINERS, nullptr, &size, first))
        throw CryptoException(32);
    // The whole buffer is offered at every fetch, so a longer name does not end the walk.
    const DWORD capacity = size;
    std::vector<BYTE> name(capacity + 1, 0);
    std::vector<KeyContainerRecord> kept;
    for (DWORD flags = first;; flags = next) {
        size = capacity;
        if (!proxy.proxyCryptGetProvParam(*prov, PP_ENUMCONTAINERS, name.data(), &size, flags))
            break;
        const std::string ansi(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), capacity));
        KeyContainerRecord record = open_key_container(provider, ansiText(ansi));
        const DWORD type = provider.type;
        const bool belongs = type == 75 || type == 80 || type == 81 ? container_key_matches(record, cert.get())
                                                                     : exportedKeyMatches(proxy, record, cert.get());
        if (belongs)
            kept.push_back(record);
        std::fill(name.begin(), name.end(), 0);
    }
    return containers_json(kept);
}

bool set_container_certificate(const KeyContainerRecord& record, const std::string& certificateText)
{
    CryptoProxy proxy = loadedProxy();
    ProviderHolder prov;
    KeyHolder key;
    openWithKey(proxy, record, prov, key);
    CertificateHolder cert = certificateOf(proxy, certificateText);
    if (!cert)
        throw CryptoException(23);
    if (!proxy.proxyCryptSetKeyParam(*key, KP_CERTIFICATE, cert->pbCertEncoded, 0))
        throw CryptoException(39);
    return true;
}

bool link_container_certificate(const KeyContainerRecord& record, const std::string& expectedCertificate)
{
    CryptoProxy proxy = loadedProxy();
    ProviderHolder prov;
    KeyHolder key;
    openWithKey(proxy, record, prov, key);
    std::string der;
    if (!keyParam(proxy, *key, KP_CERTIFICATE, der))
        throw CryptoException(59);
    CertificateHolder cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        throw CryptoException(23);
    if (!expectedCertificate.empty()) {
        // The key's certificate must be the one being installed, not an older one it kept.
        CertificateHolder expected = certificateOf(proxy, expectedCertificate);
        if (!expected || !proxy.proxyCertCompareCertificate(certificateEncoding, cert->pCertInfo, expected->pCertInfo))
            throw CryptoException(39);
    }
    std::string providerName, containerName, algorithm, type;
    if (!provParam(proxy, *prov, PP_NAME, providerName) || !provParam(proxy, *prov, PP_CONTAINER, containerName))
        throw CryptoException(60);
    if (!keyParam(proxy, *key, KP_ALGID, algorithm) || algorithm.size() < sizeof(ALG_ID))
        throw CryptoException(59);
    if (!provParam(proxy, *prov, PP_PROVTYPE, type) || type.size() < sizeof(DWORD))
        throw CryptoException(60);
    std::u16string wideProvider = ansiText(cString(providerName));
    std::u16string wideContainer = ansiText(cString(containerName));
    ALG_ID algid = 0;
    std::memcpy(&algid, algorithm.data(), sizeof algid);
    CRYPT_KEY_PROV_INFO link{};
    link.pwszContainerName = &wideContainer[0];
    link.pwszProvName = &wideProvider[0];
    std::memcpy(&link.dwProvType, type.data(), sizeof(DWORD));
    link.dwKeySpec = (algid & 0xE000) == 0x2000 ? AT_SIGNATURE : AT_KEYEXCHANGE;
    if (!proxy.proxyCertSetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &link))
        throw CryptoException(61);
    StoreHolder store(proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"MY"));
    if (!store || !proxy.proxyCertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                               nullptr))
        throw CryptoException(62);
    return true;
}

bool install_certificate_to_container(const ProviderInfo& provider, const std::u16string& name,
                                      const std::string& certificateText)
{
    const KeyContainerRecord record = open_key_container(provider, name);
    try {
        set_container_certificate(record, certificateText);
    } catch (const CryptoException& e) {
        if (e.code() != 39)
            throw;
    }
    return link_container_certificate(record, certificateText);
}

std::u16string friendly_container_name(const std::u16string& name)
{
    const size_t slash = name.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : name.substr(slash + 1);
}

std::u16string containers_json(const std::vector<KeyContainerRecord>& records)
{
    nlohmann::json all = nlohmann::json::object();
    for (const KeyContainerRecord& record : records) {
        try {
            nlohmann::json object = containerJson(record);
            all[wstringToUtf8(record.provider.name)]["containers"].push_back(object);
        } catch (const std::exception&) {
            // A name that is not UTF-16 text has no JSON form.
        }
    }
    if (all.empty())
        return u"null";
    return utf8ToWstring(all.dump(4));
}
