#ifndef PCODABARGENERATOR_H
#define PCODABARGENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PCodabarGeneratorPrivate;

// Codabar (type 13): the value carries its own start and stop letters A-D.
class PCodabarGenerator : public PAbstractBarcodeGenerator {
public:
    PCodabarGenerator();
    ~PCodabarGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PCodabarGeneratorPrivate> d;
};

#endif
