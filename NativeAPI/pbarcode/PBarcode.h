#ifndef PBARCODE_H
#define PBARCODE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "KeyValue.h"
#include "PByteArray.h"
#include "PString.h"
#include "PVariant.h"

// The finished barcode as a generator hands it to the renderers.
struct PBarcodePrivate {
    int32_t type = -1;
    uint32_t width = 0;       // modules per row
    uint32_t height = 0;      // module rows
    PByteArray data;          // width * height bytes, rows top first, '1' dark and '0' light
    PString displayText;
    PString originData;       // the value as read from "CodeValue"
    PString cs;               // check character(s)
    KeyValue<PString, PVariant> customProps;
};

// Immutable handle: copies share one record, nothing changes it once made.
class PBarcode {
public:
    PBarcode();
    explicit PBarcode(const PBarcodePrivate& record);
    explicit PBarcode(PBarcodePrivate&& record);

    int type() const;
    unsigned int width() const;
    unsigned int height() const;
    PByteArray data() const;
    PString displayText() const;
    PString originData() const;
    PString cs() const;
    bool isValid() const;
    PVariant customProps(const PString& key, const PVariant& defaultValue = PVariant()) const;
    // Keys of the custom values, for tools that list them all.
    std::vector<PString> customPropsKeys() const;

private:
    std::shared_ptr<const PBarcodePrivate> d;
};

#endif
