/*
 * Finds certificates by issuer and serial number in the system stores and reads details from them.
 * A search turns the two texts into the binary forms CryptoAPI compares, then tries a fixed list
 * of stores until one has a match. find_owned_certificate wraps that search in owning cells and
 * turns a miss into an exception; the public lookups build on it and then run
 * check_certificate_readable on what they return. The last two functions need no store: they
 * decode a Base64 certificate and render its issuer or serial number.
 */
#include "cert_search.h"

#include "addon_exception.h"
#include "base64.h"
#include "encoding.h"
#include "utf_conversion.h"

#include <algorithm>
#include <vector>

namespace detail {
namespace crypto {

using addon_exception::CryptoException;

namespace {

// One place to search. The location is the flag CertOpenStore takes to choose between the user's
// and the machine's stores; the name alone is reported to callers, so "MY" can mean either.
struct SystemStore {
    DWORD location;
    const char16_t* name;
};

// Searched in this order: the user's stores before the machine's.
const SystemStore searchedStores[] = {
    {CERT_SYSTEM_STORE_CURRENT_USER, u"MY"},   {CERT_SYSTEM_STORE_CURRENT_USER, u"ADDRESSBOOK"},
    {CERT_SYSTEM_STORE_CURRENT_USER, u"CA"},   {CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT"},
    {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"MY"},  {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ADDRESSBOOK"},
    {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA"},  {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT"},
};

// Strips white space at both ends and keeps it inside. Text of nothing but spaces puts `begin` at
// the end and `end` at the start, so the comparison fails and the result is empty.
std::u16string trimmed(const std::u16string& text)
{
    // The classic locale's white space.
    const auto space = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::u16string(begin, end) : std::u16string();
}

// CryptoAPI keeps serial numbers least significant byte first, while callers write them the other
// way round, hence the reversal before the hexadecimal is decoded. The first call measures, the
// second fills.
std::vector<unsigned char> serialBytes(const std::u16string& serial)
{
    const std::u16string reversed = reverse_words(serial);
    uint32_t size = 0;
    spaced_hex_to_binary(reversed.c_str(), static_cast<uint32_t>(reversed.size()), nullptr, &size);
    // The spare byte gives data() real storage even for a size of 0; the resize below drops it
    // again, since a trailing extra byte would make the serial number match nothing.
    std::vector<unsigned char> bytes(size + 1);
    spaced_hex_to_binary(reversed.c_str(), static_cast<uint32_t>(reversed.size()), bytes.data(), &size);
    bytes.resize(size);
    return bytes;
}

// Encodes the X.500 text into the DER name that certificates carry. Every failure gives an empty
// vector, which the search takes as "no such issuer" instead of raising an error.
std::vector<BYTE> encodedIssuer(CryptoProxy& proxy, const std::u16string& issuer)
{
    std::vector<BYTE> encoded;
    // A double quote is not taken: the issuer then matches no certificate.
    if (issuer.find(u'"') != std::u16string::npos)
        return encoded;
    DWORD size = 0;
    if (!proxy.proxyCertStrToNameW(certificateEncoding, issuer.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size,
                                   nullptr))
        return encoded;
    encoded.resize(size);
    if (!proxy.proxyCertStrToNameW(certificateEncoding, issuer.c_str(), CERT_X500_NAME_STR, nullptr, encoded.data(),
                                   &size, nullptr))
        encoded.clear();
    else
        encoded.resize(size);
    // The second call may report a smaller size than the first, so the vector is cut to it; the
    // search compares the whole blob.
    return encoded;
}

// Tells only whether the name can be rendered; the text itself is dropped. The blob is copied
// because the API takes a pointer to non-const.
bool nameText(CryptoProxy& proxy, const CERT_NAME_BLOB& name)
{
    CERT_NAME_BLOB copy = name;
    const DWORD size = proxy.proxyCertNameToStrW(certificateEncoding, &copy, CERT_X500_NAME_STR, nullptr, 0);
    if (size == 0)
        return false;
    std::u16string text(size, u'\0');
    proxy.proxyCertNameToStrW(certificateEncoding, &copy, CERT_X500_NAME_STR, &text[0], size);
    return true;
}

// Decodes one extension into `buffer`; false for a refused decoding. A refused size
// query is no failure: `decoded` stays false.
bool decodeExtension(CryptoProxy& proxy, const CERT_EXTENSION& extension, LPCSTR type,
                     std::vector<unsigned char>& buffer, bool& decoded)
{
    // Callers reuse one buffer for several extensions, so they must look at this flag before they
    // read it; otherwise they could take the previous extension's bytes for this one's.
    decoded = false;
    DWORD size = 0;
    if (!proxy.proxyCryptDecodeObject(certificateEncoding, type, extension.Value.pbData, extension.Value.cbData,
                                      CRYPT_DECODE_NOCOPY_FLAG, nullptr, &size))
        return true;
    // With CRYPT_DECODE_NOCOPY_FLAG the decoded structure may point into the extension's encoded
    // bytes, so the certificate must stay alive as long as the buffer is read.
    buffer.assign(size, 0);
    if (!proxy.proxyCryptDecodeObject(certificateEncoding, type, extension.Value.pbData, extension.Value.cbData,
                                      CRYPT_DECODE_NOCOPY_FLAG, buffer.data(), &size))
        return false;
    decoded = true;
    return true;
}

void collectNames(const CERT_ALT_NAME_INFO& names, std::vector<std::u16string>& out)
{
    for (DWORD i = 0; i < names.cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names.rgAltEntry[i];
        // The mail, DNS and URL texts share one union member slot, so reading pwszURL serves all
        // three kinds. Other kinds hold different data there and must not be read as text.
        if ((entry.dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME || entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME ||
             entry.dwAltNameChoice == CERT_ALT_NAME_URL) &&
            entry.pwszURL != nullptr)
            out.emplace_back(entry.pwszURL);
    }
}

// Error 47 means the text is no Base64. Whether the bytes form a certificate is left for the
// caller to find out.
std::string decodeCertificateText(const std::u16string& certificate)
{
    std::string der;
    if (!base64::decode(wstringToUtf8(certificate), der))
        throw CryptoException(47);
    return der;
}

} // namespace

// An empty name selects the default provider of the type. CRYPT_VERIFYCONTEXT with no container
// opens no stored keys, so the call does not depend on the user having any. The caller owns the
// handle and picks the error number.
HCRYPTPROV open_verify_context(CryptoProxy& proxy, const std::u16string& providerName, int providerType,
                               uint8_t failure)
{
    HCRYPTPROV prov = 0;
    if (!proxy.proxyCryptAcquireContextW(&prov, nullptr, providerName.empty() ? nullptr : providerName.c_str(),
                                         static_cast<DWORD>(providerType), CRYPT_VERIFYCONTEXT))
        throw CryptoException(failure);
    return prov;
}

// An empty serial number or issuer returns at once and leaves both cells untouched. Past that
// point the old contents are released, and a false answer can still leave an open provider in its
// cell, because the provider is acquired before the issuer is judged and the stores are searched.
// The caller must therefore release the provider whatever the answer. `storeName` changes only on
// a match.
bool find_certificate_in_stores(HCRYPTPROV& provider, PCCERT_CONTEXT& certificate, const std::u16string& serial,
                                const std::u16string& issuer, const std::u16string& providerName, int providerType,
                                std::u16string& storeName)
{
    CryptoProxy proxy = loadedThreadProxy();
    if (serial.empty() || issuer.empty())
        return false;
    if (certificate != nullptr) {
        proxy.proxyCertFreeCertificateContext(certificate);
        certificate = nullptr;
    }
    std::vector<unsigned char> serialLsbFirst = serialBytes(serial);
    std::vector<BYTE> issuerName = encodedIssuer(proxy, trimmed(issuer));
    if (provider != 0) {
        proxy.proxyCryptReleaseContext(provider, 0);
        provider = 0;
    }
    if (!proxy.proxyCryptAcquireContextW(&provider, nullptr, providerName.empty() ? nullptr : providerName.c_str(),
                                         static_cast<DWORD>(providerType), CRYPT_VERIFYCONTEXT)) {
        // Zero marks the cell as empty, so neither the caller nor a later call releases a handle
        // that was never acquired.
        provider = 0;
        return false;
    }
    if (issuerName.empty())
        return false;
    // The two blobs point into `issuerName` and `serialLsbFirst`, so both vectors must live
    // unchanged until the loop is done.
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = {static_cast<DWORD>(issuerName.size()), issuerName.data()};
    id.IssuerSerialNumber.SerialNumber = {static_cast<DWORD>(serialLsbFirst.size()), serialLsbFirst.data()};
    for (const SystemStore& s : searchedStores) {
        ScopedStore store(proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, certificateEncoding, 0, s.location, s.name));
        // A store that cannot be opened is passed over, since the certificate may well be in a
        // later one.
        if (!store)
            continue;
        PCCERT_CONTEXT found =
            proxy.proxyCertFindCertificateInStore(store.get(), certificateEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
        // The first match ends the search, so a user's copy wins over the machine's. The context
        // moves to the caller's cell, which becomes its owner.
        if (found != nullptr) {
            certificate = found;
            storeName = s.name;
            return true;
        }
    }
    return false;
}

// Goes through everything a reader of the certificate would need, which is names, extensions,
// serial number and thumbprint, and throws the results away; the answer is whether each required
// step worked. The provider does the hashing, so one without SHA-1 makes every certificate fail.
bool check_certificate_readable(HCRYPTPROV provider, PCCERT_CONTEXT certificate)
{
    CryptoProxy proxy = loadedThreadProxy();
    if (certificate == nullptr)
        return false;
    const DWORD displaySize =
        proxy.proxyCertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (displaySize == 0)
        return false;
    std::u16string display(displaySize, u'\0');
    proxy.proxyCertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &display[0], displaySize);

    const CERT_INFO* info = certificate->pCertInfo;
    if (!nameText(proxy, info->Issuer) || !nameText(proxy, info->Subject))
        return false;
    // An algorithm CryptoAPI has no entry for is no reason to fail, so the result is not looked
    // at.
    if (info->SignatureAlgorithm.pszObjId != nullptr)
        proxy.proxyCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, info->SignatureAlgorithm.pszObjId, 0);

