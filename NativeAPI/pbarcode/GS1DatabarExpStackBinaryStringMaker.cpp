/*
 * Turns a GS1 element string into text of '0' and '1' through a chain of steps that share member
 * state. BuildBinaryString resets that state, writes a header with two placeholder bits,
 * compresses a leading GTIN and hands the rest to UniversalCompressionField. There the characters
 * are first classified, then runs of them are given a mode, and only then are bits written,
 * because the best mode depends on what follows. Padding comes after the data, and the
 * placeholders are filled last since they depend on the final length. The emitting steps append to
 * m_binaryString and track m_currentMode, so their order matters.
 */
#include "GS1DatabarExpStackBinaryStringMaker.h"

namespace {

// Applicable schemes.
constexpr int kNumericCapable = 7;
constexpr int kAlphaNumericCapable = 6;
constexpr int kIsoOnly = 4;
// Marks digits behind a separator that stays in alphanumeric or ISO data. Being different from
// kNumericCapable, it keeps the look-ahead rules from pulling those digits into the preceding
// mode.
constexpr int kNumericAfterSeparator = 16;
// Assigned schemes and modes.
constexpr int kNumeric = 1;
constexpr int kAlphaNumeric = 2;
constexpr int kIso = 4;
// A single numeric character left at the very end. Its encodation is chosen only once the bits
// left in the symbol are known.
constexpr int kFinalDigit = 8;
constexpr int kUnassigned = 32;

constexpr unsigned char kSeparator = 29;
constexpr unsigned char kFnc1 = 232;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

GS1DatabarExpStackBinaryStringMaker::GS1DatabarExpStackBinaryStringMaker()
    : m_currentMode(kNumeric), m_isoMap(&FillISOEncodingMap()), m_alphaNumericMap(&FillAlphaNumericEncodingMap())
{
}

namespace {

struct FixedEncodation {
    unsigned char byte;
    const char* bits;
};

const FixedEncodation kAlphaNumericEncodations[] = {
    {kSeparator, "01111"}, {'*', "111010"}, {',', "111011"}, {'-', "111100"}, {'.', "111101"}, {'/', "111110"},
};

// Digits and letters are missing here because their codes are computed. Every other character that
// CheckIllegalChars accepts must have an entry, or it would add no bits at all.
const FixedEncodation kIsoEncodations[] = {
    {kSeparator, "01111"}, {kFnc1, "01111"},   {'!', "11101000"}, {'"', "11101001"}, {'%', "11101010"},
    {'&', "11101011"},     {'\'', "11101100"}, {'(', "11101101"}, {')', "11101110"}, {'*', "11101111"},
    {'+', "11110000"},     {',', "11110001"},  {'-', "11110010"}, {'.', "11110011"}, {'/', "11110100"},
    {':', "11110101"},     {';', "11110110"},  {'<', "11110111"}, {'=', "11111000"}, {'>', "11111001"},
    {'?', "11111010"},     {'_', "11111011"},  {' ', "11111100"},
};

template <size_t N>
std::array<std::string, 256> mapOf(const FixedEncodation (&encodations)[N])
{
    std::array<std::string, 256> map;
    for (const FixedEncodation& e : encodations)
        map[e.byte] = e.bits;
    return map;
}

} // namespace

const GS1DatabarExpStackBinaryStringMaker::EncodingMap& GS1DatabarExpStackBinaryStringMaker::FillAlphaNumericEncodingMap()
{
    static const EncodingMap map = mapOf(kAlphaNumericEncodations);
    return map;
}

const GS1DatabarExpStackBinaryStringMaker::EncodingMap& GS1DatabarExpStackBinaryStringMaker::FillISOEncodingMap()
{
    static const EncodingMap map = mapOf(kIsoEncodations);
    return map;
}

void GS1DatabarExpStackBinaryStringMaker::AddDecimalValueToBinaryString(int value, int bits)
{
    m_binaryString.appendValue(value, bits);
}

void GS1DatabarExpStackBinaryStringMaker::EncodeSymbolsPairInNumericMode(int d1, int d2)
{
    // A separator counts as 10. The pair "12" gives 11 + 2 + 8 = 21, written 0010101. Digit pairs
    // run from 8 to 116, so their first four bits are never 0000, the switch to alphanumeric.
    AddDecimalValueToBinaryString(11 * d1 + d2 + 8, 7);
}

int GS1DatabarExpStackBinaryStringMaker::DetermineEncodingMethod() const
{
    // Method 1 needs the two characters of the AI and 14 GTIN digits, 16 in all. A shorter string
    // starting with "01" goes through the general field instead.
    return m_elementString.size() > 15 && m_elementString.compare(0, 2, "01") == 0 ? 1 : 2;
}

bool GS1DatabarExpStackBinaryStringMaker::CheckCompressedFieldDataIsNumeric(size_t n) const
{
    // The compressed GTIN is arithmetic on digits; a separator there would be encoded as garbage.
    for (size_t i = 0; i < n; ++i)
        if (!isDigit(static_cast<unsigned char>(m_elementString[i])))
            return false;
    return true;
}

bool GS1DatabarExpStackBinaryStringMaker::CheckNumericSchemeApplicable(size_t position) const
{
    const unsigned char c = static_cast<unsigned char>(m_generalField[position]);
    return isDigit(c) || c == kSeparator;
}

bool GS1DatabarExpStackBinaryStringMaker::CheckAlphaNumericSchemeApplicable(size_t position) const
{
    const unsigned char c = static_cast<unsigned char>(m_generalField[position]);
    return c == '*' || c == ',' || c == '-' || c == '.' || c == '/' || (c >= 'A' && c <= 'Z');
}

// Returns true for a character that can be encoded, the reverse of what the name suggests. FNC1 is
// accepted only as the first character of the general field.
bool GS1DatabarExpStackBinaryStringMaker::CheckIllegalChars(size_t position) const
{
    const unsigned char c = static_cast<unsigned char>(m_generalField[position]);
    if (c == kSeparator || (c == kFnc1 && position == 0))
        return true;
    if (c < 32 || c > 122)
        return false;
    return c != '#' && c != '$' && c != '@' && c != '[' && c != '\\' && c != ']' && c != '^' && c != '`';
}

// Writes 44 bits: the first GTIN digit in 4, then four groups of three digits in 10 each. For
// 04006381333931 these are 0, 400, 638, 133 and 393. The check digit at index 15 is left out, as a
// reader computes it from the others. The digits must have been checked before.
void GS1DatabarExpStackBinaryStringMaker::EncodeDataCompressedFieldMethod_1()
{
    AddDecimalValueToBinaryString(m_elementString[2] - '0', 4);
    for (size_t group = 0; group < 4; ++group) {
        const size_t at = 3 + 3 * group;
        const int value = 100 * (m_elementString[at] - '0') + 10 * (m_elementString[at + 1] - '0') +
                          (m_elementString[at + 2] - '0');
        AddDecimalValueToBinaryString(value, 10);
    }
}

bool GS1DatabarExpStackBinaryStringMaker::DetermineEncodingScheme()
{
    m_applicableSchemes.clear();
    for (size_t i = 0; i < m_generalField.size(); ++i) {
        if (!CheckIllegalChars(i))
            return false;
        // The order of the tests picks the most compact class: digits and separators first, then
        // capitals and five punctuation marks, and ISO for what remains.
        if (CheckNumericSchemeApplicable(i))
            m_applicableSchemes.push_back(kNumericCapable);
        else if (CheckAlphaNumericSchemeApplicable(i))
            m_applicableSchemes.push_back(kAlphaNumericCapable);
        else
            m_applicableSchemes.push_back(kIsoOnly);
    }
    return true;
}

// Plans the mode of each character from m_applicableSchemes: runs become units, units get a mode
// by looking one unit ahead, and the result is spread back to one entry per character in
// m_assignedSchemes.
void GS1DatabarExpStackBinaryStringMaker::ApplyEncodingSchemeChangeRules()
{
    std::vector<int>& app = m_applicableSchemes;
    const size_t n = app.size();
    // A separator met in alphanumeric or ISO/IEC 646 data stays there; the digits behind it are
    // numeric again.
    for (int scheme : {kAlphaNumericCapable, kIsoOnly}) {
        for (size_t i = 1; i < n; ++i) {
            if (app[i - 1] == scheme && static_cast<unsigned char>(m_generalField[i]) == kSeparator) {
                app[i] = scheme;
                for (size_t j = i + 1; j < n && app[j] == kNumericCapable; ++j)
                    app[j] = kNumericAfterSeparator;
            }
        }
    }

    m_encodingUnits.clear();
    for (size_t i = 0; i < n; ++i) {
        if (!m_encodingUnits.empty() && m_encodingUnits.back().applicableScheme == app[i])
            ++m_encodingUnits.back().count;
        else
            m_encodingUnits.push_back({1, app[i], kUnassigned});
    }

    std::vector<EncodingUnit>& units = m_encodingUnits;
    for (size_t u = 0; u < units.size(); ++u) {
        // Already settled by the unit before it, through the look-ahead below.
        if (units[u].assignedScheme != kUnassigned)
            continue;
        EncodingUnit* next = u + 1 < units.size() ? &units[u + 1] : nullptr;
        const bool nextIsLast = u + 2 == units.size();
        switch (units[u].applicableScheme) {
        case kAlphaNumericCapable:
            // Switching to numeric must pay for its switch bits. In "AB1234" the four closing
            // digits become numeric, while in "AB1234C" they stay alphanumeric, as six are needed
            // when more data follows.
            units[u].assignedScheme = kAlphaNumeric;
            if (next && next->applicableScheme == kNumericCapable)
                next->assignedScheme = (next->count > 5 || (nextIsLast && next->count > 3)) ? kNumeric : kAlphaNumeric;
            break;
        case kIsoOnly:
            // Short runs are absorbed into ISO: fewer than four digits or fewer than five
            // alphanumeric characters. In "a12B" the digits become ISO, and B is then judged
            // afresh as alphanumeric.
            units[u].assignedScheme = kIso;
            if (next && next->applicableScheme == kNumericCapable)
                next->assignedScheme = next->count < 4 ? kIso : kNumeric;
            else if (next && next->applicableScheme == kAlphaNumericCapable)
                next->assignedScheme = next->count < 5 ? kIso : kAlphaNumeric;
            break;
        default:
            // Reached by leading digits, by digits behind a separator, and by digits whose
            // predecessor was itself settled by look-ahead.
            units[u].assignedScheme = kNumeric;
            break;
        }
    }

    // Neighbours of one scheme become one unit, merged in place: a unit is written at or
    // before the place it is read from.
    size_t merged = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        if (merged != 0 && units[merged - 1].assignedScheme == units[u].assignedScheme)
            units[merged - 1].count += units[u].count;
        else
            units[merged++] = units[u];
    }
    units.resize(merged);
    for (size_t u = 0; u + 1 < units.size(); ++u) {
        // Numeric data is written in pairs, so an odd unit hands its last character to the next
        // one: "123AB" becomes "12" and "3AB". After the merge the next unit is not numeric, and
        // both other modes can hold a digit or a separator. A count may drop to 0, which adds no
        // entries below.
        if (units[u].assignedScheme == kNumeric && units[u].count % 2 == 1) {
            --units[u].count;
            ++units[u + 1].count;
        }
    }
    if (!units.empty() && units.back().assignedScheme == kNumeric && units.back().count % 2 == 1) {
        --units.back().count;
        units.push_back({1, kNumericCapable, kFinalDigit});
    }

