// The GOST token's certificate description of any DER bytes, read back by the layer's
// parsers: the subject block yields the subject DER exactly.

#include "certificate_info.h"
#include "pkcs11_slots.h"

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text;
    if (!gosttoken::certificate_info_text(data, size, text))
        return 0;
    const unsigned char* p = data;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (!certificate)
        __builtin_trap();
    unsigned char* subject = nullptr;
    int n = i2d_X509_NAME(X509_get_subject_name(certificate), &subject);
    const std::string parsed = detail::pkcs11::parse_subject(text.data(), text.size());
    if (n <= 0 || parsed != std::string(reinterpret_cast<char*>(subject), static_cast<std::size_t>(n)))
        __builtin_trap();
    if (detail::pkcs11::parse_serial_number(text.data(), text.size()).empty())
        __builtin_trap();
    OPENSSL_free(subject);
    X509_free(certificate);
    return 0;
}
