#ifndef PCODE39GENERATOR_H
#define PCODE39GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PCodeXGeneratorPrivate;

// Code 39 (type 3), no check character.
class PCode39Generator : public PAbstractBarcodeGenerator {
public:
    PCode39Generator();
    ~PCode39Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCodeXGeneratorPrivate> d;
};

// Pattern of one Code 39 character, or g_dull_string when it has none.
const std::string& code39GetCodeForSymbol(char symbol);

#endif
