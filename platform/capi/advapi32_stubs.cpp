// The exports of advapi32.so not built yet, in the form of capi_not_built.h.
#include "capi_not_built.h"

CAPI_NOT_BUILT(CryptAcquireContextA)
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
