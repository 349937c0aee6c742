/*
 * Moves certificates and CRLs from files into system stores and writes the public key of a stored
 * certificate to a file. A certificate file is read whole, turned into DER, cut to its exact
 * length and added to the store, and the resulting context is handed to the caller's cell. The
 * export starts from a serial number and issuer, lets cert_search find the certificate, and passes
 * its public key through the certificate's own key provider. Failures surface as CryptoException
 * with a number for the kind of failure, while false stands for an empty certificate file or a
 * refused CRL.
 */
#include "cert_import.h"

#include "addon_exception.h"
#include "cert_search.h"
#include "encoding.h"
#include "utf_conversion.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

namespace detail {
namespace crypto {

using addon_exception::CryptoException;

namespace {

// The comparison is exact and case-sensitive, so "my" or an empty name is refused.
const char16_t* const importStores[] = {u"MY", u"ADDRESSBOOK", u"CA", u"ROOT"};

// unique_ptr calls this for a non-null pointer only, so a failed fopen needs no special care. The
// result of fclose is dropped here; a writer that must know about it closes the file by hand.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The length of the DER element at the start, when it lies within `length`; else `length`.
uint32_t derLength(const unsigned char* der, uint32_t length)
{
    if (length < 2)
        return length;
    // Short form: the second byte is the content length itself. Long form: its low seven bits
    // count the length bytes that follow. For 30 82 03 10 the count is 2, the size 0x0310 = 784
    // and the header 4, so the element takes 788 bytes.
    uint64_t size = der[1];
    uint32_t header = 2;
    if ((size & 0x80u) != 0) {
        const uint32_t count = static_cast<uint32_t>(size & 0x7Fu);
        // A count of 0 is the indefinite form, which gives no length to cut at. More than four
        // bytes would not fit the 32-bit answer.
        if (count == 0 || count > 4 || length < 2 + count)
            return length;
        size = 0;
        for (uint32_t i = 0; i < count; ++i)
            size = (size << 8) | der[2 + i];
        header += count;
    }
    // The sum is made in 64 bits, so a claimed size near 4 GB cannot wrap round and pass as a
    // small one.
    return header + size <= length ? static_cast<uint32_t>(header + size) : length;
}

} // namespace

// Finds the length by seeking to the end and back, then reads in one go. The answer is the number
// of bytes really read, which may be less than the length found, so callers must use it and not
// the buffer's size.
std::size_t read_whole_file(const std::u16string& path, std::unique_ptr<unsigned char[]>& buffer)
{
    File file(std::fopen(wstringToUtf8(path).c_str(), "rb"));
    // A folder opens too, but is no file to read.
    struct stat st {};
    // The null test must come first, because fileno needs an open stream.
    if (!file || ::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))
        throw CryptoException(27);
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        throw CryptoException(28);
    const long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw CryptoException(28);
    buffer.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(length) + 1]);
    if (!buffer)
        throw CryptoException(4);
    if (length == 0)
        return 0;
    const std::size_t read = std::fread(buffer.get(), 1, static_cast<std::size_t>(length), file.get());
    if (read == 0)
        throw CryptoException(28);
    return read;
}

// Calls the converter twice, first without a buffer to learn the size and then to fill it. Input
// that is no certificate text ends in error 30 from either call.
uint32_t certificate_to_der(const unsigned char* bytes, uint32_t length, std::unique_ptr<unsigned char[]>& buffer)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    uint32_t size = 0;
    if (!certificate_text_to_binary(text, length, nullptr, &size))
        throw CryptoException(30);
    buffer.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size) + 1]());
    if (!buffer)
        throw CryptoException(4);
    if (!certificate_text_to_binary(text, length, buffer.get(), &size))
        throw CryptoException(30);
    // The decoder leaves room for the text: only the certificate's own bytes count.
    return derLength(buffer.get(), size);
}

bool is_import_store(const std::u16string& storeName)
{
    for (const char16_t* name : importStores)
        if (storeName == name)
            return true;
    return false;
}

