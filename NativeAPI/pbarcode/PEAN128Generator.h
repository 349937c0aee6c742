#ifndef PEAN128GENERATOR_H
#define PEAN128GENERATOR_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"
#include "PEANGeneratorPrivate.h"

// GS1-128 (type 2): bracketed GS1 text, or any ASCII value, with FNC1 where GS1 needs it.
class PEAN128Generator : public PAbstractBarcodeGenerator {
public:
    PEAN128Generator();
    ~PEAN128Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PEANGeneratorPrivate> d;
};

#endif