    std::vector<unsigned char> buffer;
    bool decoded = false;
    // A certificate without this extension passes. One that has it fails only when the size query
    // succeeds and the decoding itself is then refused.
    if (const PCERT_EXTENSION points = proxy.proxyCertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension,
                                                                     info->rgExtension)) {
        if (!decodeExtension(proxy, *points, X509_CRL_DIST_POINTS, buffer, decoded))
            return false;
        std::vector<std::u16string> names;
        if (decoded) {
            const CRL_DIST_POINTS_INFO* list = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(buffer.data());
            for (DWORD i = 0; i < list->cDistPoint; ++i) {
                const CRL_DIST_POINT& point = list->rgDistPoint[i];
                // The name is a union as well: FullName is valid only for this choice, so other
                // points are read through their CRL issuer.
                if (point.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
                    collectNames(point.DistPointName.FullName, names);
                else
                    collectNames(point.CRLIssuer, names);
            }
        }
    }
    if (const PCERT_EXTENSION usage =
            proxy.proxyCertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension)) {
        if (!decodeExtension(proxy, *usage, X509_KEY_USAGE, buffer, decoded))
            return false;
        // A usage with no bit set names no usage at all: the test fails rather than reading past it.
        if (decoded) {
            // A single byte 0x80 has one bit set and passes; a single 0x00, or no bytes at all,
            // fails the certificate.
            const CRYPT_BIT_BLOB* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data());
            if (bits->cbData == 0 || std::all_of(bits->pbData, bits->pbData + bits->cbData, [](BYTE b) { return b == 0; }))
                return false;
        }
    }

