#ifndef CAPI_MSG_H
#define CAPI_MSG_H

#include "capi_core.h"

// The signing-time attribute value of a FILETIME, in the size-query convention.
CAPI_CORE_API BOOL capi_encode_signing_time(const void* info, BYTE* encoded, DWORD* encodedLen);

#endif
