/*
 * Declares the type 7 generator, which keeps its value and cached answers in one private record.
 */
#ifndef PSTANDARD2OF5GENERATOR_H
#define PSTANDARD2OF5GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PStandard2of5GeneratorPrivate;

// Standard (industrial) 2 of 5 (type 7): five bars per digit.
class PStandard2of5Generator : public PAbstractBarcodeGenerator {
public:
    PStandard2of5Generator();
    // Defined in the source file, where the record is a complete type, as unique_ptr needs to
    // delete it.
    ~PStandard2of5Generator() override;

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
