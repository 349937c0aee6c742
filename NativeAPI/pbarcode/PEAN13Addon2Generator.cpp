/*
 * Builds an EAN-13 symbol with a two-digit add-on from a value of exactly 15 digits. onChange
 * replaces the whole private state, and the const methods then fill in check digit, text and
 * barcode when asked. isValid leads through codeIsRaw to codeCS, so generate has the check digit
 * ready once validity is established.
 */
#include "PEAN13Addon2Generator.h"

#include "PBarcodeCheckDigits.h"
#include "PEAN13Generator.h"
#include "PEANGeneratorPrivate.h"

namespace {
const std::size_t kAddonDigits = 2;
const std::size_t kLength = 13 + kAddonDigits;
}

PEAN13Addon2Generator::PEAN13Addon2Generator() : PAbstractBarcodeGenerator(14), d(new PEANGeneratorPrivate) {}

PEAN13Addon2Generator::~PEAN13Addon2Generator() = default;

void PEAN13Addon2Generator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->code, value))
        return;
    *d = PEANGeneratorPrivate();
    d->code = value;
    d->utf8 = value.toStdString();
}

PString PEAN13Addon2Generator::codeCS() const
{
    if (d->cs.size() != 0)
        return d->cs;
    // The check digit comes from the first 12 digits alone; any other length leaves it empty.
    if (d->utf8.size() == kLength && player::allDecimalDigits(d->utf8, 0, 12))
        d->cs = PString(getEan13CS(d->utf8.substr(0, 12)));
    return d->cs;
}

bool PEAN13Addon2Generator::codeIsRaw() const
{
    PString cs = codeCS();
    // A one-character check digit implies that the value was 15 bytes long, so the test order
    // keeps index 12 in range.
    return cs.size() == 1 && player::allDecimalDigits(d->utf8, 13, kAddonDigits)
           && d->utf8[12] == static_cast<char>(cs[0]);
}

bool PEAN13Addon2Generator::isValid() const
{
    return d->utf8.size() == kLength && player::allDecimalDigits(d->utf8, 0, kLength) && codeIsRaw();
}

PString PEAN13Addon2Generator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->code;
    return d->text;
}

PBarcode PEAN13Addon2Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    // 95 modules of main symbol plus 27 of add-on give a row of 122.
    const std::string modules = ean13Modules(d->utf8.substr(0, 13)) + eanAddonModules(d->utf8.substr(13));
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
