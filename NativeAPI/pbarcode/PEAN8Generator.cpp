#include "PEAN8Generator.h"

#include "PBarcodeCheckDigits.h"
#include "PBarcodeTables.h"
#include "PEANGeneratorPrivate.h"

namespace {

// The check digit of the first seven digits, cached; empty when it cannot be computed.
const PString& checkDigit(PEANGeneratorPrivate& d)
{
    const std::string& v = d.utf8;
    if (d.cs.size() == 0 && (v.size() == 7 || v.size() == 8) && player::allDecimalDigits(v, 0, 7))
        d.cs = PString(std::string(1, player::mod10CheckDigit(v.substr(0, 7))));
    return d.cs;
}

} // namespace

PEAN8Generator::PEAN8Generator() : PAbstractBarcodeGenerator(0), d(new PEANGeneratorPrivate) {}

PEAN8Generator::~PEAN8Generator() = default;

void PEAN8Generator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->code, value))
        return;
    *d = PEANGeneratorPrivate();
    d->code = value;
    d->utf8 = value.toStdString();
}

PString PEAN8Generator::codeCS() const
{
    // A full-length value with a wrong check digit shows none.
    const PString& cs = checkDigit(*d);
    if (d->utf8.size() == 8 && !codeIsRaw())
        return PString();
    return cs;
}

bool PEAN8Generator::codeIsRaw() const
{
    const PString& cs = checkDigit(*d);
    return d->utf8.size() == 8 && cs.size() == 1 && d->utf8[7] == static_cast<char>(cs[0]);
}

bool PEAN8Generator::isValid() const
{
    const std::size_t n = d->utf8.size();
    if ((n != 7 && n != 8) || checkDigit(*d).size() == 0)
        return false;
    return n == 7 || codeIsRaw();
}

PString PEAN8Generator::codeText() const
{
    if (!isValid())
        return PString();
    if (d->text.size() == 0)
        d->text = d->utf8.size() == 7 ? d->code + d->cs : d->code;
    return d->text;
}

PBarcode PEAN8Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string digits = codeText().toStdString();
    std::string modules = "101";
    for (int i = 0; i < 4; ++i)
        modules += g_aszEAN8TableLeftOdd[digits[i] - '0'];
    modules += "01010";
    for (int i = 4; i < 8; ++i)
        modules += g_aszEAN8TableRightAny[digits[i] - '0'];
    modules += "101";
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->code, d->cs);
    return d->barcode;
}
