/*
 * Supplies the titles and texts of the two add-on exceptions and builds PError objects, taking the
 * wording from the name tables. A code without a table row gets a fixed fallback text or an empty
 * one, so looking up a message does not itself fail.
 */
#include "pkcs11_errors.h"

#include "pkcs11_tables.h"

namespace addon_exception {

std::u16string PKCS11Exception::title() const { return u"PKCS11"; }

std::u16string PKCS11Exception::text() const
{
    const auto& table = detail::pkcs11::pkcs11_return_code_names();
    auto it = table.find(returnValue());
    return it == table.end() ? u"PKCS11 unknown exception" : it->second;
}

// The last two decimal digits of the whole return value (0xA0 gives "60").
std::u16string PKCS11Exception::codeText() const
{
    // A value below 10 gives one digit, so 7 gives "7", while 257 gives "57" and 100 gives "00".
    uint32_t value = returnValue();
    std::u16string digits(1, static_cast<char16_t>(u'0' + value % 10));
    if (value >= 10)
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + (value / 10) % 10));
    return digits;
}

std::u16string TokenException::title() const { return u"Token"; }

std::u16string TokenException::text() const
{
    const auto& table = detail::pkcs11::token_error_messages();
    auto it = table.find(index_);
    return it == table.end() ? u"Token detail unknown exception" : it->second;
}

} // namespace addon_exception

namespace detail {
namespace pkcs11 {

std::string pkcs11_error_message(int code)
{
    auto it = pkcs11_error_messages().find(code);
    return it == pkcs11_error_messages().end() ? std::string() : it->second;
}

// An unknown code still reaches the PError as a number, with an empty message.
PError make_pkcs11_error(int code, const std::string& module, const std::string& method, int line)
{
    return PError(code, PString(pkcs11_error_message(code)), PString(module), PString(method), line);
}

} // namespace pkcs11
} // namespace detail
