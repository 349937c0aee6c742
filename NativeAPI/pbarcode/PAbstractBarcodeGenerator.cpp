/*
 * Holds what the symbology generators share: the type, the settings, the change flag and the
 * building of the finished PBarcode. New settings are stored and flagged before the virtual
 * onChange runs, so an override already sees them.
 */
#include "PAbstractBarcodeGenerator.h"

#include <utility>

PAbstractBarcodeGenerator::PAbstractBarcodeGenerator(int type) : d(new PAbstractBarcodeGeneratorPrivate)
{
    d->type = type;
}

PAbstractBarcodeGenerator::~PAbstractBarcodeGenerator() = default;

// A derived class that overrides none of these queries reports itself as invalid, with empty
// texts.
bool PAbstractBarcodeGenerator::isValid() const { return false; }
PString PAbstractBarcodeGenerator::codeText() const { return PString(); }
bool PAbstractBarcodeGenerator::codeIsRaw() const { return false; }
PString PAbstractBarcodeGenerator::codeCS() const { return PString(); }
void PAbstractBarcodeGenerator::onChange() {}

int PAbstractBarcodeGenerator::type() const { return d->type; }
// Neither sets the change flag nor calls onChange, unlike setSettings.
void PAbstractBarcodeGenerator::changeType(int type) { d->type = type; }

PPropertyBag PAbstractBarcodeGenerator::settings() const { return d->settings; }

void PAbstractBarcodeGenerator::setSettings(const PPropertyBag& settings)
{
    d->settings = settings;
    d->changed = true;
    onChange();
}

void PAbstractBarcodeGenerator::releaseSettings()
{
    d->settings.release();
}

void PAbstractBarcodeGenerator::setChanged(bool changed)
{
    // Clearing the flag is silent; setting it calls onChange every time, even if it was set
    // before.
    d->changed = changed;
    if (changed)
        onChange();
}

bool PAbstractBarcodeGenerator::changed() const { return d->changed; }

PString PAbstractBarcodeGenerator::codeValueSetting() const
{
    static const PString key("CodeValue");
    return d->settings.value(key, PVariant()).toPString();
}

bool PAbstractBarcodeGenerator::sameCodeValue(const PString& stored, const PString& fresh)
{
    // An empty stored value never matches, not even an empty fresh one, so it cannot pass for a
    // filled cache.
    return stored.size() != 0 && stored == fresh;
}

PBarcode PAbstractBarcodeGenerator::makeBarcode(const std::string& modules, unsigned int width, unsigned int height,
                                                const PString& displayText, const PString& originData,
                                                const PString& cs) const
{
    return makeBarcode(PByteArray(reinterpret_cast<const unsigned char*>(modules.data()),
                                  static_cast<unsigned long>(modules.size())),
                       width, height, displayText, originData, cs);
}

PBarcode PAbstractBarcodeGenerator::makeBarcode(const PByteArray& modules, unsigned int width, unsigned int height,
                                                const PString& displayText, const PString& originData,
                                                const PString& cs) const
{
    // Built member by member: a default record would make texts only to drop them.
    static const KeyValue<PString, PVariant> noProps;
    // The values must follow the field order of PBarcodePrivate.
    PBarcodePrivate record{d->type, width, height, modules, displayText, originData, cs, noProps};
    // Without the move the copying constructor of PBarcode would be chosen.
    return PBarcode(std::move(record));
}

// Narrows each unit to a byte while collecting all their bits in wide. One unit of 0x80 or more,
// such as 0xE9, shows there, and the full conversion then replaces the narrowed bytes.
void assignUtf8(std::string& out, const PString& text)
{
    const std::size_t n = text.size();
    const unsigned short* in = text.constData();
    out.resize(n);
    char* bytes = &out[0];
    unsigned short wide = 0;
    for (std::size_t i = 0; i < n; ++i) {
        wide |= in[i];
        bytes[i] = static_cast<char>(in[i]);
    }
    if (wide >= 0x80)
        out = text.toStdString();
}
