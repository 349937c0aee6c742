/*
 * Checks a 13- or 14-digit value, completes it with a mod-10 check digit and draws it as
 * interleaved digit pairs. onChange must load the record first; codeCS then decides validity, and
 * codeText, codeIsRaw and generate build on that, with text and barcode cached in the record.
 */
#include "PITF14Generator.h"

#include "PBarcodeCheckDigits.h"
#include "PInterleaved2of5Generator.h"
#include "PStandard2of5GeneratorPrivate.h"

PITF14Generator::PITF14Generator() : PAbstractBarcodeGenerator(11), d(new PStandard2of5GeneratorPrivate) {}

PITF14Generator::~PITF14Generator() = default;

void PITF14Generator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PStandard2of5GeneratorPrivate();
    d->value = value;
    d->utf8 = value.toStdString();
}

PString PITF14Generator::codeCS() const
{
    if (d->cs.size() != 0)
        return d->cs;
    const std::string& v = d->utf8;
    if ((v.size() != 13 && v.size() != 14) || !player::allDecimalDigits(v, 0, v.size()))
        return PString();
    // Only the first 13 digits enter, so a differing 14th still passes here and shows up in
    // codeIsRaw.
    d->cs = PString(std::string(1, player::mod10CheckDigit(v.substr(0, 13))));
    d->validity = 1;
    return d->cs;
}

bool PITF14Generator::isValid() const
{
    return cachedValidity(*d, [this] { return codeCS(); });
}

bool PITF14Generator::codeIsRaw() const
{
    if (!isValid())
        return false;
    // A valid value has 13 or 14 digits, so index 13 exists whenever the length is not 13.
    return d->utf8.size() == 13 || d->utf8[13] == static_cast<char>(d->cs[0]);
}

PString PITF14Generator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->utf8.size() == 13 ? d->value + d->cs : d->value;
    return d->text;
}

PBarcode PITF14Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string modules = interleaved2of5Modules(codeText().toStdString());
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
