// A request file as ctclGetPublicKey reads it: the armour and Base64 of its text, then the
// stand-in's decoders of the signed request and of its request information.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capi_core.h"
#include "ctcl_request.h"

namespace {

// Follows a request inwards: text to DER, DER to the signed content, its ToBeSigned bytes to the
// request information, then the key and attribute bytes. Each decode asks for the size first and
// decodes into 64-bit words, which keeps the structures aligned; an empty vector means the data
// was refused, and the run ends there.
std::vector<uint64_t> decode(LPCSTR type, const BYTE* data, DWORD length)
{
    DWORD size = 0;
    if (!capi_CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, data, length, 0, nullptr, &size))
        return {};
    // Rounds up past the size: 20 bytes take 3 words. The added word also keeps a successful
    // result from ever being empty.
    std::vector<uint64_t> out(size / 8 + 1);
    if (!capi_CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, data, length, 0, out.data(), &size))
        __builtin_trap();  // the size query said it would fit
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<BYTE> der;
    if (ctclRequestBytes(std::string(reinterpret_cast<const char*>(data), size), der) != 0)
        return 0;
    const std::vector<uint64_t> signedInfo = decode(X509_CERT, der.data(), static_cast<DWORD>(der.size()));
    if (signedInfo.empty())
        return 0;
    // The structure lives inside signedInfo, so that vector must outlast each use of content.
    const CERT_SIGNED_CONTENT_INFO* content = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(signedInfo.data());
    // The signed part is cut out of the DER and cannot be longer than the whole.
    if (content->ToBeSigned.cbData > der.size())
        __builtin_trap();
    const std::vector<uint64_t> request =
        decode(X509_CERT_REQUEST_TO_BE_SIGNED, content->ToBeSigned.pbData, content->ToBeSigned.cbData);
    if (request.empty())
        return 0;
    const CERT_REQUEST_INFO* info = reinterpret_cast<const CERT_REQUEST_INFO*>(request.data());
    // Volatile keeps the reads below from being optimised away, so a bad pointer or length is
    // really touched.
    volatile BYTE sink = 0;
    for (DWORD i = 0; i < info->SubjectPublicKeyInfo.PublicKey.cbData; ++i)
        sink = sink ^ info->SubjectPublicKeyInfo.PublicKey.pbData[i];
    // One byte per value is enough to test its pointer; an empty value has no first byte to read.
    for (DWORD i = 0; i < info->cAttribute; ++i)
        for (DWORD j = 0; j < info->rgAttribute[i].cValue; ++j)
            if (info->rgAttribute[i].rgValue[j].cbData != 0)
                sink = sink ^ info->rgAttribute[i].rgValue[j].pbData[0];
    return 0;
}
