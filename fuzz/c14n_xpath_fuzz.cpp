// C14N with the page's own XPath expression over a host document. Byte 0, bit 0: the text form
// of both texts (clear UTF-8, set UTF-16 little-endian); bytes 1-2 the expression's length in
// bytes (little-endian), then the expression, then the document. Any node set renders as some
// fragment (attributes alone, text alone), so only memory and time are checked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sigvault_fuzz_input.h"
#include "xml_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool wide = data[0] & 1;
    const size_t n = data[1] | (data[2] << 8);
    if (n > size - 3)
        return 0;
    std::u16string expression, document;
    if (!fuzzHostText(wide, data + 3, n, expression) ||
        !fuzzHostText(wide, data + 3 + n, size - 3 - n, document))
        return 0;
    try {
        detail::crypto::canonicalizeXPathNodes(document, expression);
    } catch (...) {
    }
    return 0;
}