    uint32_t hexSize = 0;
    binary_to_spaced_hex(info->SerialNumber.pbData, info->SerialNumber.cbData, nullptr, &hexSize);
    // One spare character lets &hex[0] be written to even when the size is 0; the resize removes
    // it before the words are reversed.
    std::u16string hex(hexSize + 1, u'\0');
    binary_to_spaced_hex(info->SerialNumber.pbData, info->SerialNumber.cbData, &hex[0], &hexSize);
    hex.resize(hexSize);
    const std::u16string serialText = reverse_words(hex);

    ScopedHash hash;
    if (!proxy.proxyCryptCreateHash(provider, CALG_SHA1, 0, 0, hash.out()) ||
        !proxy.proxyCryptHashData(hash.get(), certificate->pbCertEncoded, certificate->cbCertEncoded, 0))
        return false;
    // The hash length is asked for rather than assumed. For SHA-1 it comes back as 20, which sizes
    // the thumbprint buffer.
    DWORD size = 0;
    DWORD sizeLength = sizeof size;
    if (!proxy.proxyCryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0))
        return false;
    std::vector<unsigned char> thumbprint(size);
    if (!proxy.proxyCryptGetHashParam(hash.get(), HP_HASHVAL, thumbprint.data(), &size, 0))
        return false;
    uint32_t textSize = 0;
    if (!binary_to_string(thumbprint.data(), size, 1, nullptr, &textSize))
        return false;
    std::string text(textSize + 1, '\0');
    return binary_to_string(thumbprint.data(), size, 1, &text[0], &textSize);
}

