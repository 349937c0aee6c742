/*
 * Draws a digit string as one row of modules, completing a value of odd length with a check digit.
 * The free functions do the work on the record: standard2of5CS() tests the value and caches the
 * digit, and standard2of5Text() builds the text from it. Validity must therefore be settled before
 * the text is asked for, as codeText() and generate() do.
 */
#include "PStandard2of5Generator.h"

#include "PBarcodeCheckDigits.h"
#include "PBarcodeTables.h"
#include "PStandard2of5GeneratorPrivate.h"

PString standard2of5CS(PStandard2of5GeneratorPrivate& d)
{
    if (d.cs.size() != 0)
        return d.cs;
    const std::string& v = d.utf8;
    // At least two digits are needed, so that an even-length value still has data once its last
    // digit is dropped: 123456 is computed over 12345, 12345 over itself.
    if (v.size() < 2 || !player::allDecimalDigits(v, 0, v.size()))
        return PString();
    // An even-length value is taken to end with its own check digit already.
    const std::string data = v.size() % 2 ? v : v.substr(0, v.size() - 1);
    d.cs = PString(std::string(1, player::mod10CheckDigit(data)));
    d.validity = 1;
    return d.cs;
}

PString standard2of5Text(PStandard2of5GeneratorPrivate& d)
{
    // Relies on d.cs being filled already; otherwise an odd-length value would be cached without
    // its digit.
    if (d.text.size() == 0)
        d.text = d.utf8.size() % 2 ? d.value + d.cs : d.value;
    return d.text;
}

PStandard2of5Generator::PStandard2of5Generator() : PAbstractBarcodeGenerator(7), d(new PStandard2of5GeneratorPrivate) {}

PStandard2of5Generator::~PStandard2of5Generator() = default;

void PStandard2of5Generator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PStandard2of5GeneratorPrivate();
    d->value = value;
    d->utf8 = value.toStdString();
}

PString PStandard2of5Generator::codeCS() const
{
    return standard2of5CS(*d);
}

bool PStandard2of5Generator::isValid() const
{
    return cachedValidity(*d, [this] { return codeCS(); });
}

bool PStandard2of5Generator::codeIsRaw() const { return isValid(); }

PString PStandard2of5Generator::codeText() const
{
    return isValid() ? standard2of5Text(*d) : PString();
}

PBarcode PStandard2of5Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string digits = codeText().toStdString();
    // Entries 0 to 9 are the digits; 10 opens the row and 11 closes it.
    std::string modules = g_standard2of5Table[10];
    for (char c : digits)
        modules += g_standard2of5Table[c - '0'];
    modules += g_standard2of5Table[11];
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
