/*
 * Prepares a provider context and uses it to hash and sign, with results as Base64 text.
 * init_crypto_context must run first: it fills in the provider handle and, when given a
 * certificate, the hash OID and key spec that signText depends on. The hash functions differ only
 * in how they turn text into bytes and share hashBytes. A failed CryptoAPI call mostly becomes an
 * exception built by systemCryptoError from the thread's last error, so that has to be called
 * before anything else can change the error.
 */
#include "crypto_context.h"

#include "base64.h"
#include "encoding.h"
#include "utf_conversion.h"

#include <cstdio>
#include <cstring>
#include <vector>

using addon_exception::CryptoException;

// Also the list of supported key algorithms: init_crypto_context refuses a certificate whose key
// OID is not a key here.
const std::map<std::string, std::string> publicKeyHashOidTable = {
    {"1.2.643.2.2.20", "1.2.643.2.2.9"},
    {"1.2.643.2.2.19", "1.2.643.2.2.9"},
    {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
    {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},
};
const std::map<std::string, std::string>& publicKeyDigestOids = publicKeyHashOidTable;

CryptoContext::~CryptoContext()
{
    // callerFree is false when CryptAcquireCertificatePrivateKey kept ownership of the handle;
    // releasing it here would then take it from its owner.
    if (callerFree && prov != 0) {
        CryptoProxy proxy(thread_crypto_proxy());
        if (proxy.isLoaded())
            proxy.proxyCryptReleaseContext(prov, 0);
    }
}

std::u16string systemErrorText(DWORD code)
{
    char16_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves placeholders
    // such as %1 as they are, since no arguments are passed for them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::u16string message;
    if (length != 0 && text != nullptr)
        message.assign(text, length);
    if (text != nullptr)
        LocalFree(text);
    return message;
}

CryptoException systemCryptoError()
{
    // Read first, because the calls that follow may overwrite the last error.
    const DWORD code = GetLastError();
    // The exception keeps only the low byte: 0x80090016 becomes 0x16, that is 22.
    CryptoException error(static_cast<uint8_t>(code & 0xFFu), true);
    // The system's text of the code is the message: without one the page would get a blank
    // line and a bare number.
    std::u16string message = systemErrorText(code);
    // Without the line break that closes a system text: the handler ends the line itself.
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' '))
        message.pop_back();
    // The fallback shows the full code in eight hex digits, so the part cut from the exception's
    // number is not lost.
    if (message.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
        message = u"Системная криптографическая ошибка - 0x";
        for (const char* c = hex; *c; ++c)
            message += static_cast<char16_t>(*c);
        message += u'.';
    }
    error.setMessage(message);
    return error;
}

CryptoProxy loadedThreadProxy()
{
    CryptoProxy proxy(thread_crypto_proxy());
    if (!proxy.isLoaded())
        throw CryptoException(1);
    return proxy;
}

std::string narrowText(const std::u16string& text)
{
    // One byte for each unit, so the length is kept. ASCII text such as Base64 passes unchanged.
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(text[i] & 0xFF);
    return out;
}

PCCERT_CONTEXT find_in_personal_store(PCCERT_CONTEXT certificate)
{
    CryptoProxy proxy = loadedThreadProxy();
    HCERTSTORE store = proxy.proxyCertOpenSystemStoreW(0, u"MY");
    if (store == nullptr)
        return nullptr;
    PCCERT_CONTEXT found = nullptr;
    PCCERT_CONTEXT current = nullptr;
    // Each call frees the context passed as current and returns the next one, so the loop must not
    // free any itself. After the last certificate the answer is null and nothing is left to free.
    while ((current = proxy.proxyCertFindCertificateInStore(store, certificateEncoding, 0, CERT_FIND_ANY, nullptr,
                                                           current)) != nullptr) {
        if (proxy.proxyCertCompareCertificate(certificateEncoding, certificate->pCertInfo, current->pCertInfo)) {
            // Leaving the loop before the next call keeps this context from being freed; it passes
            // to the caller.
            found = current;
            break;
        }
    }
    // With flag 0 the store closes without invalidating contexts still held, so found stays
    // usable.
    proxy.proxyCertCloseStore(store, 0);
    return found;
}

