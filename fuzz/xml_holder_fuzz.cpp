// A host document through the XML holder and both canonicalisations. First byte: bit 0
// the text form, bits 1-2 the mode (3 asks for the invalid mode 7), bit 3 comments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon_exception.h"
#include "sigvault_fuzz_input.h"
#include "xml_doc.h"

using namespace detail::crypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    if (!fuzzHostText(data, size, text))
        return 0;
    const int modes[] = {0, 1, 2, 7};
    const int mode = modes[(data[0] >> 1) & 3];
    const int comments = (data[0] >> 3) & 1;
    try {
        canonicalizeXmlDocument(text, mode, comments);
    } catch (...) {
    }
    static const char16_t* const expressions[] = {
        u"(//. | //@* | //namespace::*)",
        u"(//. | //@* | //namespace::*)[ancestor-or-self::*[local-name()='Body']]",
        u"//*[@Id]",
        u"count(//*)",
    };
    try {
        canonicalizeXPathNodes(text, expressions[(data[0] >> 4) & 3]);
    } catch (...) {
    }
    XmlDocHolder holder;
    if (!holder.parseText(text))
        return 0;
    try {
        if (xmlNodePtr root = holder.rootElement()) {
            holder.canonicalizeNode(root);
            holder.dumpNode(root);
            holder.elementId(root);
        }
        if (xmlNodePtr body = holder.findElement("Body"))
            holder.canonicalizeNode(body);
    } catch (...) {
    }
    return 0;
}
