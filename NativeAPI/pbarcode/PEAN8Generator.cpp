/*
 * Draws an EAN-8 symbol from seven digits, or from eight with a correct check digit. The validity,
 * check digit and text rules are the shared ean helpers bound to seven digits, all working on one
 * private state that also caches the barcode.
 */
#include "PEAN8Generator.h"

#include "PBarcodeTables.h"
#include "PEANGeneratorPrivate.h"

namespace {
const std::size_t kDigits = 7;
}

PEAN8Generator::PEAN8Generator() : PAbstractBarcodeGenerator(0), d(new PEANGeneratorPrivate) {}

PEAN8Generator::~PEAN8Generator() = default;

void PEAN8Generator::onChange()
{
    PString value = codeValueSetting();
    if (!sameCodeValue(d->code, value))
        d->take(value);
}

PString PEAN8Generator::codeCS() const
{
    return eanCS(*d, kDigits);
}

bool PEAN8Generator::codeIsRaw() const
{
    return eanIsRaw(*d, kDigits);
}

bool PEAN8Generator::isValid() const
{
    return eanIsValid(*d, kDigits);
}

PString PEAN8Generator::codeText() const
{
    return isValid() ? eanText(*d, kDigits) : PString();
}

PBarcode PEAN8Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // The text has eight digits here even for a seven-digit value, since eanText appends the check
    // digit; both loops depend on that.
    const std::string digits = codeText().toStdString();
    std::string modules = "101";
    for (int i = 0; i < 4; ++i)
        modules += g_aszEAN8TableLeftOdd[digits[i] - '0'];
    modules += "01010";
    for (int i = 4; i < 8; ++i)
        modules += g_aszEAN8TableRightAny[digits[i] - '0'];
    // 3 + 28 + 5 + 28 + 3 makes 67 modules.
    modules += "101";
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
