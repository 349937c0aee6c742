#ifndef PEAN13ADDON5GENERATOR_H
#define PEAN13ADDON5GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PEANGeneratorPrivate;

// EAN-13 with a five-digit add-on (type 15): 13 digits with their check digit, then 5.
class PEAN13Addon5Generator : public PAbstractBarcodeGenerator {
public:
    PEAN13Addon5Generator();
    ~PEAN13Addon5Generator() override;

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
