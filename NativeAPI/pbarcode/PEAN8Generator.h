/*
 * Declares an EAN-8 generator whose state sits behind a pointer to a type left incomplete here, so
 * its destructor must be defined where that type is complete.
 */
#ifndef PEAN8GENERATOR_H
#define PEAN8GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PEANGeneratorPrivate;

// EAN-8 (type 0): seven digits, or eight with a correct check digit.
class PEAN8Generator : public PAbstractBarcodeGenerator {
public:
    PEAN8Generator();
    ~PEAN8Generator() override;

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
