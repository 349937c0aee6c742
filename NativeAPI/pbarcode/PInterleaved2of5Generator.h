#ifndef PINTERLEAVED2OF5GENERATOR_H
#define PINTERLEAVED2OF5GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PStandard2of5GeneratorPrivate;

// Interleaved 2 of 5 (type 8): digit pairs, the first in the bars, the second in the spaces.
class PInterleaved2of5Generator : public PAbstractBarcodeGenerator {
public:
    PInterleaved2of5Generator();
    ~PInterleaved2of5Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PStandard2of5GeneratorPrivate> d;
};

// Start, digit pairs (bars of the first, spaces of the second) and stop of an even count of digits.
std::string interleaved2of5Modules(const std::string& digits);

#endif