// Looks at the first certificate of the current user's store and at no other. False means the
// store is empty; a first certificate that cannot be read raises error 16.
bool enum_cert(const std::u16string& storeName, const std::u16string& providerName, int providerType)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider provider(open_verify_context(proxy, providerName, providerType, 11));
    ScopedStore store(proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, certificateEncoding, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER, storeName.c_str()));
    if (!store)
        throw CryptoException(15);
    ScopedCertificate first(proxy.proxyCertEnumCertificatesInStore(store.get(), nullptr));
    if (!first)
        return false;
    if (!check_certificate_readable(provider.get(), first.get()))
        throw CryptoException(16);
    return true;
}

// Bridges the raw cells of the search and the owning ones of its callers. The raw cells start out
// empty, so the search has nothing old to release.
void find_owned_certificate(ScopedProvider& provider, ScopedCertificate& certificate, const std::u16string& serial,
                            const std::u16string& issuer, const std::u16string& providerName, int providerType,
                            std::u16string& storeName)
{
    HCRYPTPROV searchProvider = 0;
    PCCERT_CONTEXT found = nullptr;
    const bool ok =
        find_certificate_in_stores(searchProvider, found, serial, issuer, providerName, providerType, storeName);
    // Both results go to their owners before the test below, because a failed search may still
    // have opened a provider; throwing first would leak it.
    provider.reset(searchProvider);
    certificate.reset(found);
    if (!ok)
        throw CryptoException(17);
}

// Leaves the caller with the store name only, since the certificate and both provider handles end
// with the call. The provider is opened here first so that a bad one shows as error 11; inside the
// search it would look like a certificate not found, error 17.
bool find_certificate(const std::u16string& serial, const std::u16string& issuer, const std::u16string& providerName,
                      int providerType, std::u16string& storeName)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider provider(open_verify_context(proxy, providerName, providerType, 11));
    ScopedProvider searchOwned;
    ScopedCertificate foundOwned;
    find_owned_certificate(searchOwned, foundOwned, serial, issuer, providerName, providerType, storeName);
    const PCCERT_CONTEXT found = foundOwned.get();
    if (!check_certificate_readable(provider.get(), found))
        throw CryptoException(16);
    return true;
}

