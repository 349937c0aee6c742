// The exports of advapi32.so not built yet: each is journalled and fails with
// ERROR_CALL_NOT_IMPLEMENTED, answering 0 (FALSE or null). Kept apart from the
// declarations so that one form serves every signature.
#include <cstdint>

extern "C" {

void capi_not_implemented(const char* function);

#define CAPI_NOT_BUILT(name)                 \
    uintptr_t name(...)                       \
    {                                         \
        capi_not_implemented(#name);          \
        return 0;                             \
    }

CAPI_NOT_BUILT(CryptAcquireContextA)
CAPI_NOT_BUILT(CryptExportKey)
CAPI_NOT_BUILT(CryptEnumProvidersA)
CAPI_NOT_BUILT(CryptGetUserKey)
CAPI_NOT_BUILT(CryptSetKeyParam)
CAPI_NOT_BUILT(CryptImportKey)
CAPI_NOT_BUILT(CryptDecrypt)
CAPI_NOT_BUILT(CryptGenKey)
CAPI_NOT_BUILT(CryptGetKeyParam)
CAPI_NOT_BUILT(CryptEncrypt)
CAPI_NOT_BUILT(CryptGenRandom)
CAPI_NOT_BUILT(CryptSetHashParam)

} // extern "C"
