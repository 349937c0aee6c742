/*
 * Builds an EAN-13 symbol with a five-digit add-on from a value of exactly 18 digits. The checks
 * and the module string come from the shared ean13Addon helpers, which work on this object's
 * private state; text and barcode are cached there until the value changes.
 */
#include "PEAN13Addon5Generator.h"

#include "PEANGeneratorPrivate.h"

namespace {
const std::size_t kAddonDigits = 5;
}

PEAN13Addon5Generator::PEAN13Addon5Generator() : PAbstractBarcodeGenerator(15), d(new PEANGeneratorPrivate) {}

PEAN13Addon5Generator::~PEAN13Addon5Generator() = default;

void PEAN13Addon5Generator::onChange()
{
    PString value = codeValueSetting();
    if (!sameCodeValue(d->code, value))
        d->take(value);
}

PString PEAN13Addon5Generator::codeCS() const
{
    return ean13AddonCS(*d, kAddonDigits);
}

bool PEAN13Addon5Generator::codeIsRaw() const
{
    return ean13AddonIsRaw(*d, codeCS(), kAddonDigits);
}

bool PEAN13Addon5Generator::isValid() const
{
    // The digit test comes first, so the check digit is compared only for a value of the right
    // length.
    return ean13AddonIsDigits(*d, kAddonDigits) && codeIsRaw();
}

PString PEAN13Addon5Generator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->code;
    return d->text;
}

PBarcode PEAN13Addon5Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // 95 modules of main symbol plus 54 of add-on give a row of 149.
    const std::string modules = ean13AddonModules(d->utf8);
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
