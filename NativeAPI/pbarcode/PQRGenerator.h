#ifndef PQRGENERATOR_H
#define PQRGENERATOR_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"

struct PQRGeneratorPrivate;

// QR Code (type 16) on qrcodegen. "ECL" is the error-correction level: 0 L, 1 M, 2 Q, 3 H.
class PQRGenerator : public PAbstractBarcodeGenerator {
public:
    PQRGenerator();
    ~PQRGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PQRGeneratorPrivate> d;
};

#endif
