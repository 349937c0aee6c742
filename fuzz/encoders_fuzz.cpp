// Every encoder by type id with arbitrary value text and settings, then the renderer of
// that type on a small canvas. Input: type id, InputDataType, ECL, QR level, DataBar row
// count, PDF417 columns and rows, canvas width and height, rotation, then the value text.
#include <cstdint>
#include <string>

#include "FuzzReader.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PBarcodeRenderersFactory.h"
#include "PImage.h"
#include "PPropertyBag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    const int type = in.byte() % 25;
    PPropertyBag bag;
    bag.addValue(PString("CodeType"), PVariant(type));
    bag.addValue(PString("InputDataType"), PVariant(static_cast<int>(in.byte() % 4) - 1));
    bag.addValue(PString("ECL"), PVariant(static_cast<int>(static_cast<int8_t>(in.byte()))));
    bag.addValue(PString("QRErrorCorrectionLevel"), PVariant(static_cast<int>(in.byte() % 6) - 1));
    bag.addValue(PString("GS1DatabarRowCount"), PVariant(static_cast<int>(static_cast<int8_t>(in.byte()))));
    bag.addValue(PString("PDF417ColumnsCount"), PVariant(static_cast<int>(in.byte()) - 1));
    bag.addValue(PString("PDF417RowsCount"), PVariant(static_cast<int>(in.byte()) - 1));
    const unsigned int width = in.u16() % 1024;
    const unsigned int height = in.u16() % 1024;
    bag.addValue(PString("Width"), PVariant(width));
    bag.addValue(PString("Height"), PVariant(height));
    static const int kAngles[] = {0, 90, 180, 270, 45, -90};
    bag.addValue(PString("CanvasRotation"), PVariant(kAngles[in.byte() % 6]));
    bag.addValue(PString("TextVisible"), PVariant((in.byte() & 1) != 0));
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