    // The changes above only move characters between units, so the counts still add up to the
    // length of the general field and it can be indexed in step with this list.
    m_assignedSchemes.clear();
    for (const EncodingUnit& unit : units)
        m_assignedSchemes.insert(m_assignedSchemes.end(), static_cast<size_t>(unit.count), unit.assignedScheme);
}

// Consumes two characters; the caller makes sure that the second one exists.
void GS1DatabarExpStackBinaryStringMaker::ProcessNumericSymbol(size_t position)
{
    auto digitValue = [this](size_t at) {
        const unsigned char c = static_cast<unsigned char>(m_generalField[at]);
        return c == kSeparator ? 10 : c - '0';
    };
    EncodeSymbolsPairInNumericMode(digitValue(position), digitValue(position + 1));
}

void GS1DatabarExpStackBinaryStringMaker::ProcessAlphaNumericSymbol(size_t position)
{
    const unsigned char c = static_cast<unsigned char>(m_generalField[position]);
    // The switch for position 0 has already been written by UniversalCompressionField.
    if (position != 0) {
        if (m_currentMode == kNumeric)
            m_binaryString += "0000";
        else if (m_currentMode == kIso)
            m_binaryString += "00100";
    }
    // Digits take 00101 to 01110, just below the separator's 01111. Letters below take 32 to 57,
    // just under the code 58 of '*'.
    if (isDigit(c))
        AddDecimalValueToBinaryString(c - '0' + 5, 5);
    else if (c >= 'A' && c <= 'Z')
        AddDecimalValueToBinaryString(c - 33, 6);
    else
        m_binaryString += (*m_alphaNumericMap)[c];
    // A separator puts the reader back into numeric mode, so another alphanumeric character has to
    // be preceded by "0000" again.
    m_currentMode = c == kSeparator ? kNumeric : kAlphaNumeric;
}

