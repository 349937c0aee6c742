// The QR Code logo: a PNG picture (or, with the first flag bit, the Base64 text itself)
// laid over a small QR symbol by the matrix renderer.
// Input: flags, logo size percent, canvas side, then the PNG bytes or the text.
#include <cstdint>
#include <string>

#include "FuzzReader.h"
#include "P2DBarcodeRenderer.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PImage.h"
#include "PPropertyBag.h"
#include "pconversion.h"

namespace {

const PBarcode& qrSymbol()
{
    static const PBarcode code = [] {
        PPropertyBag bag;
        bag.addValue(PString("CodeType"), PVariant(16));
        bag.addValue(PString("CodeValue"), PVariant(std::string("logo")));
        auto generator = PBarcodeGeneratorsFactory::getGenerator(16);
        generator->setSettings(bag);
        return generator->generate();
    }();
    return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    const uint8_t flags = in.byte();
    const unsigned int percent = in.byte();
    const unsigned int side = 25 + in.byte() * 2;
    const std::string payload = in.rest();
    const std::string logo = (flags & 1) ? payload : player::base64_encode(payload);

    PPropertyBag bag;
    bag.addValue(PString("CodeType"), PVariant(16));
    bag.addValue(PString("Width"), PVariant(side));
    bag.addValue(PString("Height"), PVariant(side));
    bag.addValue(PString("CanvasRotation"), PVariant((flags & 2) ? 90 : 0));
    bag.addValue(PString("BgTransparent"), PVariant((flags & 4) != 0));
    bag.addValue(PString("RemoveExeedBackgroud"), PVariant((flags & 8) != 0));
    bag.addValue(PString("LogoImage"), PVariant(PString(logo)));
    bag.addValue(PString("LogoSizePercentFromBarcode"), PVariant(percent));

    P2DBarcodeRenderer renderer;
    renderer.setBarcode(qrSymbol());
    renderer.setSettings(bag);
    const PImage image = renderer.render();
    if (image.width() == 0 || image.height() == 0)
        __builtin_trap();
    return 0;
}
