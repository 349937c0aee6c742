// The key-provider property and adding a certificate context to a store, as crypt32.so
// exports them.
#include "capi_core.h"
#include "capi_utf.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// CRYPT_KEY_PROV_INFO followed by its two texts, in one block as the caller receives it.
std::vector<unsigned char> keyProvInfo(const std::string& container, const std::string& provider)
{
    const std::u16string wideContainer = capi_utf::wideUtf8(container);
    const std::u16string wideProvider = capi_utf::wideUtf8(provider);
    // The block is the structure, then both texts with their terminators. A container "abc" takes
    // (3 + 1) * 2 = 8 bytes, so the provider text starts at head + 8. The head stays zero here,
    // because its pointers depend on where the block ends up.
    const size_t head = sizeof(CRYPT_KEY_PROV_INFO);
    const size_t containerBytes = (wideContainer.size() + 1) * sizeof(char16_t);
    const size_t providerBytes = (wideProvider.size() + 1) * sizeof(char16_t);
    std::vector<unsigned char> block(head + containerBytes + providerBytes);
    std::memcpy(block.data() + head, wideContainer.c_str(), containerBytes);
    std::memcpy(block.data() + head + containerBytes, wideProvider.c_str(), providerBytes);
    return block;
}

// Points the block's texts at where the block now lies.
void placeKeyProvInfo(unsigned char* block, size_t containerUnits, DWORD type, DWORD keySpec)
{
    // Built in a local and copied in whole; the empty initialiser leaves the members not set below
    // at zero.
    CRYPT_KEY_PROV_INFO info {};
    info.pwszContainerName = reinterpret_cast<LPWSTR>(block + sizeof(CRYPT_KEY_PROV_INFO));
    // Counted in UTF-16 units, not bytes: for "abc" the step is 4 units. containerUnits must be
    // the length that keyProvInfo wrote.
    info.pwszProvName = info.pwszContainerName + containerUnits + 1;
    info.dwProvType = type;
    info.dwKeySpec = keySpec;
    std::memcpy(block, &info, sizeof info);
}

} // namespace

extern "C" {

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data, DWORD* dataLen)
{
    if (cert == nullptr || dataLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // CERT_KEY_PROV_INFO_PROP_ID is the one property answered; other identifiers are reported as
    // not found.
    if (propId != CERT_KEY_PROV_INFO_PROP_ID) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    char container[256];
    DWORD type = 0, keySpec = 0;
    if (!capi_certificate_key_link(cert, container, sizeof container, &type, &keySpec)) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    const char* provider = capi_provider_name_of_type(type);
    // A type without a known name gives an empty text, so pwszProvName still points at a
    // terminator.
    const std::string providerName = provider != nullptr ? provider : "";
    std::vector<unsigned char> block = keyProvInfo(container, providerName);
    if (data == nullptr) {
        *dataLen = static_cast<DWORD>(block.size());
        return TRUE;
    }
    // The needed size is given back with the failure, so the caller can retry with a larger
    // buffer.
    if (*dataLen < block.size()) {
        *dataLen = static_cast<DWORD>(block.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    // Must follow the copy: the pointers have to lead into the caller's buffer, since the local
    // block is gone after the return.
    placeKeyProvInfo(static_cast<unsigned char*>(data), capi_utf::wideUtf8(container).size(), type, keySpec);
    *dataLen = static_cast<DWORD>(block.size());
    return TRUE;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition, PCCERT_CONTEXT* added)
{
    return capi_CertAddCertificateContextToStore(store, cert, disposition, added);
}

} // extern "C"
