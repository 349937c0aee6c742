// Every encoder by type id with arbitrary value text and settings, then the renderer of
// that type. Input: type id, flags, InputDataType, ECL (32 bits), QR level, DataBar row count
// (32 bits), PDF417 columns and rows, canvas width and height (32 bits each), rotation, text
// flag, then the value text. Flag bit 0 keeps the full 32-bit canvas sides (otherwise below
// 1024), bit 1 the full ECL and row count (otherwise one signed byte), bit 2 stores every
// setting as text, as a MakeBarcode request does.
#include <cstdint>
#include <string>

#include "FuzzReader.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PBarcodeRenderersFactory.h"
#include "PImage.h"
#include "PPropertyBag.h"

namespace {

void put(PPropertyBag& bag, const char* key, int64_t value, bool asText)
{
    if (asText)
        bag.addValue(PString(key), PVariant(PString(std::to_string(value))));
    else if (value > INT32_MAX)
        bag.addValue(PString(key), PVariant(static_cast<unsigned int>(value)));
    else
        bag.addValue(PString(key), PVariant(static_cast<int>(value)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    const int type = in.byte() % 25;
    const uint8_t flags = in.byte();
    const bool fullSides = flags & 1, fullCounts = flags & 2, asText = flags & 4;
    const auto count = [&](uint32_t raw) -> int64_t {
        return fullCounts ? static_cast<int32_t>(raw) : static_cast<int8_t>(raw & 0xFF);
    };
    PPropertyBag bag;
    put(bag, "CodeType", type, asText);
    put(bag, "InputDataType", static_cast<int>(in.byte() % 4) - 1, asText);
    put(bag, "ECL", count(in.u32()), asText);
    put(bag, "QRErrorCorrectionLevel", static_cast<int>(in.byte() % 6) - 1, asText);
    put(bag, "GS1DatabarRowCount", count(in.u32()), asText);
    put(bag, "PDF417ColumnsCount", static_cast<int>(in.byte()) - 1, asText);
    put(bag, "PDF417RowsCount", static_cast<int>(in.byte()) - 1, asText);
    const uint32_t width = in.u32(), height = in.u32();
    put(bag, "Width", fullSides ? width : width % 1024, asText);
    put(bag, "Height", fullSides ? height : height % 1024, asText);
    static const int kAngles[] = {0, 90, 180, 270, 45, -90};
    put(bag, "CanvasRotation", kAngles[in.byte() % 6], asText);
    put(bag, "TextVisible", in.byte() & 1, asText);
    const std::string value = in.rest();
    bag.addValue(PString("CodeValue"), PVariant(value));

    auto generator = PBarcodeGeneratorsFactory::getGenerator(type);
    generator->setSettings(bag);
    if (!generator->isValid())
        return 0;
    generator->codeText();
    generator->codeCS();
    const PBarcode barcode = generator->generate();
    // The same value once more: the generators keep what they worked out for it.
    generator->setSettings(bag);
    const PBarcode again = generator->generate();
    if (barcode.isValid() != again.isValid() || barcode.width() != again.width() ||
        barcode.height() != again.height())
        __builtin_trap();
    if (!barcode.isValid())
        return 0;
    // Module bytes for every cell of the matrix.
    if (static_cast<uint64_t>(barcode.width()) * barcode.height() > static_cast<uint64_t>(barcode.data().size()))
        __builtin_trap();
    auto renderer = PBarcodeRenderersFactory::getRenderer(type);
    renderer->setBarcode(barcode);
    renderer->setSettings(bag);
    renderer->render();
    return 0;
}
