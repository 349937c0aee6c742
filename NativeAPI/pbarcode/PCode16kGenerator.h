#ifndef PCODE16KGENERATOR_H
#define PCODE16KGENERATOR_H

#include <memory>
#include <string>
#include <vector>

#include "PAbstractBarcodeGenerator.h"

struct PCode16kGeneratorPrivate;

// Code 16K (type 5): 2 to 16 rows of five characters, 80 modules wide.
class PCode16kGenerator : public PAbstractBarcodeGenerator {
public:
    PCode16kGenerator();
    ~PCode16kGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCode16kGeneratorPrivate> d;
};

// Code 128 run length from position for code set 1 (A), 2 (B) or 4 (C); other sets give 0.
unsigned int code16k_getSequenceLength(const unsigned char* text, unsigned int length, unsigned int position,
                                       int set);
// Symbol character values of a value (mode, data, pads, C1, C2); false and empty values when it cannot be encoded.
bool code16K_parseMessage(const std::string& text, std::vector<unsigned int>& values);

#endif
