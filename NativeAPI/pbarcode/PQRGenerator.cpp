#include "PQRGenerator.h"

#include <cstring>
#include <string>
#include <vector>

#include <qrcodegen.h>

struct PQRGeneratorPrivate {
    int validity = -1;
    std::string data;  // UTF-8
    PBarcode barcode;
    PString value;
    int level = 0;
};

PQRGenerator::PQRGenerator() : PAbstractBarcodeGenerator(16), d(new PQRGeneratorPrivate) {}

PQRGenerator::~PQRGenerator() = default;

void PQRGenerator::onChange()
{
    const PString value = codeValueSetting();
    static const PString kLevel("ECL");
    const int level = static_cast<int>(settings().value(kLevel, PVariant()).toUInt());
    if (sameCodeValue(d->value, value) && level == d->level)
        return;
    d.reset(new PQRGeneratorPrivate);
    d->value = value;
    d->data = value.toStdString();
    d->level = level;
}

bool PQRGenerator::isValid() const
{
    if (d->validity < 0) {
        // qrcodegen knows only the four levels; anything else must not reach it.
        d->validity = !d->data.empty() && d->level >= qrcodegen_Ecc_LOW && d->level <= qrcodegen_Ecc_HIGH;
    }
    return d->validity == 1;
}

PString PQRGenerator::codeText() const { return isValid() ? PString() : d->value; }
bool PQRGenerator::codeIsRaw() const { return isValid(); }
PString PQRGenerator::codeCS() const { return PString(); }

PBarcode PQRGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;

    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX), qr(qrcodegen_BUFFER_LEN_MAX);
    const auto ecl = static_cast<qrcodegen_Ecc>(d->level);
    bool ok;
    if (std::memchr(d->data.data(), 0, d->data.size()) == nullptr) {
        ok = qrcodegen_encodeText(d->data.c_str(), temp.data(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                  qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    } else {
        // A zero unit would end the text early and lose the rest: carry the bytes as they are.
        if (d->data.size() > qrcodegen_BUFFER_LEN_MAX)
            return PBarcode();
        std::memcpy(temp.data(), d->data.data(), d->data.size());
        ok = qrcodegen_encodeBinary(temp.data(), d->data.size(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                    qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    }
    if (!ok)
        return PBarcode();

    const int n = qrcodegen_getSize(qr.data());
    std::string modules;
    modules.reserve(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            modules.push_back(qrcodegen_getModule(qr.data(), x, y) ? '1' : '0');
    d->barcode = makeBarcode(modules, n, n, codeText(), d->value, codeCS());
    return d->barcode;
}
