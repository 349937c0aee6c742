#ifndef PGSDATABAREXTENDEDSTACKEDGENERATOR_H
#define PGSDATABAREXTENDEDSTACKEDGENERATOR_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"

struct PGSDatabarExtendedStackedGeneratorPrivate;

// GS1 DataBar Expanded Stacked (type 17) for bracketed GS1 text. The barcode carries the custom
// property "RSPattern": per matrix line 'R' for a symbol row, 'S' for a separator line.
class PGSDatabarExtendedStackedGenerator : public PAbstractBarcodeGenerator {
public:
    PGSDatabarExtendedStackedGenerator();
    ~PGSDatabarExtendedStackedGenerator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PGSDatabarExtendedStackedGeneratorPrivate> d;
};

#endif
