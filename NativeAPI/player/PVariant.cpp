/*
 * Holds one value of a run-time type in a shared record: numbers as a 64-bit word, text and bytes
 * in members of their own. Constructors choose the type and encode the value; the readers pick a
 * branch by the type's family, its bits under 0xF00, and decode the word by the exact type. Copies
 * can share a record, so detach() has to come before a change to it. Conversions do not throw to
 * report a kind they can't convert; they return a fallback value and clear the optional `ok`.
 */
#include "PVariant.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pconversion.h"

namespace {

// The caller supplies the word already widened to 64 bits: sign-extended for signed types,
// zero-extended for unsigned ones. Equality relies on this, since it compares whole words.
std::shared_ptr<PVariantPrivate> makeRecord(int type, uint64_t word)
{
    auto p = std::make_shared<PVariantPrivate>();
    p->type = type;
    p->value = word;
    return p;
}

std::shared_ptr<PVariantPrivate> makeText(int type, const PString& text)
{
    auto p = std::make_shared<PVariantPrivate>();
    p->type = type;
    p->text = text;
    return p;
}

// The bits go to the low half and the upper half is zero: 1.0f becomes 0x3F800000. memcpy reads
// the representation without breaking the aliasing rules.
uint64_t floatWord(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint64_t doubleWord(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Types whose text form is printed from an unsigned number.
bool isUnsignedKind(int type)
{
    return type == PVariant::vtUChar || type == PVariant::vtUShort || type == PVariant::vtUInt ||
           type == PVariant::vtULongLong || type == PVariant::vtBool;
}

// The value of an integer kind as a whole, sign-extended by its width.
long long integerValue(int type, uint64_t word)
{
    // The type decides how the same word is read: 0xFF is -1 for type 0x102 and 255 for vtUChar.
    // An unsigned long long above the signed maximum comes back negative with its bits intact, so
    // callers have to cast it back.
    switch (type) {
    case PVariant::vtBool:
        return word != 0;
    case 0x102:
    case 0x103:
        return static_cast<int8_t>(word);
    case 0x104:
    case 0x105:
        return static_cast<int16_t>(word);
    case 0x106:
    case 0x107:
    case 0x109:
        return static_cast<int32_t>(word);
    case PVariant::vtUChar:
        return static_cast<uint8_t>(word);
    case PVariant::vtUShort:
        return static_cast<uint16_t>(word);
    case PVariant::vtUInt:
        return static_cast<uint32_t>(word);
    default:  // long, long long, unsigned long long: the whole word
        return static_cast<long long>(word);
    }
}

}  // namespace

// No record until one is needed: every reader takes a missing record for the empty value.
PVariant::PVariant() = default;
PVariant::PVariant(bool v) : d(makeRecord(vtBool, v ? 1 : 0)) {}
// The step through signed char fixes the sign extension, as plain char is unsigned on some
// platforms. Byte 0xFF gives a word of all ones on each of them.
PVariant::PVariant(char v) : d(makeRecord(vtChar, static_cast<uint64_t>(static_cast<long long>(static_cast<signed char>(v))))) {}
PVariant::PVariant(short v) : d(makeRecord(vtShort, static_cast<uint64_t>(static_cast<long long>(v)))) {}
PVariant::PVariant(int v) : d(makeRecord(vtInt, static_cast<uint64_t>(static_cast<long long>(v)))) {}
PVariant::PVariant(long v) : d(makeRecord(vtLong, static_cast<uint64_t>(static_cast<long long>(v)))) {}
PVariant::PVariant(long long v) : d(makeRecord(vtLongLong, static_cast<uint64_t>(v))) {}
PVariant::PVariant(unsigned char v) : d(makeRecord(vtUChar, v)) {}
PVariant::PVariant(unsigned short v) : d(makeRecord(vtUShort, v)) {}
PVariant::PVariant(unsigned int v) : d(makeRecord(vtUInt, v)) {}
// Shares its type with unsigned long long, so equal values of the two compare as words, whatever
// the width of long.
PVariant::PVariant(unsigned long v) : d(makeRecord(vtULongLong, v)) {}
PVariant::PVariant(unsigned long long v) : d(makeRecord(vtULongLong, v)) {}
PVariant::PVariant(float v) : d(makeRecord(vtFloat, floatWord(v))) {}
PVariant::PVariant(double v) : d(makeRecord(vtDouble, doubleWord(v))) {}
// Without this overload a string literal would convert to bool. A null pointer gives an empty
// text, which is still a valid value, unlike a default-constructed PVariant.
PVariant::PVariant(const char* text) : d(makeText(vtString, text ? PString(text) : PString())) {}
PVariant::PVariant(const std::string& text) : d(makeText(vtString, PString(text))) {}
PVariant::PVariant(const wchar_t* text) : d(makeText(vtWString, text ? PString(text) : PString())) {}
PVariant::PVariant(const std::wstring& text) : d(makeText(vtWString, PString(text))) {}
PVariant::PVariant(const PString& text) : d(makeText(vtPString, text)) {}

PVariant::PVariant(const PByteArray& bytes) : d(std::make_shared<PVariantPrivate>())
{
    d->type = vtByteArray;
    d->bytes = bytes;
}

PVariant::PVariant(const unsigned char* data, unsigned long size) : d(std::make_shared<PVariantPrivate>())
{
    d->type = vtByteArray;
    d->bytes = PByteArray(data, size);
}

int PVariant::type() const
{
    // A result other than vtEmpty proves that d is set, so the text and byte branches of the
    // readers use d without testing it.
    return d ? d->type : vtEmpty;
}

bool PVariant::isValid() const
{
    return type() != vtEmpty;
}

int PVariant::family() const
{
    // The low byte numbers the type within its family: 0x10A gives 0x100 and 0x202 gives 0x200.
    return type() & 0xF00;
}

uint64_t PVariant::valueWord() const
{
    return d ? d->value : 0;
}

// Gives this object a record of its own: a new one when there is none, a copy when others share
// it. A write without this step would change the value of those other variants as well. The
// constructors can fill d directly because their record is new.
void PVariant::detach()
{
    if (!d)
        d = std::make_shared<PVariantPrivate>();
    else if (d.use_count() > 1)
        d = std::make_shared<PVariantPrivate>(*d);
}

namespace {
float wordFloat(uint64_t w)
{
    uint32_t bits = static_cast<uint32_t>(w);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double wordDouble(uint64_t w)
{
    double v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}
}  // namespace

bool PVariant::operator==(const PVariant& other) const
{
    const int t = type();
    if (t == other.type()) {
        switch (t & 0xF00) {
        case familyInteger:
            // Enough for integers of one type, since they were all widened in the same way.
            return valueWord() == other.valueWord();
        case familyFloating:
            // Compared as numbers, not as words: 0.0 and -0.0 differ in their bits but are equal.
            // NaN equals nothing, and as inf - inf is NaN, neither does an infinity.
            if (t == vtFloat)
                return wordFloat(valueWord()) - wordFloat(other.valueWord()) == 0.0f;
            return wordDouble(valueWord()) - wordDouble(other.valueWord()) == 0.0;
        case familyText:
            return d->text == other.d->text;
        default:
            // Empty values and byte arrays are never equal, as callers have always seen it.
            return false;
        }
    }
    // Values of different types are equal when their texts are. A bool true equals the text "true"
    // but not the text "1", and a vtChar 'A' differs from the int 65.
    return toPString() == other.toPString();
}

std::wstring PVariant::toStdWString() const
{
    const int t = type();
    switch (t & 0xF00) {
    case familyInteger:
        // Bool and char belong to the integer family but read as a word and as a character, so
        // they must be handled before the numeric output.
        if (t == vtBool)
            return valueWord() ? L"true" : L"false";
        // The cast to unsigned char undoes the sign extension: byte 0xE9 becomes character 0xE9
        // instead of a huge or negative code.
        if (t == vtChar)
            return std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(valueWord())));
        // Without the unsigned cast the largest unsigned long long would print as -1 instead of
        // 18446744073709551615.
        if (isUnsignedKind(t) || t == vtULongLong)
            return player::t2s<wchar_t>(static_cast<unsigned long long>(integerValue(t, valueWord())));
        return player::t2s<wchar_t>(integerValue(t, valueWord()));
    case familyFloating:
        if (t == vtFloat)
            return player::t2s<wchar_t>(wordFloat(valueWord()));
        return player::t2s<wchar_t>(wordDouble(valueWord()));
    case familyText:
        return d->text.toStdWString();
    case familyBytes:
        // Bytes are read as narrow text here, whereas toPString() takes them as 16-bit units. The
        // same array can give two different texts.
        return player::str2wstr(std::string(reinterpret_cast<const char*>(d->bytes.constData()), d->bytes.size()));
    default:
        return std::wstring();
    }
}

std::string PVariant::toStdString() const
{
    const int t = type();
    switch (t & 0xF00) {
    case familyText:
        return d->text.toStdString();
    // Returned byte for byte, zeros included, without a detour through the wide form.
    case familyBytes:
        return d->bytes.size() ? std::string(reinterpret_cast<const char*>(d->bytes.constData()), d->bytes.size())
                               : std::string();
    case familyInteger:
        if (t == vtChar)
            return std::string(1, static_cast<char>(valueWord()));
        return player::wstr2str(toStdWString());
    default:
        return player::wstr2str(toStdWString());
    }
}

PString PVariant::toPString() const
{
    const int t = type();
    switch (t & 0xF00) {
    case familyText:
        return d->text;
    case familyBytes: {
        player::vornstring units;
        const unsigned char* p = d->bytes.constData();
        // Two bytes make a unit, low byte first: 0x41 0x04 gives 0x0441. An odd last byte is
        // dropped, so five bytes give two units. Writing the test as i + 1 < size also avoids the
        // wrap-around that size - 1 would have for an empty array.
        for (unsigned long i = 0; i + 1 < d->bytes.size(); i += 2)
            units.push_back(static_cast<unsigned short>(p[i] | (p[i + 1] << 8)));
        return PString(units);
    }
    default:
        if (t == vtChar) {
            // The single character as its unit, like every other text of the kind.
            return PString(static_cast<unsigned long>(1), static_cast<unsigned short>(static_cast<unsigned char>(valueWord())));
        }
        return PString(toStdWString());
    }
}

PByteArray PVariant::toByteArray() const
{
    const int t = type();
    uint64_t w = valueWord();
    unsigned char bytes[8];
    // Shifting puts the low byte first on any host: 0x01020304 starts with 04 03 02 01. The cases
    // below then keep as many bytes as the type is wide; for floating types these are the bytes of
    // the IEEE pattern.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(w >> (8 * i));
    switch (t) {
    case 0x101:
    case 0x102:
    case 0x103:
    case 0x10C:
        return PByteArray(bytes, 1);
    case 0x104:
    case 0x105:
    case 0x10D:
        return PByteArray(bytes, 2);
    case 0x106:
    case 0x107:
    case 0x108:
    case 0x109:
    case 0x10E:
    case 0x201:
        return PByteArray(bytes, 4);
    case 0x10A:
    case 0x10B:
    case 0x10F:
    case 0x202:
        return PByteArray(bytes, 8);
    case vtString: {
        // Narrow bytes without a terminating zero.
        std::string s = d->text.toStdString();
        return PByteArray(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    case vtWString:
    case vtPString: {
        std::string s;
        // Each 16-bit unit fills four bytes, low byte first, the upper two zero: 0x0441 becomes 41
        // 04 00 00. Units are not combined, so a surrogate pair takes eight bytes.
        for (unsigned short u : d->text)
            for (int i = 0; i < 4; ++i)
                s.push_back(static_cast<char>(i < 2 ? (u >> (8 * i)) & 0xFF : 0));
        return PByteArray(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    case vtByteArray:
        return d->bytes;
    default:
        return PByteArray();
    }
}

// Integer-family value (whole), floating value, or leading number of a text.
long long PVariant::wholeInteger(bool* ok, bool floatingOk) const
{
    // Shared by the integer readers from short upwards. It returns the full 64-bit value, and the
    // caller cuts it to its own width without a range check. `floatingOk` affects only the flag:
    // for 2.7 the result is 2 either way, but toInt reports success and toLong does not.
    const int t = type();
    switch (t & 0xF00) {
    case familyInteger:
        if (ok)
            *ok = true;
        return integerValue(t, valueWord());
    case familyFloating: {
        if (ok)
            *ok = floatingOk;
        double v = t == vtFloat ? wordFloat(valueWord()) : wordDouble(valueWord());
        // Converting NaN or a number outside the range is undefined in C++, so these cases are
        // settled before the cast. The limits are plus and minus 2^63, which a double holds
        // exactly.
        if (std::isnan(v))
            return 0;
        if (v >= 9.2233720368547758e18)
            return std::numeric_limits<long long>::max();
        if (v <= -9.2233720368547758e18)
            return std::numeric_limits<long long>::min();
        return static_cast<long long>(v);
    }
    case familyText:
        if (ok)
            *ok = true;
        // Takes the leading number: "12abc" gives 12 and "abc" gives 0, both with ok set. For
        // text, ok says only that the kind can be read, not that a number was found.
        return std::atoi(d->text.toStdString().c_str());
    default:
        if (ok)
            *ok = false;
        return 0;
    }
}

bool PVariant::toBool(bool* ok) const
{
    const int t = type();
    switch (t & 0xF00) {
    case familyInteger:
        if (ok)
            *ok = true;
        // Integers are true when not zero, while floating values and texts must be above zero: an
        // int -1 is true, but -1.0 and the text "-1" are false.
        return valueWord() != 0;
    case familyFloating:
        if (ok)
            *ok = true;
        return (t == vtFloat ? wordFloat(valueWord()) : wordDouble(valueWord())) > 0;
    case familyText: {
        if (ok)
            *ok = true;
        // Lower-cased first, so "TRUE" counts. Any text other than the two words goes by its
        // leading number: "2x" is true, "yes" is false.
        std::string s = player::tolower(d->text.toStdString());
        if (s == "true")
            return true;
        if (s == "false")
            return false;
        return std::atoi(s.c_str()) > 0;
    }
    default:
        if (ok)
            *ok = false;
        return false;
    }
}

char PVariant::toChar(bool* ok) const
{
    if (family() == familyInteger) {
        if (ok)
            *ok = true;
        // Keeps the low byte and reports success even when more was there: 300 gives 44. Texts and
        // floating values are refused, so the text "7" gives 0 with ok false.
        return static_cast<char>(valueWord() & 0xFF);
    }
    if (ok)
        *ok = false;
    return 0;
}

unsigned char PVariant::toUChar(bool* ok) const
{
    return static_cast<unsigned char>(toChar(ok));
}

unsigned char PVariant::toByte(bool* ok) const
{
    return toUChar(ok);
}

short PVariant::toShort(bool* ok) const
{
    // Keeps the low 16 bits: 70000 becomes 4464 with ok true. The unsigned steps make the cut
    // explicit before the sign is applied.
    return static_cast<short>(static_cast<uint16_t>(static_cast<unsigned long long>(wholeInteger(ok, false))));
}

unsigned short PVariant::toUShort(bool* ok) const
{
    // The detour through short loses nothing, because both casts keep the 16 bits: 40000 becomes
    // -25536 and then 40000 again.
    return static_cast<unsigned short>(toShort(ok));
}

unsigned short PVariant::toWord(bool* ok) const
{
    return toUShort(ok);
}

int PVariant::toInt(bool* ok) const
{
    // Keeps the low 32 bits, so 4294967301 gives 5 with ok true. Floating values are accepted here
    // and in toUInt, with the fraction cut off towards zero.
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(wholeInteger(ok, true))));
}

unsigned int PVariant::toUInt(bool* ok) const
{
    // A negative number wraps: -1 gives 4294967295.
    return static_cast<unsigned int>(static_cast<unsigned long long>(wholeInteger(ok, true)));
}

unsigned int PVariant::toDWord(bool* ok) const
{
    return toUInt(ok);
}

long PVariant::toLong(bool* ok) const
{
    // long has 32 bits on Windows and 64 on most other 64-bit platforms, so the same large value
    // may be cut on one and whole on the other.
    return static_cast<long>(wholeInteger(ok, false));
}

unsigned long PVariant::toULong(bool* ok) const
{
    return static_cast<unsigned long>(wholeInteger(ok, false));
}

long long PVariant::toLongLong(bool* ok) const
{
    return wholeInteger(ok, false);
}

unsigned long long PVariant::toULongLong(bool* ok) const
{
    // The cast restores an unsigned value above the signed maximum, which wholeInteger() hands
    // over as a negative number. A floating value stops at 9223372036854775807, with ok false.
    return static_cast<unsigned long long>(wholeInteger(ok, false));
}

unsigned long long PVariant::toQWord(bool* ok) const
{
    return toULongLong(ok);
}

double PVariant::toDouble(bool* ok) const
{
    const int t = type();
    switch (t & 0xF00) {
    case familyInteger:
        if (ok)
            *ok = true;
        // Needs its own branch: through integerValue() the largest unsigned long long would become
        // -1.0 instead of about 1.8e19. Integers beyond 2^53 may be rounded.
        if (t == vtULongLong)
            return static_cast<double>(valueWord());
        return static_cast<double>(integerValue(t, valueWord()));
    case familyFloating:
        if (ok)
            *ok = true;
        return t == vtFloat ? wordFloat(valueWord()) : wordDouble(valueWord());
    case familyText:
        if (ok)
            *ok = true;
        // Reads the leading number, so "3.5kg" gives 3.5, and a text without one gives 0 with ok
        // still true. The decimal separator follows the C locale in force.
        return std::atof(d->text.toStdString().c_str());
    default:
        if (ok)
            *ok = false;
        return 0;
    }
}

float PVariant::toFloat(bool* ok) const
{
    // A stored float survives the trip through double unchanged; a stored double is rounded to
    // float precision.
    return static_cast<float>(toDouble(ok));
}
