/*
 * Declares a generator whose queries work on one privately owned record, replaced when the code
 * value changes.
 */
#ifndef PITF14GENERATOR_H
#define PITF14GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PStandard2of5GeneratorPrivate;

// ITF-14 (type 11): interleaved 2 of 5 of a GTIN-14.
class PITF14Generator : public PAbstractBarcodeGenerator {
public:
    PITF14Generator();
    // Defined in the .cpp, where the record is a complete type, because unique_ptr must delete it.
    ~PITF14Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PStandard2of5GeneratorPrivate> d;
};

#endif