void GS1DatabarExpStackBinaryStringMaker::ProcessISO_IEC_646Symbol(size_t position)
{
    const unsigned char c = static_cast<unsigned char>(m_generalField[position]);
    if (position != 0) {
        // Two switches in a row: "0000" from numeric to alphanumeric, then "00100" on to ISO.
        if (m_currentMode == kNumeric)
            m_binaryString += "000000100";
        else if (m_currentMode == kAlphaNumeric)
            m_binaryString += "00100";
    }
    if (isDigit(c))
        AddDecimalValueToBinaryString(c - '0' + 5, 5);
    else if (c >= 'A' && c <= 'Z')
        AddDecimalValueToBinaryString(c - 1, 7);
    else if (c >= 'a' && c <= 'z')
        AddDecimalValueToBinaryString(c - 7, 7);
    else
        m_binaryString += (*m_isoMap)[c];
    m_currentMode = (c == kSeparator || (c == kFnc1 && position == 0)) ? kNumeric : kIso;
}

size_t GS1DatabarExpStackBinaryStringMaker::RemainingBits() const
{
    const size_t length = m_binaryString.size();
    // A symbol has at least three data characters of 12 bits, hence the minimum of 36. Beyond that
    // the length is rounded up: 50 bits need 10 more, 48 need none.
    if (length <= 35)
        return 36 - length;
    return (12 - length % 12) % 12;
}

