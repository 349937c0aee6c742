#ifndef SIGVAULT_PKCS11_ERRORS_H
#define SIGVAULT_PKCS11_ERRORS_H

#include "addon_exception.h"
#include "cryptoki_types.h"

#include <PError.h>

#include <cstdint>
#include <string>

namespace addon_exception {

// A Cryptoki call answered other than CKR_OK.
class PKCS11Exception : public AddonException {
public:
    explicit PKCS11Exception(CK_RV rv) : AddonException(0, false), rv_(rv) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override { return static_cast<uint8_t>(rv_); }
    std::u16string codeText() const override;
    uint8_t index() const override { return static_cast<uint8_t>(rv_); }

    uint32_t returnValue() const { return static_cast<uint32_t>(rv_); }
    uint16_t errorIndex() const { return static_cast<uint16_t>(rv_ & 0xFFFF); }

private:
    CK_RV rv_;
};

class TokenException : public AddonException {
public:
    explicit TokenException(uint8_t code) : AddonException(code, false) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override { return index_; }
};

} // namespace addon_exception

namespace detail {
namespace pkcs11 {

// The layer's message of a PError code ("" for a code without one).
std::string pkcs11_error_message(int code);

// A PError whose message is the layer's text of the code.
PError make_pkcs11_error(int code, const std::string& module, const std::string& method, int line);

// Raises PKCS11Exception unless rv is CKR_OK.
inline void check_rv(CK_RV rv)
{
    if (rv != cryptoki::CKR_OK)
        throw addon_exception::PKCS11Exception(rv);
}

} // namespace pkcs11
} // namespace detail

#endif