bool import_certificate_to_store(const std::u16string& path, const std::u16string& providerName, int providerType,
                                 const std::u16string& storeName, PCCERT_CONTEXT& certificate)
{
    // The provider is opened before the store name is tested, so a bad provider is reported as 11
    // even when the name is wrong too.
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider provider(open_verify_context(proxy, providerName, providerType, 11));
    if (!is_import_store(storeName))
        throw CryptoException(26);
    std::unique_ptr<unsigned char[]> bytes;
    const std::size_t length = read_whole_file(path, bytes);
    if (length == 0)
        return false;
    std::unique_ptr<unsigned char[]> der;
    const uint32_t derSize = certificate_to_der(bytes.get(), static_cast<uint32_t>(length), der);
    ScopedStore store(proxy.proxyCertOpenSystemStoreW(provider.get(), storeName.c_str()));
    if (!store)
        throw CryptoException(15);
    // With CERT_STORE_ADD_USE_EXISTING a certificate already in the store is kept, and `added`
    // then refers to that one. Importing the same file twice therefore succeeds and adds no
    // duplicate.
    PCCERT_CONTEXT added = nullptr;
    if (!proxy.proxyCertAddEncodedCertificateToStore(store.get(), certificateEncoding, der.get(), derSize,
                                                     CERT_STORE_ADD_USE_EXISTING, &added))
        throw CryptoException(29);
    ScopedCertificate addedOwned(added);
    if (certificate != nullptr)
        proxy.proxyCertFreeCertificateContext(certificate);
    // The duplicate takes a reference of its own, so the caller's certificate outlives
    // `addedOwned`.
    certificate = proxy.proxyCertDuplicateCertificateContext(added);
    if (!check_certificate_readable(provider.get(), certificate))
        throw CryptoException(16);
    return true;
}

bool export_public_key_blob(const std::u16string& providerName, int providerType, const std::u16string& serial,
                            const std::u16string& issuer, const std::u16string& path)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedProvider provider(open_verify_context(proxy, providerName, providerType, 11));
    std::u16string storeName;
    ScopedProvider searchOwned;
    ScopedCertificate certificate;
    find_owned_certificate(searchOwned, certificate, serial, issuer, providerName, providerType, storeName);
    // The handle comes from the private key link, so a certificate without a reachable private key
    // ends in error 22 although only the public half is exported.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE keyProvider = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!proxy.proxyCryptAcquireCertificatePrivateKey(certificate.get(), 0, nullptr, &keyProvider, &keySpec,
                                                      &callerFree))
        throw CryptoException(22);
    // CryptoAPI says through `callerFree` whether the handle is ours to release. The key is
    // declared after this owner and so is destroyed before the provider is released.
    ScopedProvider keyProviderOwned(callerFree ? keyProvider : 0);
    ScopedKey key;
    if (!proxy.proxyCryptImportPublicKeyInfoEx(keyProvider, certificate.get()->dwCertEncodingType,
                                               &certificate.get()->pCertInfo->SubjectPublicKeyInfo, 0, 0, nullptr,
                                               key.out()))
        throw CryptoException(18);
    DWORD size = 0;
    if (!proxy.proxyCryptExportKey(key.get(), 0, PUBLICKEYBLOB, 0, nullptr, &size))
        throw CryptoException(19);
    std::vector<BYTE> blob;
    try {
        blob.resize(size);
    } catch (const std::bad_alloc&) {
        throw CryptoException(4);
    }
    if (!proxy.proxyCryptExportKey(key.get(), 0, PUBLICKEYBLOB, 0, blob.data(), &size))
        throw CryptoException(19);
    // Opening for writing empties an existing file, so it waits until the blob is complete;
    // earlier failures leave the old file as it was.
    File file(std::fopen(wstringToUtf8(path).c_str(), "wb"));
    if (!file)
        throw CryptoException(20);
    if (std::fwrite(blob.data(), 1, size, file.get()) != size)
        throw CryptoException(21);
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write. release() gives the stream up first, which keeps the owner from closing it a second
    // time.
    if (std::fclose(file.release()) != 0)
        throw CryptoException(21);
    return true;
}

// Unlike the certificate import, this takes any store name and needs no provider. A CRL that the
// store refuses gives false, while a store or file that cannot be opened throws.
bool import_crl_to_store(const std::u16string& path, const std::u16string& storeName)
{
    CryptoProxy proxy = loadedThreadProxy();
    ScopedStore store(proxy.proxyCertOpenSystemStoreW(0, storeName.c_str()));
    if (!store)
        throw CryptoException(15);
    File file(std::fopen(wstringToUtf8(path).c_str(), "rb"));
    if (!file)
        throw CryptoException(53);
    std::vector<BYTE> bytes;
    unsigned char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return proxy.proxyCertAddEncodedCRLToStore(store.get(), certificateEncoding, bytes.data(),
                                               static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr) != FALSE;
}

} // namespace crypto
} // namespace detail
