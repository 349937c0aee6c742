#ifndef PABSTRACTBARCODEGENERATOR_H
#define PABSTRACTBARCODEGENERATOR_H

#include <memory>
#include <string>

#include "PBarcode.h"
#include "PPropertyBag.h"
#include "PString.h"

struct PAbstractBarcodeGeneratorPrivate {
    int type = -1;
    bool changed = false;
    PPropertyBag settings;
};

// Base of every symbology generator. The const queries fill caches of the concrete
// generator's own record, so one object serves one thread at a time.
class PAbstractBarcodeGenerator {
public:
    explicit PAbstractBarcodeGenerator(int type);
    PAbstractBarcodeGenerator(const PAbstractBarcodeGenerator&) = delete;
    PAbstractBarcodeGenerator& operator=(const PAbstractBarcodeGenerator&) = delete;
    virtual ~PAbstractBarcodeGenerator();

    virtual bool isValid() const;
    virtual PString codeText() const;
    virtual bool codeIsRaw() const;
    virtual PString codeCS() const;
    virtual PBarcode generate() const = 0;
    virtual void onChange();

    int type() const;
    void changeType(int type);

    PPropertyBag settings() const;
    void setSettings(const PPropertyBag& settings);
    // Drops the share of the settings without a change: for an owner about to rewrite its bag
    // in place and hand it over again.
    void releaseSettings();
    void setChanged(bool changed);
    bool changed() const;

protected:
    // "CodeValue" of the current settings as text; absent reads as empty.
    PString codeValueSetting() const;
    // True when a new value leaves the caches as they are: the stored one is
    // not empty and equal unit by unit.
    static bool sameCodeValue(const PString& stored, const PString& fresh);
    // A barcode of this generator's type from a module pattern of '0'/'1'
    // (rows concatenated, top first).
    PBarcode makeBarcode(const std::string& modules, unsigned int width, unsigned int height,
                         const PString& displayText, const PString& originData, const PString& cs) const;
    // The same from modules already in a byte array (shared, not copied).
    PBarcode makeBarcode(const PByteArray& modules, unsigned int width, unsigned int height,
                         const PString& displayText, const PString& originData, const PString& cs) const;

private:
    std::unique_ptr<PAbstractBarcodeGeneratorPrivate> d;
};

// `out` becomes the UTF-8 of `text`, in the room it has: ASCII, the usual case, unit for byte.
void assignUtf8(std::string& out, const PString& text);

#endif
