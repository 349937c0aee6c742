#ifndef PEAN13ADDON2GENERATOR_H
#define PEAN13ADDON2GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PEANGeneratorPrivate;

// EAN-13 with a two-digit add-on (type 14): 13 digits with their check digit, then 2.
class PEAN13Addon2Generator : public PAbstractBarcodeGenerator {
public:
    PEAN13Addon2Generator();
    ~PEAN13Addon2Generator() override;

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
