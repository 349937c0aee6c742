#ifndef SIGVAULT_VENDOR_EXTENSIONS_H
#define SIGVAULT_VENDOR_EXTENSIONS_H

#include "cryptoki_types.h"

extern "C" {
// Request extension: session, public key, subject strings and count, out DER address and
// length, private key, attributes and count, extension strings and count.
typedef CK_RV (*CK_C_EX_CreateCSR)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                                   CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, char**, CK_ULONG);
typedef CK_RV (*CK_C_EX_FreeBuffer)(CK_BYTE*);
// JaCarta certificate description: DER in, text and its length out (released by freeBuffer).
typedef CK_RV (*CK_getCertificateInfoEx)(const CK_BYTE*, CK_ULONG, CK_CHAR**, CK_ULONG*);
typedef CK_RV (*CK_freeBuffer)(CK_CHAR*);
}

#endif
