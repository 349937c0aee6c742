#ifndef CAPI_REQUEST_H
#define CAPI_REQUEST_H

// The request structures: the DER writer they share, and their coders, which the dispatch
// table of capi_encode.cpp lists.

#include "capi_core.h"
#include "capi_encode.h"

#include <cstddef>
#include <string>

// SubjectPublicKeyInfo DER of a key information.
bool capi_public_key_info_der(const CERT_PUBLIC_KEY_INFO& info, std::string& der);

namespace capi_der {
std::string tlv(unsigned char tag, const std::string& content);
bool oid(const char* text, std::string& der);
std::string integer(int64_t value);
// One element at `at`: its tag, its content and (when asked) its whole length.
bool read(const std::string& der, size_t& at, unsigned char& tag, std::string& content, size_t* whole);
} // namespace capi_der

namespace capi_encode {
bool encodeName(const void* info, std::string& der);
bool encodeNameValue(const void* info, std::string& der);         // 8-bit values
bool encodeUnicodeNameValue(const void* info, std::string& der);  // UTF-16 values
bool encodeExtensions(const void* info, std::string& der);
bool encodeCertificateTemplate(const void* info, std::string& der);
bool encodeEnhancedKeyUsage(const void* info, std::string& der);
bool encodeSmimeCapabilities(const void* info, std::string& der);
bool encodeCertPolicies(const void* info, std::string& der);
bool encodeAltName(const void* info, std::string& der);
bool encodeInteger(const void* info, std::string& der);
bool encodeSequenceOfAny(const void* info, std::string& der);
bool encodeRequestToBeSigned(const void* info, std::string& der);
bool decodeSignedContent(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out);
bool decodeRequestToBeSigned(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out);
} // namespace capi_encode

#endif