void GS1DatabarExpStackBinaryStringMaker::UniversalCompressionFieldPadding(size_t bits)
{
    // "0000" after numeric data, then "00100" repeated; cut at `bits`.
    const size_t prefix = !m_generalField.empty() && m_currentMode == kNumeric ? 4 : 0;
    Bits& b = m_binaryString;
    if (bits > Bits::kRoom - b.length) {
        b.overflow = true;
        return;
    }
    char* out = b.data + b.length;
    std::memset(out, '0', bits);
    // Sets the middle bit of each "00100". With the prefix and 10 bits to fill, index 6 is set and
    // the pad reads 0000001000.
    for (size_t i = prefix + 2; i < bits; i += 5)
        out[i] = '1';
    b.length += bits;
}

// Encodes m_generalField and pads the whole string. An empty field, as after a lone GTIN, skips
// straight to the padding.
bool GS1DatabarExpStackBinaryStringMaker::UniversalCompressionField()
{
    m_currentMode = kNumeric;
    size_t finalDigit = std::string::npos;
    if (!m_generalField.empty()) {
        if (!DetermineEncodingScheme())
            return false;
        ApplyEncodingSchemeChangeRules();

        if (m_assignedSchemes[0] == kAlphaNumeric) {
            m_binaryString += "0000";
            m_currentMode = kAlphaNumeric;
        } else if (m_assignedSchemes[0] == kIso) {
            m_binaryString += "000000100";
            m_currentMode = kIso;
        }

        for (size_t i = 0; i < m_generalField.size();) {
            const int scheme = m_assignedSchemes[i];
            if (scheme == kNumeric) {
                if (i + 1 >= m_generalField.size())
                    return false;
                // "000" leads back to numeric from either other mode. After a separator the mode
                // is numeric already and no switch is written.
                if (m_currentMode != kNumeric)
                    m_binaryString += "000";
                ProcessNumericSymbol(i);
                m_currentMode = kNumeric;
                i += 2;
            } else if (scheme == kAlphaNumeric) {
                ProcessAlphaNumericSymbol(i);
                i += 1;
            } else if (scheme == kIso) {
                ProcessISO_IEC_646Symbol(i);
                i += 1;
            } else if (scheme == kFinalDigit) {
                finalDigit = i;
                break;
            } else {
                return false;
            }
        }
    }

    size_t remaining = RemainingBits();
    if (finalDigit != std::string::npos) {
        const unsigned char c = static_cast<unsigned char>(m_generalField[finalDigit]);
        // A trailing separator has no single-digit form.
        if (!isDigit(c))
            return false;
        const int digit = c - '0';
        if (m_currentMode == kNumeric) {
            // With 4 to 6 bits left the digit fits in 4 bits as digit + 1: 7 becomes 1000.
            // Otherwise it is paired with a separator value of 10, giving 11 * 7 + 18 = 95 in 7
            // bits.
            if (remaining >= 4 && remaining <= 6)
                AddDecimalValueToBinaryString(digit + 1, 4);
            else
                AddDecimalValueToBinaryString(11 * digit + 18, 7);
        } else {
            // In "aB1" the B is absorbed into ISO and the 1 is left as final digit, so it is
            // written in the current mode without a switch, as 00110.
            AddDecimalValueToBinaryString(digit + 5, 5);
        }
        remaining = RemainingBits();
    }

    // 252 is 21 characters of 12 bits, so a string that passes here pads to at most 252 and the
    // padding cannot overflow.
    if (m_binaryString.overflow || m_binaryString.size() > 252)
        return false;
    UniversalCompressionFieldPadding(remaining);
    return true;
}

