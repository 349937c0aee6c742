// CryptEncodeObject of the structure types this module serves.
#include "capi_msg.h"

#include <cstdint>
#include <cstring>

// Encodes one structure type, the signing time, named by its number or its OID, through
// capi_encode_signing_time; other types, null included, are refused with
// ERROR_CALL_NOT_IMPLEMENTED.
extern "C" BOOL CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* info, BYTE* encoded, DWORD* encodedLen)
{
    (void)encoding;
    const bool byNumber = reinterpret_cast<uintptr_t>(structType) < 0x10000u;
    if (structType == PKCS_UTC_TIME || (!byNumber && std::strcmp(structType, szOID_RSA_signingTime) == 0))
        return capi_encode_signing_time(info, encoded, encodedLen);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
