// The digest value of the SignedInfo method, any UTF-16 text: the answer is well-formed
// XML whose DigestValue holds the text; and any bytes as a certificate file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <libxml/parser.h>

#include "cert_import.h"
#include "utf_conversion.h"
#include "xmldsig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::string answer;
    try {
        answer = wstringToUtf8(detail::crypto::makeSignedInfo(wide));
    } catch (const std::exception&) {
        answer.clear();  // text that is no UTF-16 is refused by the conversion
    }
    if (!answer.empty()) {
        xmlDocPtr doc = xmlReadMemory(answer.data(), static_cast<int>(answer.size()), nullptr, "UTF-8",
                                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
        // Characters XML cannot hold (control characters) make no document; anything else must.
        bool control = false;
        for (char16_t c : wide)
            control = control || (c < 0x20 && c != 9 && c != 10 && c != 13) || c == 0xFFFE || c == 0xFFFF;
        if (doc == nullptr && !control)
            __builtin_trap();
        xmlFreeDoc(doc);
    }
    std::unique_ptr<unsigned char[]> der;
    try {
        const uint32_t n = detail::crypto::certificate_to_der(data, static_cast<uint32_t>(size), der);
        if (n > size + 1)
            __builtin_trap();
    } catch (const std::exception&) {
    } catch (...) {
    }
    return 0;
}
