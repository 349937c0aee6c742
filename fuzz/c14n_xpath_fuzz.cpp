// C14N with the page's own XPath expression over a host document. Byte 0, bit 0: the text form
// of both texts (clear UTF-8, set UTF-16 little-endian); bytes 1-2 the expression's length in
// bytes (little-endian), then the expression, then the document. Any node set renders as some
// fragment (attributes alone, text alone), so only memory and time are checked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utf_conversion.h"
#include "xml_doc.h"

namespace {

bool hostText(bool wide, const uint8_t* p, size_t n, std::u16string& text)
{
    if (wide) {
        text.assign(n / 2, u'\0');
        for (size_t i = 0; i < n / 2; ++i)
            text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        return true;
    }
    try {
        text = utf8ToWstring(reinterpret_cast<const char*>(p), n);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool wide = data[0] & 1;
    const size_t n = data[1] | (data[2] << 8);
    if (n > size - 3)
        return 0;
    std::u16string expression, document;
    if (!hostText(wide, data + 3, n, expression) || !hostText(wide, data + 3 + n, size - 3 - n, document))
        return 0;
    try {
        detail::crypto::canonicalizeXPathNodes(document, expression);
    } catch (...) {
    }
    return 0;
}
