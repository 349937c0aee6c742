// Extensions through the stand-in's structure decoders, every pointer of the answer read,
// so a layout that points outside its buffer shows; and key-usage bits through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi_core.h"

namespace {

// Volatile, so the compiler has to keep reads whose values nobody uses.
volatile unsigned sink;

// With n of zero nothing is read, so an empty blob may carry any pointer.
void touch(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        sink = sink + b[i];
}

// Reads up to the terminator, so a string that lacks one runs on past its buffer.
void touchWide(const char16_t* s)
{
    if (s == nullptr)
        return;
    while (*s != 0)
        sink = sink + *s++;
}

void touchNames(const CERT_ALT_NAME_INFO& names)
{
    for (DWORD i = 0; i < names.cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = names.rgAltEntry[i];
        switch (e.dwAltNameChoice) {
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL:
            // The three string choices share one union slot in the entry, so reading it as pwszURL
            // serves them all; the two blob choices below share DirectoryName in the same way.
            touchWide(e.pwszURL);
            break;
        case CERT_ALT_NAME_DIRECTORY_NAME:
        case CERT_ALT_NAME_IP_ADDRESS:
            touch(e.DirectoryName.pbData, e.DirectoryName.cbData);
            break;
        case CERT_ALT_NAME_REGISTERED_ID:
            touch(e.pszRegisteredID, std::strlen(e.pszRegisteredID));
            break;
        case CERT_ALT_NAME_OTHER_NAME:
            touch(e.pOtherName->pszObjId, std::strlen(e.pOtherName->pszObjId));
            touch(e.pOtherName->Value.pbData, e.pOtherName->Value.cbData);
            break;
        default:
            __builtin_trap();
        }
    }
}

// Asks for the size first, then decodes into a buffer of exactly that size. A refusal of the size
// query just means the input is not of this type, but once a size was given the second call must
// succeed. The decoded structure lives in out, so it is gone after the next decode into the same
// vector.
bool decode(LPCSTR type, const uint8_t* data, size_t size, std::vector<unsigned char>& out)
{
    DWORD length = 0;
    if (!capi_CryptDecodeObject(X509_ASN_ENCODING, type, data, static_cast<DWORD>(size), 0, nullptr, &length))
        return false;
    out.assign(length, 0);
    if (!capi_CryptDecodeObject(X509_ASN_ENCODING, type, data, static_cast<DWORD>(size), 0, out.data(), &length))
        __builtin_trap();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> out;
    if (decode(X509_KEY_USAGE, data, size, out)) {
        const CRYPT_BIT_BLOB* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(out.data());
        touch(bits->pbData, bits->cbData);
        // What was decoded encodes again without error.
        DWORD length = 0;
        // Only the size is asked for. A failure traps for up to 125 bytes of bits; from 126 on it
        // is tolerated.
        if (!capi_CryptEncodeObject(X509_ASN_ENCODING, X509_KEY_USAGE, bits, nullptr, &length) &&
            bits->cbData < 126)
            __builtin_trap();
    }
    if (decode(X509_CRL_DIST_POINTS, data, size, out)) {
        const CRL_DIST_POINTS_INFO* info = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(out.data());
        for (DWORD i = 0; i < info->cDistPoint; ++i) {
            const CRL_DIST_POINT& p = info->rgDistPoint[i];
            // FullName is a union member, meaningful only under this choice.
            if (p.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
                touchNames(p.DistPointName.FullName);
            touch(p.ReasonFlags.pbData, p.ReasonFlags.cbData);
            touchNames(p.CRLIssuer);
        }
    }
    return 0;
}
