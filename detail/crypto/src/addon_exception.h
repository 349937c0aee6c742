#ifndef SIGVAULT_ADDON_EXCEPTION_H
#define SIGVAULT_ADDON_EXCEPTION_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace addon_exception {

struct ErrorEntry {
    const char16_t* title;
    const char16_t* text;
    uint8_t code;
};

// Failures of the cryptography services name a row of their class's table; the add-in's
// handlers build the user-visible error from the row.
class AddonException {
public:
    AddonException(uint8_t index, bool custom) : index_(index), custom_(custom) {}

    virtual std::u16string title() const = 0;
    virtual std::u16string text() const = 0;
    virtual std::u16string customText() const { return message_; }
    virtual uint8_t code() const = 0;
    virtual std::u16string codeText() const;
    virtual uint8_t index() const { return index_; }

    void setMessage(const std::u16string& message) { message_ = message; }
    bool isCustom() const { return custom_; }

protected:
    // Row 1 for a custom error, else the named row; a row the table lacks reads as row 0.
    const ErrorEntry& rowInUse(const ErrorEntry* table, std::size_t rows) const;

    std::u16string message_;
    uint8_t index_;
    bool custom_;
};

class CryptoException : public AddonException {
public:
    CryptoException(uint8_t index, bool custom = false) : AddonException(index, custom) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override;
};

// Named by the code of its error (2 or 3).
class XMLDSignException : public AddonException {
public:
    XMLDSignException(uint8_t code, bool custom = false) : AddonException(code, custom) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override;
};

class XMLDocException : public AddonException {
public:
    XMLDocException(uint8_t index, bool custom = false) : AddonException(index, custom) {}
    std::u16string title() const override;
    std::u16string text() const override;
    uint8_t code() const override;
};

// title " : " text " ( =" code text ")." — the add-in's last-error line.
std::u16string lastErrorLine(const AddonException& e);

} // namespace addon_exception

#endif
