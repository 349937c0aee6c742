// Certificates handed to the record as the add-in receives them: the first byte chooses DER
// (sent on as its Base64) or the Base64 text itself; the record's JSON is written either way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon_exception.h"
#include "base64.h"
#include "capi_fuzz_root.h"
#include "cert_store_binding.h"
#include "certificate_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!loadFuzzCryptoProxy())
        __builtin_trap();
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = (data[0] & 1) != 0 ? base64::encode(rest) : rest;
    try {
        const CertificateRecord record = certificate_from_value(text);
        if (record.value != text)
            __builtin_trap();
        certificate_json_text(record);
        certificates_json_text({record});
        cert_contained_in_store(record, u"MY");
    } catch (const addon_exception::CryptoException&) {
    }
    return 0;
}
