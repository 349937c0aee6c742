#ifndef PRSS14GENERATOR_H
#define PRSS14GENERATOR_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "PAbstractBarcodeGenerator.h"

struct PRSS14GeneratorPrivate;

// Element widths of the DataBar Omnidirectional characters: odd 1, even 1, ..., even 4.
extern const std::array<std::array<unsigned char, 8>, 2841> g_rss14OutsidePatterns;
extern const std::array<std::array<unsigned char, 8>, 1597> g_rss14InsidePatterns;
// Checksum weights: left outside, left inside, right outside, right inside.
extern const unsigned char g_rss14Weights[32];
extern const unsigned char g_rss14Finders[9][5];

// The 46 element widths of a one-row DataBar symbol for a value below 10^13, space first.
std::vector<unsigned char> rss14_encodeValue(uint64_t value);

// GS1 DataBar Omnidirectional (type 12) for a GTIN of 13 digits, or 14 with its check digit.
class PRSS14Generator : public PAbstractBarcodeGenerator {
public:
    PRSS14Generator();
    ~PRSS14Generator() override;

    bool isValid() const override;
    PString codeText() const override;
    bool codeIsRaw() const override;
    PString codeCS() const override;
    PBarcode generate() const override;
    void onChange() override;

private:
    std::unique_ptr<PRSS14GeneratorPrivate> d;
};

#endif
