#include "PCode39Generator.h"

#include <cstring>

#include "PBarcodeTables.h"
#include "PCodeXGeneratorPrivate.h"
#include "pconversion.h"

namespace {
const char s_code39Order[] = "-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+";
const std::size_t kStartStop = 42; // '*'
}

const std::string& code39GetCodeForSymbol(char symbol)
{
    const char* at = symbol ? std::strchr(s_code39Order, symbol) : nullptr;
    return at ? g_aszCode39Table[at - s_code39Order] : g_dull_string;
}

PCode39Generator::PCode39Generator() : PAbstractBarcodeGenerator(3), d(new PCodeXGeneratorPrivate) {}

PCode39Generator::~PCode39Generator() = default;

void PCode39Generator::onChange()
{
    PString value = codeValueSetting();
    if (sameCodeValue(d->value, value))
        return;
    *d = PCodeXGeneratorPrivate();
    d->value = value;
    d->utf8 = player::toupper(value.toStdString());
}

bool PCode39Generator::isValid() const
{
    if (d->validity < 0) {
        // '*' is the start/stop character: inside the data a reader would end the symbol there.
        bool ok = !d->utf8.empty();
        for (char c : d->utf8)
            ok = ok && c != '*' && !code39GetCodeForSymbol(c).empty();
        d->validity = ok ? 1 : 0;
    }
    return d->validity == 1;
}

bool PCode39Generator::codeIsRaw() const { return isValid(); }

PString PCode39Generator::codeCS() const { return PString(); }

PString PCode39Generator::codeText() const { return isValid() ? d->value : PString(); }

PBarcode PCode39Generator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;
    std::string modules = g_aszCode39Table[kStartStop] + "0";
    for (char c : d->utf8)
        modules += code39GetCodeForSymbol(c) + "0";
    modules += g_aszCode39Table[kStartStop];
    d->barcode = makeBarcode(modules, static_cast<unsigned int>(modules.size()), 1, codeText(), d->value, codeCS());
    return d->barcode;
}
