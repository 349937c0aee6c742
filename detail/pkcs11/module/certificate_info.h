#ifndef TESSARY_CERTIFICATE_INFO_H
#define TESSARY_CERTIFICATE_INFO_H

// The vendor certificate description of the JaCarta-style modules:
// "Serial Number: <hex>\nSubject:\n    <\xx escapes of the subject DER>", nothing after it.

#include <string>

namespace gosttoken {

// False for bytes that are no DER certificate.
bool certificate_info_text(const unsigned char* der, std::size_t length, std::string& text);

} // namespace gosttoken

#endif
