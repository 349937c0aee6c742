#ifndef CAPI_REQUEST_H
#define CAPI_REQUEST_H

// Encoders and decoders of the request structures, for the CryptEncodeObject and
// CryptDecodeObject dispatch. They answer -1 for a structure type they do not know, else
// 1 or 0 (last error set), with the usual size query on a null output.

#include "capi_core.h"

#include <cstddef>
#include <string>

CAPI_CORE_API int capi_encode_request_structure(LPCSTR type, const void* info, BYTE* out, DWORD* outLen);
CAPI_CORE_API int capi_decode_request_structure(LPCSTR type, const BYTE* encoded, DWORD encodedLen, BYTE* out,
                                                DWORD* outLen);

// SubjectPublicKeyInfo DER of a key information.
bool capi_public_key_info_der(const CERT_PUBLIC_KEY_INFO& info, std::string& der);

namespace capi_der {
std::string tlv(unsigned char tag, const std::string& content);
bool oid(const char* text, std::string& der);
std::string integer(int64_t value);
// One element at `at`: its tag, its content and (when asked) its whole length.
bool read(const std::string& der, size_t& at, unsigned char& tag, std::string& content, size_t* whole);
} // namespace capi_der

#endif
