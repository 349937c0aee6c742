/*
 * Runs EAN-13 with an add-on for whichever digit count the constructor receives. Every length
 * check derives from that count through the shared ean13Addon helpers, while the module string
 * takes its add-on length from the value itself. The check digit, text and barcode are cached in
 * the private state.
 */
#include "PEAN13AddonGenerator.h"

#include "PEANGeneratorPrivate.h"

PEAN13AddonGenerator::PEAN13AddonGenerator(int type, std::size_t addonDigits)
    : PAbstractBarcodeGenerator(type), m_addonDigits(addonDigits), d(new PEANGeneratorPrivate)
{
}

PEAN13AddonGenerator::~PEAN13AddonGenerator() = default;

void PEAN13AddonGenerator::onChange()
{
    PString value = codeValueSetting();
    if (!sameCodeValue(d->code, value))
        d->take(value);
}

PString PEAN13AddonGenerator::codeCS() const
{
    return ean13AddonCS(*d, m_addonDigits);
}

bool PEAN13AddonGenerator::codeIsRaw() const
{
    // codeCS runs first and fills the cached check digit that generate later hands to makeBarcode.
    return ean13AddonIsRaw(*d, codeCS(), m_addonDigits);
}

bool PEAN13AddonGenerator::isValid() const
{
    return ean13AddonIsDigits(*d, m_addonDigits) && codeIsRaw();
}

PString PEAN13AddonGenerator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->code;
    return d->text;
}

PBarcode PEAN13AddonGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string modules = ean13AddonModules(d->utf8);
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
