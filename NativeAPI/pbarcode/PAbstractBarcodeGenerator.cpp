#include "PAbstractBarcodeGenerator.h"

PAbstractBarcodeGenerator::PAbstractBarcodeGenerator(int type) : d(new PAbstractBarcodeGeneratorPrivate)
{
    d->type = type;
}

PAbstractBarcodeGenerator::~PAbstractBarcodeGenerator() = default;

bool PAbstractBarcodeGenerator::isValid() const { return false; }
PString PAbstractBarcodeGenerator::codeText() const { return PString(); }
bool PAbstractBarcodeGenerator::codeIsRaw() const { return false; }
PString PAbstractBarcodeGenerator::codeCS() const { return PString(); }
void PAbstractBarcodeGenerator::onChange() {}

int PAbstractBarcodeGenerator::type() const { return d->type; }
void PAbstractBarcodeGenerator::changeType(int type) { d->type = type; }

PPropertyBag PAbstractBarcodeGenerator::settings() const { return d->settings; }

void PAbstractBarcodeGenerator::setSettings(const PPropertyBag& settings)
{
    d->settings = settings;
    d->changed = true;
    onChange();
}

void PAbstractBarcodeGenerator::setChanged(bool changed)
{
    d->changed = changed;
    if (changed)
        onChange();
}

bool PAbstractBarcodeGenerator::changed() const { return d->changed; }

PString PAbstractBarcodeGenerator::codeValueSetting() const
{
    return d->settings.value(PString("CodeValue"), PVariant()).toPString();
}

bool PAbstractBarcodeGenerator::sameCodeValue(const PString& stored, const PString& fresh)
{
    return stored.size() != 0 && stored == fresh;
}

PBarcode PAbstractBarcodeGenerator::makeBarcode(const std::string& modules, unsigned int width, unsigned int height,
                                                const PString& displayText, const PString& originData,
                                                const PString& cs) const
{
    PBarcodePrivate record;
    record.type = d->type;
    record.width = width;
    record.height = height;
    record.data = PByteArray(reinterpret_cast<const unsigned char*>(modules.data()),
                             static_cast<unsigned long>(modules.size()));
    record.displayText = displayText;
    record.originData = originData;
    record.cs = cs;
    return PBarcode(record);
}
