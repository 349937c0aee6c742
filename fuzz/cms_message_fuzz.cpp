// Bytes handed to GetCertificateProperties as a CMS message: decoded through the proxy and
// the stand-in's message functions, then read as signed or enveloped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon_exception.h"
#include "capi_fuzz_root.h"
#include "cms_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!loadFuzzCryptoProxy())
        __builtin_trap();
    try {
        const CmsMessage message = decode_cms_message(std::string(reinterpret_cast<const char*>(data), size));
        cms_signer_certificate_json(message);
        cms_certificates_json(message);
        cms_signer_serial(message);
        cms_embedded_certificates(message);
        cms_recipients(message);
    } catch (const addon_exception::CryptoException&) {
    }
    return 0;
}
