#include "PBarcode.h"

PBarcode::PBarcode() : d(std::make_shared<const PBarcodePrivate>()) {}

PBarcode::PBarcode(const PBarcodePrivate& record) : d(std::make_shared<const PBarcodePrivate>(record)) {}

int PBarcode::type() const { return d->type; }
unsigned int PBarcode::width() const { return d->width; }
unsigned int PBarcode::height() const { return d->height; }
PByteArray PBarcode::data() const { return d->data; }
PString PBarcode::displayText() const { return d->displayText; }
PString PBarcode::originData() const { return d->originData; }
PString PBarcode::cs() const { return d->cs; }

bool PBarcode::isValid() const { return d->width != 0 && d->height != 0 && d->type >= 0; }

PVariant PBarcode::customProps(const PString& key, const PVariant& defaultValue) const
{
    return d->customProps.value(key, defaultValue);
}

std::vector<PString> PBarcode::customPropsKeys() const { return d->customProps.keys(); }
