#ifndef SIGVAULT_XADES_H
#define SIGVAULT_XADES_H

#include <string>

namespace detail {
namespace crypto {

extern const char xadesNamespace[];

// The XAdES (1.1.1) Signature element over the first element named `tagName`; the signed
// properties are written only for a non-empty signing time.
std::u16string xadesTSign(const std::u16string& document, const std::u16string& tagName,
                          const std::u16string& identifier, bool enveloped, const std::u16string& signingTime,
                          const std::u16string& certificate, const std::u16string& pin, bool silent);

} // namespace crypto
} // namespace detail

#endif
