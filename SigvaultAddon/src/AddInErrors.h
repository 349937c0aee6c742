#ifndef SIGVAULT_ADDIN_ERRORS_H
#define SIGVAULT_ADDIN_ERRORS_H

// The add-in's own errors, the support-library error path and the error lines of the
// token methods.

#include <cstdint>
#include <string>

#include "PError.h"
#include "addon_exception.h"

namespace addon_exception {

// Row 1 is the general entry; rows 2..8 name a wrong parameter (row 2 + parameter number).
class XMLDSignAddInException : public AddonException {
public:
    XMLDSignAddInException(uint8_t index, bool custom) : AddonException(index, custom) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override;
};

} // namespace addon_exception

// "Дополнительный криптографический функционал : "
extern const char16_t supportLibraryPrefix[];
// The title of a caught CTCLError.
extern const char16_t supportLibraryErrorTitle[];

// What raiseSupportLibraryError throws: the prefixed text of a support-library code.
struct SupportLibraryError {
    std::u16string text;
};

// Throws SupportLibraryError for a code of the support-library table; returns for any other.
void raiseSupportLibraryError(int32_t code);

// "[pkcs11:" code "] " text "\n" for a family exception (PKCS11Exception with its whole
// return value), "[token:" code "] " message "\n" for a PError.
std::u16string tokenErrorLine(const addon_exception::AddonException& e);
std::u16string tokenErrorLine(const PError& e);

#endif
