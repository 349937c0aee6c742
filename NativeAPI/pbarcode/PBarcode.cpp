/*
 * Implements a barcode handle over a shared, constant record. The constructors here all give d a
 * record, so the accessors read through it without a null test.
 */
#include "PBarcode.h"

#include <utility>

namespace {

// Every empty barcode shares one record; holders keep it alive past this function's own copy.
const std::shared_ptr<const PBarcodePrivate>& emptyRecord()
{
    // Built on the first call; initialisation of a local static is thread-safe.
    static const std::shared_ptr<const PBarcodePrivate> record = std::make_shared<const PBarcodePrivate>();
    return record;
}

} // namespace

PBarcode::PBarcode() : d(emptyRecord()) {}

PBarcode::PBarcode(const PBarcodePrivate& record) : d(std::make_shared<const PBarcodePrivate>(record)) {}

// Takes over the contents of the caller's record instead of copying them, so the caller should not
// read it afterwards.
PBarcode::PBarcode(PBarcodePrivate&& record) : d(std::make_shared<const PBarcodePrivate>(std::move(record))) {}

int PBarcode::type() const { return d->type; }
unsigned int PBarcode::width() const { return d->width; }
unsigned int PBarcode::height() const { return d->height; }
PByteArray PBarcode::data() const { return d->data; }
PString PBarcode::displayText() const { return d->displayText; }
PString PBarcode::originData() const { return d->originData; }
PString PBarcode::cs() const { return d->cs; }

// A default record fails this test, having no size and type -1.
bool PBarcode::isValid() const { return d->width != 0 && d->height != 0 && d->type >= 0; }

PVariant PBarcode::customProps(const PString& key, const PVariant& defaultValue) const
{
    return d->customProps.value(key, defaultValue);
}

std::vector<PString> PBarcode::customPropsKeys() const { return d->customProps.keys(); }
