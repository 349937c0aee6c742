#include "signature_services.h"

#include "addon_exception.h"
#include "base64.h"
#include "crypto_context.h"
#include "encoding.h"
#include "utf_conversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

using addon_exception::CryptoException;

namespace {

std::string trimTrailingNuls(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// OIDMap first, then the built-in table; code 23 when neither knows the key.
std::string hashOidFor(const std::string& keyOid, const OidMap& oidMap)
{
    auto own = oidMap.find(widen(keyOid));
    if (own != oidMap.end())
        return narrowText(own->second);
    auto builtIn = publicKeyHashOidTable.find(keyOid);
    if (builtIn != publicKeyHashOidTable.end())
        return builtIn->second;
    throw CryptoException(23);
}

std::string hashValue(CryptoProxy& proxy, HCRYPTHASH hash, uint8_t failure)
{
    DWORD size = 0;
    DWORD sizeLength = sizeof size;
    if (!proxy.proxyCryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0))
        throw CryptoException(failure);
    std::vector<unsigned char> value(size, 0);
    DWORD valueLength = size;
    if (!proxy.proxyCryptGetHashParam(hash, HP_HASHVAL, value.data(), &valueLength, 0))
        throw CryptoException(failure);
    return base64::encode(value.data(), valueLength);
}

bool readOid(const std::u16string& certificate, bool signatureAlgorithm, std::u16string& oid)
{
    CryptoProxy proxy = loadedThreadProxy();
    oid.clear();
    const std::string der = detail::crypto::decode_base64_lenient(narrowText(certificate));
    if (der.empty())
        return false;
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        return false;
    const CERT_INFO* info = cert.get()->pCertInfo;
    const char* text = signatureAlgorithm ? info->SignatureAlgorithm.pszObjId
                                          : info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    oid = widen(text != nullptr ? text : "");
    return true;
}

// Any provider type that lists the key's algorithm imports it; the first that does decides.
bool importWithAnyProvider(CryptoProxy& proxy, ScopedProvider& prov, PCERT_PUBLIC_KEY_INFO info, ALG_ID keyAlgid,
                           ScopedKey& key)
{
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        if (!proxy.proxyCryptEnumProviderTypesW(index, nullptr, 0, &type, nullptr, &size))
            return false;
        ScopedProvider candidate;
        if (!proxy.proxyCryptAcquireContextW(candidate.out(), nullptr, nullptr, type,
                                             CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            continue;
        std::vector<BYTE> buffer(1000);
        bool supported = false;
        for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
            DWORD length = static_cast<DWORD>(buffer.size());
            if (!proxy.proxyCryptGetProvParam(candidate.get(), PP_ENUMALGS, buffer.data(), &length, flags))
                break;
            PROV_ENUMALGS entry{};
            std::memcpy(&entry, buffer.data(), std::min<std::size_t>(length, sizeof entry));
            if (entry.aiAlgid == keyAlgid) {
                supported = true;
                break;
            }
        }
        if (!supported)
            continue;
        prov.reset(candidate.release());
        return proxy.proxyCryptImportPublicKeyInfoEx(prov.get(), certificateEncoding, info, keyAlgid, 0, nullptr,
                                                     key.out()) != FALSE;
    }
}

} // namespace

std::u16string hash_data(const std::u16string& data, const std::u16string& hashOid, int providerType)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider prov;
    if (!proxy.proxyCryptAcquireContextW(prov.out(), nullptr, nullptr, static_cast<DWORD>(providerType),
                                         CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        throw CryptoException(11);
    const ALG_ID algid = proxy.proxyCertOIDToAlgId(narrowText(hashOid).c_str());
    ScopedHash hash;
    if (!proxy.proxyCryptCreateHash(prov.get(), algid, 0, 0, hash.out()))
        throw CryptoException(42);
    const std::string bytes = wstringToUtf8(data);
    if (!proxy.proxyCryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()), 0))
        throw CryptoException(43);
    const std::string text = trimTrailingNuls(hashValue(proxy, hash.get(), 43));
    if (text.empty())
        throw systemCryptoError();
    return widen(text);
}

