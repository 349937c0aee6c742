#ifndef PCODE128GENERATOR_H
#define PCODE128GENERATOR_H

#include <memory>
#include <string>
#include <vector>

#include "PByteArray.h"

#include "PAbstractBarcodeGenerator.h"
#include "PCodeXGeneratorPrivate.h"

// Code sets, numbered as the switch and start values count them.
enum Code128Set : unsigned int { CODE128_A = 0, CODE128_B = 1, CODE128_C = 2 };

// The code set byte c needs when set m is current.
unsigned int code128CodeTable(unsigned char c, unsigned int m);
// As above, but C for a pair of digits.
unsigned int code128CodeTable(unsigned char c, unsigned char next, unsigned int m);
// The GS1-128 forms: an FNC1 byte keeps the current set.
unsigned int ean128CodeTable(unsigned char c, unsigned int m);
unsigned int ean128CodeTable(unsigned char c, unsigned char next, unsigned int m);

// Symbol values of a whole symbol (start, data, check, stop), chosen in one left-to-right
// pass; with gs1 the byte 0xE8 is FNC1. Empty when a byte has no symbol value.
std::vector<unsigned int> code128SymbolValues(const std::string& data, bool gs1);
// Module pattern of the values; empty when one of them has no pattern.
std::string code128PatternForValues(const std::vector<unsigned int>& values);
// The same pattern straight into a byte array of its length; empty when a value has none.
PByteArray code128PatternBytes(const std::vector<unsigned int>& values);
// Module pattern of a complete Code 128 symbol; empty when a byte cannot be encoded.
std::string code128CodeForData(const std::string& data);

// Code 128 (type 4) for 7-bit ASCII text.
class PCode128Generator : public PAbstractBarcodeGenerator {
public:
    PCode128Generator();
    ~PCode128Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCodeXGeneratorPrivate> d;
};

#endif
