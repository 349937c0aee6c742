#ifndef PDATAMATRIXGENERATOR_H
#define PDATAMATRIXGENERATOR_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"

struct PDatamatrixGeneratorPrivate;

// Data Matrix on libdmtx for the type ids 18 to 24; the id ("CodeType") picks the encodation
// scheme, and 24 is GS1 Data Matrix (FNC1-led element string).
class PDatamatrixGenerator : public PAbstractBarcodeGenerator {
public:
    PDatamatrixGenerator();
    ~PDatamatrixGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PDatamatrixGeneratorPrivate> d;
};

#endif
