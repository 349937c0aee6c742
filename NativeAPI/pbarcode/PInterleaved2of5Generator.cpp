/*
 * Turns an even count of digits into start, interleaved pairs and stop, a drawing step that ITF-14
 * shares. The generator itself takes its check digit and text from the Standard 2 of 5 helpers,
 * working on a record that onChange fills and to which generate adds the finished barcode.
 */
#include "PInterleaved2of5Generator.h"

#include "PBarcodeTables.h"
#include "PStandard2of5GeneratorPrivate.h"

std::string interleaved2of5Modules(const std::string& digits)
{
    std::string modules = interleaved2of5CodePoint(10);
    // A last digit without a partner is left out: five digits give two pairs, with i at 0 and 2.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const std::string& a = interleaved2of5CodePoint(static_cast<unsigned int>(digits[i] - '0'));
        const std::string& b = interleaved2of5CodePoint(static_cast<unsigned int>(digits[i + 1] - '0'));
        for (std::size_t k = 0; k < 5; ++k) {
            // Each pattern character is a run length in modules: '3' in a and '1' in b append
            // 1110.
            modules.append(static_cast<std::size_t>(a[k] - '0'), '1');
            modules.append(static_cast<std::size_t>(b[k] - '0'), '0');
        }
    }
    modules += interleaved2of5CodePoint(11);
    return modules;
}

PInterleaved2of5Generator::PInterleaved2of5Generator() : PAbstractBarcodeGenerator(8), d(new PStandard2of5GeneratorPrivate) {}

PInterleaved2of5Generator::~PInterleaved2of5Generator() = default;

void PInterleaved2of5Generator::onChange()
{
    PString value = codeValueSetting();
    // An unchanged value keeps the cached barcode.
    if (sameCodeValue(d->value, value))
        return;
    *d = PStandard2of5GeneratorPrivate();
    d->value = value;
    d->utf8 = value.toStdString();
}

PString PInterleaved2of5Generator::codeCS() const
{
    return standard2of5CS(*d);
}

bool PInterleaved2of5Generator::isValid() const
{
    return cachedValidity(*d, [this] { return codeCS(); });
}

bool PInterleaved2of5Generator::codeIsRaw() const { return isValid(); }

PString PInterleaved2of5Generator::codeText() const
{
    return isValid() ? standard2of5Text(*d) : PString();
}

PBarcode PInterleaved2of5Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    const std::string digits = codeText().toStdString();
    const std::string modules = interleaved2of5Modules(digits);
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
