// The CryptoAPI stand-in's state as a user edits it: providers.json, the container's key.pem
// and keyspec, the store folder's certificate and its .der.key link line. Byte 0 picks the
// file of the key fixture (capi_key_fixture.h) that the rest replaces; then the providers are
// listed and opened, the container's keys read and used, and the store's certificates taken
// to their private keys, as the add-in does. The fixture is put back after every input.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "capi_core.h"
#include "wincrypt_request.h"
#include "capi_key_fixture.h"

namespace {

// The same PIN under which the fixture encrypts its key; the literal's closing NUL ends it for the
// calls that take it.
const BYTE kPin[] = "1234";

// Failures are normal here, since the key files may be damaged; whatever happens after the hash is
// created, it is destroyed. The signature length goes in as the buffer's capacity, 512.
void signWith(HCRYPTPROV prov, DWORD spec)
{
    HCRYPTHASH hash = 0;
    if (!capi_CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &hash))
        return;
    const BYTE text[] = "abc";
    if (capi_CryptHashData(hash, text, 3, 0)) {
        BYTE signature[512];
        DWORD length = sizeof signature;
        capi_CryptSignHashW(hash, spec, nullptr, 0, signature, &length);
    }
    capi_CryptDestroyHash(hash);
}

// Reads the key's parameters and public blob by size query and second call, then signs. Sizes of 1
// MiB or more are skipped, so a damaged file cannot force a huge allocation, and the extra byte
// keeps the vector non-empty when the size is zero. Signing needs only the provider and the spec,
// so the key handle is destroyed first.
void readKey(HCRYPTPROV prov, DWORD spec)
{
    HCRYPTKEY key = 0;
    if (!capi_CryptGetUserKey(prov, spec, &key))
        return;
    for (DWORD param : {DWORD(KP_ALGID), DWORD(KP_CERTIFICATE)}) {
        DWORD length = 0;
        if (capi_CryptGetKeyParam(key, param, nullptr, &length, 0) && length < (1u << 20)) {
            std::vector<BYTE> value(length + 1);
            capi_CryptGetKeyParam(key, param, value.data(), &length, 0);
        }
    }
    DWORD length = 0;
    if (capi_CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length) && length < (1u << 20)) {
        std::vector<BYTE> blob(length + 1);
        capi_CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &length);
    }
    capi_CryptDestroyKey(key);
    signWith(prov, spec);
}

// Every answer of a parameter enumeration, CRYPT_FIRST then onwards, at most 64.
void enumerate(HCRYPTPROV prov, DWORD param)
{
    // The bound ends the loop even if the enumeration never reports its end.
    for (int i = 0; i < 64; ++i) {
        BYTE value[1024];
        DWORD length = sizeof value;
        if (!capi_CryptGetProvParam(prov, param, value, &length, i == 0 ? CRYPT_FIRST : 0))
            break;
    }
}

void providers()
{
    for (DWORD index = 0; index < 16; ++index) {
        DWORD type = 0, length = 0;
        if (!capi_CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &length) || length > (1u << 16))
            break;
        // The length is in bytes: 10 bytes give 5 units, plus one that stays zero as a terminator.
        std::vector<char16_t> name(length / 2 + 1);
        capi_CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &length);
        HCRYPTPROV prov = 0;
        // A provider that does not open is passed over and the listing goes on.
        if (capi_CryptAcquireContextW(&prov, nullptr, name.data(), type, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
            for (DWORD param : {DWORD(PP_NAME), DWORD(PP_VERSION)}) {
                BYTE value[1024];
                DWORD n = sizeof value;
                capi_CryptGetProvParam(prov, param, value, &n, 0);
            }
            enumerate(prov, PP_ENUMALGS);
            enumerate(prov, PP_ENUMCONTAINERS);
            capi_CryptReleaseContext(prov, 0);
        }
    }
    for (DWORD index = 0; index < 16; ++index) {
        DWORD type = 0, length = 0;
        if (!capi_CryptEnumProviderTypesW(index, nullptr, 0, &type, nullptr, &length))
            break;
    }
}

void container()
{
    HCRYPTPROV prov = 0;
    if (!capi_CryptAcquireContextW(&prov, u"fuzz256", nullptr, 80, CRYPT_SILENT))
        return;
    capi_CryptSetProvParam(prov, PP_SIGNATURE_PIN, kPin, 0);
    // Both specs are tried, because the keyspec file is among those the input can replace.
    readKey(prov, AT_SIGNATURE);
    readKey(prov, AT_KEYEXCHANGE);
    capi_CryptReleaseContext(prov, 0);
}

void store()
{
    HCERTSTORE my = capi_CertOpenSystemStoreW(0, u"MY");
    if (!my)
        return;
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the context passed in and returns the next. The count is tested first, so
    // after eight rounds cert still holds the last context, which is freed below; at a natural end
    // it is null.
    for (int i = 0; i < 8 && (cert = capi_CertEnumCertificatesInStore(my, cert)) != nullptr; ++i) {
        char16_t name[256];
        capi_CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        if (capi_CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec, &callerFree)) {
            capi_CryptSetProvParam(prov, spec == AT_KEYEXCHANGE ? PP_KEYEXCHANGE_PIN : PP_SIGNATURE_PIN, kPin, 0);
            signWith(prov, spec);
            // The provider is released only when the call left it to the caller.
            if (callerFree)
                capi_CryptReleaseContext(prov, 0);
        }
    }
    if (cert)
        capi_CertFreeCertificateContext(cert);
    capi_CertCloseStore(my, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const capifuzz::KeyFixture& fixture = capifuzz::keyFixture();
    if (size == 0)
        return 0;
    // A first byte of 7 picks entry 2, the keyspec file. An input of one byte leaves the chosen
    // file empty.
    const auto& file = fixture.files[data[0] % 5];
    {
        // The inner block closes the stream, so the new contents are on file before anything reads
        // them.
        std::ofstream out(fixture.root + "/" + file.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    providers();
    container();
    store();
    fixture.restore();
    return 0;
}