std::u16string sign_data(const std::u16string& data, const std::u16string& certificate, const std::u16string& pin,
                         bool silent, const OidMap& oidMap)
{
    CryptoProxy proxy = loadedThreadProxy();
    const std::string der = detail::crypto::decode_base64_lenient(narrowText(certificate));
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        throw CryptoException(23);
    ScopedCertificate own(find_in_personal_store(cert.get()));
    if (!own)
        throw CryptoException(17);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquired = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!proxy.proxyCryptAcquireCertificatePrivateKey(own.get(), silent ? CRYPT_ACQUIRE_SILENT_FLAG : 0u, nullptr,
                                                      &acquired, &keySpec, &callerFree))
        throw CryptoException(24);
    ScopedProvider prov(acquired);
    std::string utf8Pin = wstringToUtf8(pin);
    proxy.proxyCryptSetProvParam(prov.get(), PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(utf8Pin.c_str()), 0);
    proxy.proxyCryptSetProvParam(prov.get(), PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(utf8Pin.c_str()), 0);
    std::fill(utf8Pin.begin(), utf8Pin.end(), '\0');
    const char* keyOid = cert.get()->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    const std::string hashOid = hashOidFor(keyOid != nullptr ? keyOid : "", oidMap);
    ScopedHash hash;
    if (!proxy.proxyCryptCreateHash(prov.get(), proxy.proxyCertOIDToAlgId(hashOid.c_str()), 0, 0, hash.out()))
        throw CryptoException(42);
    const std::string bytes = wstringToUtf8(data);
    if (!proxy.proxyCryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()), 0))
        throw CryptoException(43);
    DWORD length = 0;
    if (!proxy.proxyCryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &length))
        throw CryptoException(46);
    std::vector<unsigned char> signature(length);
    if (!proxy.proxyCryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &length))
        throw CryptoException(44);
    reverse_bytes(signature.data(), length);
    hash.reset();
    if (!callerFree)
        prov.release();
    return widen(trimTrailingNuls(base64::encode(signature.data(), length)));
}

bool verify_signature(const std::u16string& data, const std::u16string& signature, const std::u16string& certificate,
                      int providerType, bool silent, const OidMap& oidMap)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider prov;
    if (!proxy.proxyCryptAcquireContextW(prov.out(), nullptr, nullptr, static_cast<DWORD>(providerType),
                                         CRYPT_VERIFYCONTEXT | (silent ? CRYPT_SILENT : 0u)))
        throw CryptoException(11);
    std::string signatureBytes;
    if (!base64::decode(wstringToUtf8(signature), signatureBytes))
        throw CryptoException(47);
    if (signatureBytes.empty())
        throw CryptoException(5);
    reverse_bytes(reinterpret_cast<unsigned char*>(&signatureBytes[0]), signatureBytes.size());
    std::string der;
    if (!base64::decode(wstringToUtf8(certificate), der))
        throw CryptoException(47);
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        throw CryptoException(23);
    PCERT_PUBLIC_KEY_INFO keyInfo = &cert.get()->pCertInfo->SubjectPublicKeyInfo;
    const std::string keyOid = keyInfo->Algorithm.pszObjId != nullptr ? keyInfo->Algorithm.pszObjId : "";
    const ALG_ID keyAlgid = proxy.proxyCertOIDToAlgId(keyOid.c_str());
    ScopedKey key;
    bool imported = proxy.proxyCryptImportPublicKeyInfoEx(prov.get(), certificateEncoding, keyInfo, keyAlgid, 0,
                                                          nullptr, key.out()) != FALSE;
    if (!imported)
        imported = importWithAnyProvider(proxy, prov, keyInfo, keyAlgid, key);
    cert.reset();
    if (!imported)
        throw CryptoException(6);
    const std::string hashOid = hashOidFor(keyOid, oidMap);
    ScopedHash hash;
    if (!proxy.proxyCryptCreateHash(prov.get(), proxy.proxyCertOIDToAlgId(hashOid.c_str()), 0, 0, hash.out()))
        throw CryptoException(42);
    const std::string bytes = wstringToUtf8(data);
    if (!proxy.proxyCryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()), 0))
        throw CryptoException(42);
    return proxy.proxyCryptVerifySignatureW(hash.get(), reinterpret_cast<const BYTE*>(signatureBytes.data()),
                                            static_cast<DWORD>(signatureBytes.size()), key.get(), nullptr,
                                            0) != FALSE;
}

bool get_sign_oid_from_cert(const std::u16string& certificate, std::u16string& oid)
{
    return readOid(certificate, true, oid);
}

bool get_public_key_algorithm_oid_from_cert(const std::u16string& certificate, std::u16string& oid)
{
    return readOid(certificate, false, oid);
}

bool verify_certificate(const std::u16string&, const std::u16string&, const OidMap&, bool)
{
    // No certificate check is made here; the answer is always false.
    return false;
}
