/*
 * Supplies the add-in's own error texts, raises support-library errors and formats the error lines
 * of the token methods. The exception overrides read title, text and code from one table through
 * rowInUse. raiseSupportLibraryError throws for known codes and otherwise returns, so its caller
 * must go on handling the failure.
 */
#include "AddInErrors.h"

#include "ctcl_tables.h"
#include "pkcs11_errors.h"
#include "utf_conversion.h"

namespace addon_exception {

namespace {

// The third field repeats the row's position in the array, so rows must stay in numeric order.
#define PARAMETER_ROW(n) {u"Неправильный параметр", u"Неправильный тип параметра ", n}

const ErrorEntry addInErrors[] = {
    {u"", u"", 0},
    {u"Ошибка криптографии", u"Системная криптографическая ошибка - 0x", 1},
    PARAMETER_ROW(2), PARAMETER_ROW(3), PARAMETER_ROW(4), PARAMETER_ROW(5),
    PARAMETER_ROW(6), PARAMETER_ROW(7), PARAMETER_ROW(8),
};

#undef PARAMETER_ROW

constexpr std::size_t addInRows = sizeof(addInErrors) / sizeof(addInErrors[0]);

} // namespace

std::u16string XMLDSignAddInException::title() const
{
    return rowInUse(addInErrors, addInRows).title;
}

std::u16string XMLDSignAddInException::text() const
{
    return rowInUse(addInErrors, addInRows).text;
}

uint8_t XMLDSignAddInException::code() const
{
    return rowInUse(addInErrors, addInRows).code;
}

} // namespace addon_exception

const char16_t supportLibraryPrefix[] = u"Дополнительный криптографический функционал : ";
const char16_t supportLibraryErrorTitle[] = u"Ошибка криптографии (Quorvane)";

void raiseSupportLibraryError(int32_t code)
{
    const auto it = ctclMessages.find(code);
    if (it != ctclMessages.end())
        throw SupportLibraryError{supportLibraryPrefix + it->second};
}

std::u16string tokenErrorLine(const addon_exception::AddonException& e)
{
    // A PKCS11Exception prints its return value as signed 32-bit: 0x80000001 becomes
    // "[pkcs11:-2147483647] ".
    long long code = e.code();
    if (const auto* p = dynamic_cast<const addon_exception::PKCS11Exception*>(&e))
        code = static_cast<int32_t>(p->returnValue());
    return utf8ToWstring("[pkcs11:" + std::to_string(code) + "] ") + e.text() + u"\n";
}

std::u16string tokenErrorLine(const PError& e)
{
    return utf8ToWstring("[token:" + std::to_string(e.code()) + "] " + e.message().toStdString() + "\n");
}