// Needs the padded string, whose length is a multiple of 12. The first bit tells whether the
// character count, including the check character, is odd; the second whether it exceeds 14. A lone
// GTIN has 48 bits, so 4 + 1 characters and the bits "10".
void GS1DatabarExpStackBinaryStringMaker::FillVariableLengthField(size_t firstPlaceholder)
{
    const size_t characters = m_binaryString.size() / 12;
    m_binaryString.data[firstPlaceholder] = (characters + 1) % 2 == 1 ? '1' : '0';
    m_binaryString.data[firstPlaceholder + 1] = characters > 13 ? '1' : '0';
}

bool GS1DatabarExpStackBinaryStringMaker::BuildBinaryString(const std::string& elementString, std::string& binaryString)
{
    // Everything a step reads starts as in a new maker, so one maker serves symbol after symbol.
    m_currentMode = kNumeric;
    m_generalField.clear();
    m_elementString = elementString;
    m_binaryString.clear();
    m_binaryString += "0";
    m_applicableSchemes.clear();
    m_assignedSchemes.clear();
    m_encodingUnits.clear();
    m_applicableSchemes.reserve(elementString.size() + 1);
    m_assignedSchemes.reserve(elementString.size() + 1);
    m_encodingUnits.reserve(elementString.size() + 1);

    size_t placeholder = 0;
    if (DetermineEncodingMethod() == 1) {
        m_binaryString += "100";
        // Index of the first of the two placeholder bits, behind the linkage flag and the method
        // bits: "0", "1" here and "0", "00" in the other branch.
        placeholder = 2;
        if (!CheckCompressedFieldDataIsNumeric(16))
            return false;
        EncodeDataCompressedFieldMethod_1();
        m_generalField.assign(m_elementString, 16, std::string::npos);
    } else {
        m_binaryString += "0000";
        placeholder = 3;
        m_generalField = m_elementString;
    }
    if (!UniversalCompressionField())
        return false;
    FillVariableLengthField(placeholder);
    // The output is assigned only on success; on failure the caller's string keeps its content.
    binaryString.assign(m_binaryString.data, m_binaryString.size());
    return true;
}
