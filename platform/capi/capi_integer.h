#ifndef CAPI_INTEGER_H
#define CAPI_INTEGER_H

// The bytes of a CRYPT_INTEGER_BLOB from an ASN.1 INTEGER: its content octets as DER encodes
// them, least significant first. A positive serial whose first byte is 0x80 or more keeps
// the 00 in front of it, as the certificate carries it.

#include <algorithm>
#include <string>

#include <openssl/asn1.h>
#include <openssl/crypto.h>

inline std::string capi_integer_blob(const ASN1_INTEGER* value)
{
    unsigned char* der = nullptr;
    const int length = value != nullptr ? i2d_ASN1_INTEGER(value, &der) : -1;
    std::string octets;
    if (length >= 2 && der[0] == V_ASN1_INTEGER) {
        std::size_t at = 2;
        std::size_t size = der[1];
        if (size & 0x80) {
            const std::size_t count = size & 0x7F;
            size = 0;
            for (std::size_t i = 0; i < count && at < static_cast<std::size_t>(length); ++i)
                size = (size << 8) | der[at++];
        }
        if (at + size == static_cast<std::size_t>(length))
            octets.assign(reinterpret_cast<const char*>(der) + at, size);
    }
    OPENSSL_free(der);
    if (octets.empty())
        octets.assign(1, '\0');
    std::reverse(octets.begin(), octets.end());
    return octets;
}

#endif
