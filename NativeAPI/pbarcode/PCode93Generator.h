#ifndef PCODE93GENERATOR_H
#define PCODE93GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PCodeXGeneratorPrivate;

// Code 93 (type 10) with its full-ASCII shifts and the check characters C and K.
class PCode93Generator : public PAbstractBarcodeGenerator {
public:
    PCode93Generator();
    ~PCode93Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCodeXGeneratorPrivate> d;
};

// Code 93 values of one byte into values[0..1]; answers their count, 0 for a byte without encoding.
int code93TranslateSymbol(unsigned char symbol, unsigned int values[2]);

#endif
