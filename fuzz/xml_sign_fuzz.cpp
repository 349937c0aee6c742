// The documents SignedSignatureTag and XadesTSign sign, with the key fixture's certificate and
// PIN (capi_key_fixture.h). Byte 0: bit 0 the text form of every text (clear UTF-8, set
// UTF-16 little-endian), bit 1 XadesTSign, bit 2 its enveloped flag. Then the tag name, the
// XAdES identifier and the signing time, each one byte of length and its bytes; then the
// document. A signature made must be well-formed XML, unless a text of the caller's holds
// characters XML cannot (as the SignedInfo target allows).
#include <cstddef>
#include <cstdint>
#include <string>

#include <libxml/parser.h>

#include "capi_key_fixture.h"
#include "crypto_proxy.h"
#include "sigvault_fuzz_input.h"
#include "xades.h"
#include "xmldsig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    capifuzz::keyFixture();
    const std::string lib = TESSARY_LIB_DIR;
    SetDllDirectoryW(std::u16string(lib.begin(), lib.end()).c_str());
    if (!load_thread_crypto_proxy())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool wide = data[0] & 1;
    size_t at = 1;
    std::u16string fields[3];
    for (std::u16string& field : fields) {
        if (at >= size)
            return 0;
        const size_t n = data[at++];
        if (n > size - at || !fuzzHostText(wide, data + at, n, field))
            return 0;
        at += n;
    }
    std::u16string document;
    if (!fuzzHostText(wide, data + at, size - at, document))
        return 0;
    static const std::u16string certificate = utf8ToWstring(capifuzz::keyFixture().certificateBase64);
    static const std::u16string pin = u"1234";
    std::u16string signature;
    try {
        if (data[0] & 2) {
            signature = detail::crypto::xadesTSign(document, fields[0], fields[1], (data[0] & 4) != 0, fields[2],
                                                   certificate, pin, true);
        } else {
            detail::crypto::XMLDSign builder(document, fields[0], certificate, pin, false, false, true);
            signature = builder.makeSignedSignatureTag();
        }
    } catch (...) {
        // every failure is reported by the handler; only what comes back is checked
        return 0;
    }
    bool control = false;
    for (const std::u16string& field : fields)
        for (char16_t c : field)
            control = control || (c < 0x20 && c != 9 && c != 10 && c != 13) || c == 0xFFFE || c == 0xFFFF;
    if (!signature.empty() && !control) {
        const std::string bytes = wstringToUtf8(signature);
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
        if (!doc)
            __builtin_trap();
        xmlFreeDoc(doc);
    }
    return 0;
}
