// The exports of advapi32.so not built yet, in the form of capi_not_built.h.
#include "capi_not_built.h"

CAPI_NOT_BUILT(CryptImportKey)
CAPI_NOT_BUILT(CryptDecrypt)
CAPI_NOT_BUILT(CryptEncrypt)
CAPI_NOT_BUILT(CryptGenRandom)
CAPI_NOT_BUILT(CryptSetHashParam)
