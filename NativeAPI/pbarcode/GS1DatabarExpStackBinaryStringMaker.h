#ifndef GS1DATABAREXPSTACKBINARYSTRINGMAKER_H
#define GS1DATABAREXPSTACKBINARYSTRINGMAKER_H

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Raw GS1 element string (group separator 0x1D after variable fields) to the binary string of a
// DataBar Expanded symbol: linkage flag, method "1" (AI 01 first) or "00", variable-length field,
// compressed GTIN and the general-purpose field, padded to a multiple of 12 bits.
class GS1DatabarExpStackBinaryStringMaker {
public:
    GS1DatabarExpStackBinaryStringMaker();

    // False when the data cannot be encoded (illegal characters, more than 252 bits).
    bool BuildBinaryString(const std::string& elementString, std::string& binaryString);

private:
    struct EncodingUnit {
        int count;
        int applicableScheme;
        int assignedScheme;
    };

    // Fixed encodations by byte, an empty text where there is none; built once, shared.
    using EncodingMap = std::array<std::string, 256>;
    static const EncodingMap& FillISOEncodingMap();
    static const EncodingMap& FillAlphaNumericEncodingMap();
    void AddDecimalValueToBinaryString(int value, int bits);
    void EncodeSymbolsPairInNumericMode(int d1, int d2);
    int DetermineEncodingMethod() const;
    bool CheckCompressedFieldDataIsNumeric(size_t n) const;
    bool CheckNumericSchemeApplicable(size_t position) const;
    bool CheckAlphaNumericSchemeApplicable(size_t position) const;
    bool CheckIllegalChars(size_t position) const;
    void EncodeDataCompressedFieldMethod_1();
    bool UniversalCompressionField();
    bool DetermineEncodingScheme();
    void ApplyEncodingSchemeChangeRules();
    void ProcessNumericSymbol(size_t position);
    void ProcessAlphaNumericSymbol(size_t position);
    void ProcessISO_IEC_646Symbol(size_t position);
    void UniversalCompressionFieldPadding(size_t bits);
    void FillVariableLengthField(size_t firstPlaceholder);
    size_t RemainingBits() const;

    // The binary string while it is built, in room for the most a symbol holds and its pad:
    // bits that would not fit mark it as too long, which it is then.
    struct Bits {
        static constexpr size_t kRoom = 264;
        char data[kRoom];
        size_t length = 0;
        bool overflow = false;

        size_t size() const { return length; }
        void clear()
        {
            length = 0;
            overflow = false;
        }
        void append(const char* bits, size_t count)
        {
            if (count > kRoom - length) {
                overflow = true;
                return;
            }
            std::memcpy(data + length, bits, count);
            length += count;
        }
        template <size_t N>
        Bits& operator+=(const char (&literal)[N])
        {
            append(literal, N - 1);
            return *this;
        }
        Bits& operator+=(const std::string& bits)
        {
            append(bits.data(), bits.size());
            return *this;
        }
        // `count` bits of `value`, the most significant first.
        void appendValue(int value, int count)
        {
            if (static_cast<size_t>(count) > kRoom - length) {
                overflow = true;
                return;
            }
            for (int i = 0; i < count; ++i)
                data[length + static_cast<size_t>(i)] = static_cast<char>('0' + ((value >> (count - 1 - i)) & 1));
            length += static_cast<size_t>(count);
        }
    };

    Bits m_binaryString;
    std::string m_elementString;
    std::string m_generalField;
    std::vector<int> m_applicableSchemes;
    std::vector<int> m_assignedSchemes;
    std::vector<EncodingUnit> m_encodingUnits;
    int m_currentMode;
    const EncodingMap* m_isoMap;
    const EncodingMap* m_alphaNumericMap;
};

#endif