void init_crypto_context(CryptoContext& context, const std::u16string& certificate, bool silent,
                         const std::u16string& pin, int providerType)
{
    context.silent = silent;
    CryptoProxy proxy = loadedThreadProxy();
    if (certificate.empty()) {
        // Without a certificate the context has no access to stored private keys. hashOid and
        // keySpec are left as they were, so hashing needs an OID passed in, and pin is not used.
        // This is the only path that reads providerType.
        DWORD flags = CRYPT_VERIFYCONTEXT | (silent ? CRYPT_SILENT : 0u);
        if (!proxy.proxyCryptAcquireContextW(&context.prov, nullptr, nullptr, static_cast<DWORD>(providerType), flags))
            throw systemCryptoError();
        context.callerFree = true;
        return;
    }
    const std::string der = detail::crypto::decode_base64_lenient(narrowText(certificate));
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        throw systemCryptoError();
    // The key's algorithm, not the certificate's signature algorithm, decides the hash.
    const char* keyOid = cert.get()->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    auto mapped = publicKeyHashOidTable.find(keyOid != nullptr ? keyOid : "");
    if (mapped == publicKeyHashOidTable.end())
        throw CryptoException(23);
    context.hashOid = mapped->second;
    // The certificate passed in is only encoded bytes. The matching context from the personal
    // store carries the link to the key container that the next call needs.
    ScopedCertificate own(find_in_personal_store(cert.get()));
    if (!own)
        throw systemCryptoError();
    BOOL callerFree = FALSE;
    // Received in locals first: if the call fails, context.prov has not been touched by it and the
    // destructor has nothing new to release.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    if (!proxy.proxyCryptAcquireCertificatePrivateKey(own.get(), silent ? CRYPT_ACQUIRE_SILENT_FLAG : 0u, nullptr,
                                                      &prov, &context.keySpec, &callerFree))
        throw systemCryptoError();
    context.prov = prov;
    context.callerFree = callerFree != FALSE;
    if (!pin.empty()) {
        std::string utf8 = wstringToUtf8(pin);
        // Set for both kinds of key, so the PIN applies whichever keySpec was reported.
        proxy.proxyCryptSetProvParam(context.prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(utf8.c_str()), 0);
        proxy.proxyCryptSetProvParam(context.prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(utf8.c_str()), 0);
        // Clears the UTF-8 copy made here; the caller's pin is const and stays as it was.
        std::fill(utf8.begin(), utf8.end(), '\0');
    }
}

namespace {

std::string hashBytes(CryptoContext& context, const unsigned char* data, std::size_t length, const std::string& oid)
{
    CryptoProxy proxy = loadedThreadProxy();
    // An empty oid selects the hash that belongs to the certificate's key.
    const std::string& use = oid.empty() ? context.hashOid : oid;
    const ALG_ID algid = proxy.proxyCertOIDToAlgId(use.c_str());
    if (algid == 0)
        throw systemCryptoError();
    ScopedHash hash;
    if (!proxy.proxyCryptCreateHash(context.prov, algid, 0, 0, hash.out()))
        throw systemCryptoError();
    if (!proxy.proxyCryptHashData(hash.get(), data, static_cast<DWORD>(length), 0))
        throw systemCryptoError();
    DWORD size = 0;
    DWORD sizeLength = sizeof size;
    // The provider reports the digest length in bytes, which sizes the buffer for the value: 32
    // bytes end up as 44 Base64 characters.
    if (!proxy.proxyCryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0))
        throw systemCryptoError();
    std::vector<unsigned char> value(size, 0);
    DWORD valueLength = size;
    if (!proxy.proxyCryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &valueLength, 0))
        throw systemCryptoError();
    return base64::encode(value.data(), valueLength);
}

} // namespace

std::string hashText(CryptoContext& context, const std::string& data, const std::string& hashOid)
{
    // A zero length means a NUL-terminated text; up to its first NUL, here nothing.
    const std::size_t length = data.empty() ? 0 : data.size();
    return hashBytes(context, reinterpret_cast<const unsigned char*>(data.data()), length, hashOid);
}

// Hashes the UTF-16 units low byte first whatever the machine's byte order: U+0416 gives 16 04.
// The same text therefore hashes differently here than as UTF-8 through hashText.
std::string hashWideText(CryptoContext& context, const std::u16string& data, const std::string& hashOid)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(data.size() * 2);
    for (char16_t unit : data) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return hashBytes(context, bytes.data(), bytes.size(), hashOid);
}

// Hashes data with the context's own hash and signs it with the private key chosen by keySpec. It
// needs a context prepared from a certificate, as there is no parameter for another hash.
std::string signText(CryptoContext& context, const std::string& data)
{
    CryptoProxy proxy = loadedThreadProxy();
    const ALG_ID algid = proxy.proxyCertOIDToAlgId(context.hashOid.c_str());
    ScopedHash hash;
    if (algid == 0 || !proxy.proxyCryptCreateHash(context.prov, algid, 0, 0, hash.out()))
        throw systemCryptoError();
    if (!proxy.proxyCryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size()), 0))
        throw systemCryptoError();
    DWORD length = 0;
    // A null buffer asks only for the length; the second call makes the signature and sets length
    // again, and that value is the one used below.
    if (!proxy.proxyCryptSignHashW(hash.get(), context.keySpec, nullptr, 0, nullptr, &length))
        throw systemCryptoError();
    std::vector<unsigned char> signature(length);
    if (!proxy.proxyCryptSignHashW(hash.get(), context.keySpec, nullptr, 0, signature.data(), &length))
        throw systemCryptoError();
    // CryptoAPI returns the signature with its least significant byte first; the text carries it
    // the other way round, so 01 02 03 is encoded as 03 02 01.
    reverse_bytes(signature.data(), length);
    return base64::encode(signature.data(), length);
}

void reverse_bytes(unsigned char* buffer, std::size_t length)
{
    // Written with the bound as i < n / 2: with n = 0 the other form underflows.
    for (std::size_t i = 0; i < length / 2; ++i)
        std::swap(buffer[i], buffer[length - 1 - i]);
}
