#ifndef PPDF417GENERATOR_H
#define PPDF417GENERATOR_H

#include <memory>

#include "PAbstractBarcodeGenerator.h"

// Bar-space patterns of the codewords 0..928 for the clusters 0, 3 and 6, 17 modules each.
extern const char* const g_PDF417Tables[3][929];
extern const char g_PDF417Start[];  // 17 modules
extern const char g_PDF417Stop[];   // 18 modules

struct PPDF417GeneratorPrivate;

// PDF417 (type 6). Settings: "CodeValue", "ECL" (0..8), "PDF417ColumnsCount", "PDF417RowsCount".
class PPDF417Generator : public PAbstractBarcodeGenerator {
public:
    PPDF417Generator();
    ~PPDF417Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PPDF417GeneratorPrivate> d;
};

#endif
