#ifndef PCODE39EXGENERATOR_H
#define PCODE39EXGENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PCodeXGeneratorPrivate;

// Code 39 with the full-ASCII extension (type 9).
class PCode39ExGenerator : public PAbstractBarcodeGenerator {
public:
    PCode39ExGenerator();
    ~PCode39ExGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCodeXGeneratorPrivate> d;
};

// Code 39 characters of an ASCII byte by the full-ASCII table (one or two); null above 127.
const char* code39FullAscii(unsigned char symbol);
// Modules of the one or two Code 39 characters of a byte, a gap between two; empty without a mapping.
std::string code39ExGetCodeForSymbol(unsigned char symbol);

#endif
