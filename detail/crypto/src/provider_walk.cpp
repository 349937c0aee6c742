#include "provider_walk.h"

#include "addon_exception.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <cstring>
#include <new>
#include <vector>

namespace detail {
namespace crypto {

using addon_exception::CryptoException;

namespace {

// The walk's own provider handle, released through the proxy of the moment.
void releaseProvider(HCRYPTPROV& prov)
{
    if (prov != 0) {
        CryptoProxy proxy(thread_crypto_proxy());
        if (proxy.isLoaded())
            proxy.proxyCryptReleaseContext(prov, 0);
    }
    prov = 0;
}

struct ContainerWalk {
    HCRYPTPROV prov = 0;
    std::vector<BYTE> buffer;
    ~ContainerWalk() { releaseProvider(prov); }
};

struct AlgorithmWalk {
    HCRYPTPROV prov = 0;
    std::vector<BYTE> buffer;
    ~AlgorithmWalk() { releaseProvider(prov); }
};

thread_local ContainerWalk containerWalk;
thread_local AlgorithmWalk algorithmWalk;

bool allocate(std::vector<BYTE>& buffer, DWORD size)
{
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

int algorithm_class_code(uint32_t algid)
{
    switch (algid & 0xE000u) {
    case 0x2000u: return 1;
    case 0x6000u: return 3;
    case 0x8000u: return 4;
    case 0xA000u: return 5;
    default: return 0;
    }
}

bool enum_key_containers(int providerType, bool& firstCall, int flagValue, std::string& name)
{
    CryptoProxy proxy = loadedThreadProxy();
    ContainerWalk& walk = containerWalk;
    const DWORD extra = 8u * static_cast<DWORD>(flagValue);
    if (firstCall) {
        releaseProvider(walk.prov);
        walk.buffer.clear();
        if (!proxy.proxyCryptAcquireContextW(&walk.prov, nullptr, nullptr, static_cast<DWORD>(providerType),
                                             CRYPT_VERIFYCONTEXT)) {
            walk.prov = 0;
            throw CryptoException(11);
        }
        DWORD size = 0;
        if (!proxy.proxyCryptGetProvParam(walk.prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST | extra)) {
            const DWORD error = GetLastError();
            releaseProvider(walk.prov);
            if (error == ERROR_NO_MORE_ITEMS)
                return false;
            throw CryptoException(32);
        }
        if (!allocate(walk.buffer, size + 1))
            throw CryptoException(4);
    }
    // The whole buffer at every fetch, so that a longer name after a shorter one fits.
    DWORD size = static_cast<DWORD>(walk.buffer.size());
    if (walk.prov != 0 &&
        proxy.proxyCryptGetProvParam(walk.prov, PP_ENUMCONTAINERS, walk.buffer.data(), &size,
                                     (firstCall ? CRYPT_FIRST : CRYPT_NEXT) | extra)) {
        firstCall = false;
        const std::size_t length = strnlen(reinterpret_cast<const char*>(walk.buffer.data()), size);
        try {
            name = wstringToUtf8(ansi_to_wide(std::string(reinterpret_cast<const char*>(walk.buffer.data()), length)));
        } catch (const std::exception&) {
            name = "error acquire";
        }
        return true;
    }
    const DWORD error = walk.prov != 0 ? GetLastError() : ERROR_NO_MORE_ITEMS;
    firstCall = true;
    walk.buffer.clear();
    releaseProvider(walk.prov);
    if (error == ERROR_NO_MORE_ITEMS)
        return false;
    throw CryptoException(32);
}

void get_next_algorithm(const std::u16string& providerName, int providerType, bool& firstCall, AlgorithmEntry& entry)
{
    CryptoProxy proxy = loadedThreadProxy();
    AlgorithmWalk& walk = algorithmWalk;
    if (firstCall) {
        releaseProvider(walk.prov);
        walk.buffer.clear();
        if (!proxy.proxyCryptAcquireContextW(&walk.prov, nullptr, providerName.empty() ? nullptr : providerName.c_str(),
                                             static_cast<DWORD>(providerType), CRYPT_VERIFYCONTEXT)) {
            walk.prov = 0;
            throw CryptoException(11);
        }
        DWORD size = 0;
        if (!proxy.proxyCryptGetProvParam(walk.prov, PP_ENUMALGS, nullptr, &size, CRYPT_FIRST)) {
            releaseProvider(walk.prov);
            throw CryptoException(31);
        }
        if (!allocate(walk.buffer, size < sizeof(PROV_ENUMALGS) ? sizeof(PROV_ENUMALGS) : size))
            throw CryptoException(4);
    }
    DWORD size = static_cast<DWORD>(walk.buffer.size());
    if (walk.prov != 0 &&
        proxy.proxyCryptGetProvParam(walk.prov, PP_ENUMALGS, walk.buffer.data(), &size, firstCall ? CRYPT_FIRST : 0)) {
        firstCall = false;
        PROV_ENUMALGS record;
        std::memcpy(&record, walk.buffer.data(), sizeof record);
        entry.algid = record.aiAlgid;
        entry.bitLength = record.dwBitLen;
        // The given length counts the NUL; the name ends there in any case.
        const std::size_t limit = record.dwNameLen < sizeof record.szName ? record.dwNameLen : sizeof record.szName;
        entry.name.assign(record.szName, strnlen(record.szName, limit));
        entry.classCode = algorithm_class_code(record.aiAlgid);
        return;
    }
    firstCall = true;
    walk.buffer.clear();
    releaseProvider(walk.prov);
}

} // namespace crypto
} // namespace detail
