#ifndef GS1DATABAREXPSTACKBINARYSTRINGMAKER_H
#define GS1DATABAREXPSTACKBINARYSTRINGMAKER_H

#include <array>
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

    std::string m_binaryString;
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
