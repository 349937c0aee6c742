// CMS messages and certificates handed to the token layer's CMS check.

#include "pkcs11_cms.h"
#include "pkcs11_wrapper.h"
#include "utf_conversion.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const std::string lib = TESSARY_FUZZ_LIB_DIR;
        const std::string settings = "{\"type\":\"rutoken\",\"pkcs11_library_path\":\"" + lib +
                                     "/rtPKCS11ECP.so\",\"openssl_engine_library_path\":\"" + lib +
                                     "/rtengine.so\",\"openssl_path\":\"libcrypto.so.3\"}";
        try {
            return detail::pkcs11::init_library(utf8ToWstring(settings));
        } catch (...) {
            return false;
        }
    }();
    if (!ready || size == 0)
        return 0;
    // First byte: bit 0 detached, bits 1-2 the number of certificates; the rest is split at
    // the byte 0xFF into message, data and certificates.
    const bool detached = data[0] & 1;
    const std::size_t certificates = (data[0] >> 1) & 3;
    std::vector<std::string> pieces(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    pieces.resize(2 + certificates);
    std::vector<std::string> list(pieces.begin() + 2, pieces.end());
    try {
        cms_verify_sign(pieces[0], pieces[1], list, detached);
    } catch (...) {
    }
    return 0;
}
