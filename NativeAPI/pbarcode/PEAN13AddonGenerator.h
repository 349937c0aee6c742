#ifndef PEAN13ADDONGENERATOR_H
#define PEAN13ADDONGENERATOR_H

#include <cstddef>
#include <memory>

#include "PAbstractBarcodeGenerator.h"

struct PEANGeneratorPrivate;

// EAN-13 followed by an add-on of a fixed number of digits; the two- and five-digit
// generators differ only in their type id and that count.
class PEAN13AddonGenerator : public PAbstractBarcodeGenerator {
public:
    ~PEAN13AddonGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

protected:
    PEAN13AddonGenerator(int type, std::size_t addonDigits);

private:
    std::size_t m_addonDigits;
    std::unique_ptr<PEANGeneratorPrivate> d;
};

#endif
