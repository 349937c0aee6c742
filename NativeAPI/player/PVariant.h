/*
 * Declares a value that carries its own type code and converts implicitly from C++ numbers, text
 * and byte arrays. The type code and the payload live in one record reached through a shared
 * pointer, and the to... methods read it back as the type the caller wants. The defaulted copy
 * operations copy just that pointer, so a copy and its source look at the same record until one of
 * them is given another.
 */
#ifndef PVARIANT_H
#define PVARIANT_H

#include <memory>
#include <string>

#include "PByteArray.h"
#include "PString.h"

struct PVariantPrivate {
    // Zero equals vtEmpty, so a fresh record already describes an empty value.
    int type = 0;
    uint64_t value = 0;
    PByteArray bytes;
    PString text;
};

// The framework's tagged value. Copies share one record.
class PVariant {
public:
    // Type codes; the high byte is the family.
    enum Type {
        vtEmpty = 0x000,
        vtBool = 0x101,
        vtChar = 0x102,
        vtShort = 0x104,
        vtInt = 0x106,
        vtLong = 0x108,
        vtLongLong = 0x10A,
        vtUChar = 0x10C,
        vtUShort = 0x10D,
        vtUInt = 0x10E,
        vtULongLong = 0x10F,
        vtFloat = 0x201,
        vtDouble = 0x202,
        vtString = 0x401,
        vtWString = 0x402,
        vtPString = 0x403,
        vtByteArray = 0x801
    };
    // Masking a type code with 0xF00 gives its family: 0x10E (vtUInt) gives 0x100, familyInteger,
    // which also takes in bool and the char kinds. vtEmpty gives 0, which has no name here.
    enum Family {
        familyInteger = 0x100,
        familyFloating = 0x200,
        familyText = 0x400,
        familyBytes = 0x800
    };

    PVariant();
    PVariant(bool v);
    PVariant(char v);
    PVariant(short v);
    PVariant(int v);
    PVariant(long v);
    PVariant(long long v);
    PVariant(unsigned char v);
    PVariant(unsigned short v);
    PVariant(unsigned int v);
    // unsigned long (size_t) is 64-bit here and kept as the unsigned long long kind.
    PVariant(unsigned long v);
    // long and long long are distinct types even at equal width, so each needs its own overload;
    // without one, such an argument would be ambiguous.
    PVariant(unsigned long long v);
    PVariant(float v);
    PVariant(double v);
    // Needed beside the std::string overload: without it a string literal would convert to bool,
    // because a built-in pointer conversion beats a user-defined one.
    PVariant(const char* text);
    PVariant(const std::string& text);
    PVariant(const wchar_t* text);
    PVariant(const std::wstring& text);
    PVariant(const PString& text);
    PVariant(const PByteArray& bytes);
    PVariant(const unsigned char* data, unsigned long size);
    PVariant(const PVariant& other) = default;
    PVariant(PVariant&& other) noexcept = default;
    PVariant& operator=(const PVariant& other) = default;
    PVariant& operator=(PVariant&& other) noexcept = default;
    ~PVariant() = default;

    int type() const;
    bool isValid() const;
    void detach();

    bool operator==(const PVariant& other) const;
    bool operator!=(const PVariant& other) const { return !(*this == other); }

    PString toPString() const;
    std::string toStdString() const;
    std::wstring toStdWString() const;
    PByteArray toByteArray() const;

    bool toBool(bool* ok = nullptr) const;
    char toChar(bool* ok = nullptr) const;
    unsigned char toUChar(bool* ok = nullptr) const;
    unsigned char toByte(bool* ok = nullptr) const;
    short toShort(bool* ok = nullptr) const;
    unsigned short toUShort(bool* ok = nullptr) const;
    unsigned short toWord(bool* ok = nullptr) const;
    int toInt(bool* ok = nullptr) const;
    unsigned int toUInt(bool* ok = nullptr) const;
    unsigned int toDWord(bool* ok = nullptr) const;
    long toLong(bool* ok = nullptr) const;
    unsigned long toULong(bool* ok = nullptr) const;
    long long toLongLong(bool* ok = nullptr) const;
    unsigned long long toULongLong(bool* ok = nullptr) const;
    unsigned long long toQWord(bool* ok = nullptr) const;
    float toFloat(bool* ok = nullptr) const;
    double toDouble(bool* ok = nullptr) const;

    // Raw value word (integers, float bits in the low half, double bits).
    uint64_t valueWord() const;

private:
    int family() const;
    long long wholeInteger(bool* ok, bool floatingOk) const;

    // Null after this value has been moved from; assign a new value before using it again.
    std::shared_ptr<PVariantPrivate> d;
};

#endif
