#ifndef PEAN13GENERATOR_H
#define PEAN13GENERATOR_H

#include <memory>
#include <string>

#include "PAbstractBarcodeGenerator.h"

struct PEANGeneratorPrivate;

// EAN-13 (type 1): twelve digits, or thirteen with a correct check digit.
class PEAN13Generator : public PAbstractBarcodeGenerator {
public:
    PEAN13Generator();
    ~PEAN13Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PEANGeneratorPrivate> d;
};

// EAN-13 check digit of a text of 12 or 13 bytes whose first 12 are digits; empty otherwise.
std::string getEan13CS(const std::string& value);
// Modules of the EAN-13 main symbol of thirteen digits (95 modules).
std::string ean13Modules(const std::string& digits);
// Modules of an EAN-13 add-on of two or five digits, its gap and guard included.
std::string eanAddonModules(const std::string& digits);

#endif
