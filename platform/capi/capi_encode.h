#ifndef CAPI_ENCODE_H
#define CAPI_ENCODE_H

// The structure coders behind CryptDecodeObject and CryptEncodeObject. A decoder lays its
// structure out in a DecodedLayout: the structure at offset 0, the data it points to after
// it; pointers are kept as offsets and set when the layout is copied to the caller.

#include "wincrypt.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace capi_encode {

class DecodedLayout {
public:
    // `size` zero bytes aligned for pointers; answers their offset.
    size_t reserve(size_t size);
    size_t addBytes(const void* data, size_t size);
    size_t addWide(const std::u16string& text);  // with its NUL
    size_t addText(const std::string& text);     // with its NUL
    template <typename T>
    void put(size_t offset, const T& value)
    {
        std::memcpy(&bytes_[offset], &value, sizeof value);
    }
    // The pointer at `field` is to point at `target`.
    void setPointer(size_t field, size_t target) { pointers_.push_back({field, target}); }
    // A blob at `field` over `size` bytes copied in.
    void putBlob(size_t field, const void* data, size_t size);
    // Size query or copy, with ERROR_MORE_DATA for a short buffer.
    bool answer(void* info, DWORD* infoLen) const;

private:
    struct Pointer {
        size_t field, target;
    };
    std::vector<unsigned char> bytes_;
    std::vector<Pointer> pointers_;
};

// A decoder answers false with the thread's last error set.
typedef bool (*Decoder)(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out);
// An encoder answers the DER, or false with the last error set.
typedef bool (*Encoder)(const void* info, std::string& der);

struct StructCoder {
    LPCSTR number;    // the small-number name of the structure
    const char* oid;  // its OID name, or null
    Decoder decode;   // null: not decoded
    Encoder encode;   // null: not encoded
};

bool decodeKeyUsage(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out);
bool encodeKeyUsage(const void* info, std::string& der);
bool decodeCrlDistPoints(const BYTE* encoded, DWORD encodedLen, DecodedLayout& out);
bool encodeSigningTime(const void* info, std::string& der);
// The time `seconds` after 1970 (UTCTime for 1950 to 2049, GeneralizedTime otherwise), past 2038
// on i386 too; null when OpenSSL cannot make it.
ASN1_TIME* asn1TimeOf(int64_t seconds);

} // namespace capi_encode

#endif