// Lets CryptoAPI build the chain of the certificate found and takes the link above it. `storeName`
// names the store of the certificate searched for, not that of its issuer. The chain's trust
// status is not consulted, so true says that an issuer was found, not that it is trusted.
bool get_parental_certificate(const std::u16string& serial, const std::u16string& issuer,
                              const std::u16string& providerName, int providerType, std::u16string& storeName,
                              PCCERT_CONTEXT& issuerCertificate)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider provider(open_verify_context(proxy, providerName, providerType, 11));
    ScopedProvider searchOwned;
    ScopedCertificate foundOwned;
    find_owned_certificate(searchOwned, foundOwned, serial, issuer, providerName, providerType, storeName);
    const PCCERT_CONTEXT found = foundOwned.get();
    {
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = sizeof config;
        config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
        ScopedChainEngine engine;
        if (!proxy.proxyCertCreateCertificateChainEngine(&config, engine.out()))
            throw CryptoException(25);
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    ScopedChain chain;
    // Element 0 is the certificate itself and element 1 its issuer. A chain of leaf, intermediate
    // and root has three elements and yields the intermediate; a self-signed certificate, or one
    // whose issuer is not found, has one element and gives false.
    if (!proxy.proxyCertGetCertificateChain(nullptr, found, nullptr, nullptr, &para,
                                            CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS, nullptr, chain.out()) ||
        !chain || chain.get()->cChain == 0 || chain.get()->rgpChain[0]->cElement <= 1)
        return false;
    ScopedProvider again(open_verify_context(proxy, providerName, providerType, 11));
    const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
    if (simple->rgpElement[1] == nullptr || simple->rgpElement[1]->pCertContext == nullptr)
        throw CryptoException(22);
    if (issuerCertificate != nullptr)
        proxy.proxyCertFreeCertificateContext(issuerCertificate);
    // The element belongs to the chain and goes when the chain is freed, so the cell needs a
    // reference of its own.
    issuerCertificate = proxy.proxyCertDuplicateCertificateContext(simple->rgpElement[1]->pCertContext);
    if (!check_certificate_readable(again.get(), issuerCertificate))
        throw CryptoException(16);
    return true;
}

namespace {
// The context of a certificate given as text, null when it is none.
PCCERT_CONTEXT certificateOfText(CryptoProxy& proxy, const std::u16string& certificate)
{
    // CryptoAPI copies the encoded bytes into the context, so `der` may end with this function.
    const std::string der = decodeCertificateText(certificate);
    return proxy.proxyCertCreateCertificateContext(certificateEncoding, reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size()));
}
} // namespace

// Text that is no Base64 throws error 47, while Base64 that holds no certificate just leaves `out`
// empty. `out` is cleared before either can happen, so no old name survives.
void certificate_issuer_name(CryptoContext&, std::u16string& out, const std::u16string& certificate)
{
    CryptoProxy proxy = loadedThreadProxy();
    out.clear();
    ScopedCertificate cert(certificateOfText(proxy, certificate));
    if (!cert)
        return;
    CERT_NAME_BLOB issuer = cert.get()->pCertInfo->Issuer;
    const DWORD size =
        proxy.proxyCertNameToStrW(cert.get()->dwCertEncodingType, &issuer, CERT_X500_NAME_STR, nullptr, 0);
    if (size == 0)
        return;
    std::u16string text(size, u'\0');
    const DWORD written =
        proxy.proxyCertNameToStrW(cert.get()->dwCertEncodingType, &issuer, CERT_X500_NAME_STR, &text[0], size);
    // The count includes the terminating null: "CN=A" is reported as 5 and cut to 4 characters.
    text.resize(written > 0 ? written - 1 : 0);
    out = text;
}

void certificate_serial_hex(CryptoContext&, std::string& out, const std::u16string& certificate)
{
    CryptoProxy proxy = loadedThreadProxy();
    out.clear();
    ScopedCertificate cert(certificateOfText(proxy, certificate));
    if (!cert)
        return;
    static const char digits[] = "0123456789ABCDEF";
    const CRYPT_INTEGER_BLOB& serial = cert.get()->pCertInfo->SerialNumber;
    // The bytes are stored least significant first, so they are walked from the end: 0A 01 becomes
    // "010A". Leading zeros stay, and there are no spaces as in the form the searches take.
    for (DWORD i = serial.cbData; i > 0; --i) {
        out += digits[serial.pbData[i - 1] >> 4];
        out += digits[serial.pbData[i - 1] & 15];
    }
}

} // namespace crypto
} // namespace detail
