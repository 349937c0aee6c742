// The signing-time attribute value (PKCS #9) of a FILETIME.
#include "capi_encode.h"

#include <openssl/asn1.h>

namespace capi_encode {

// Days and seconds from 1970 through OpenSSL's calendar, which a 32-bit time_t does not cut
// short at 2038.
ASN1_TIME* asn1TimeOf(int64_t seconds)
{
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return ASN1_TIME_adj(nullptr, 0, static_cast<int>(days), static_cast<long>(rest));
}

// UTCTime for 1950 to 2049, GeneralizedTime otherwise (RFC 5652 section 11.3).
bool encodeSigningTime(const void* info, std::string& der)
{
    const FILETIME* ft = static_cast<const FILETIME*>(info);
    if (ft == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const uint64_t ticks = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    const int64_t seconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
    ASN1_TIME* t = asn1TimeOf(seconds);
    unsigned char* out = nullptr;
    const int n = t != nullptr ? i2d_ASN1_TIME(t, &out) : 0;
    ASN1_TIME_free(t);
    if (n <= 0) {
        SetLastError(CRYPT_E_BAD_ENCODE);
        return false;
    }
    der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return true;
}

} // namespace capi_encode
