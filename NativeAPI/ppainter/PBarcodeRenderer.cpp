#include "PBarcodeRenderer.h"

#include <cmath>

#include "PFontGlyphsCache.h"
#include "PFontInfo.h"
#include "PPainter.h"
#include "PTextOptions.h"
#include "pconversion.h"

namespace {
const unsigned int kMaxCanvasBytes = 0xFFFFFF;
const double kPi = 3.141592653589793;
}

PImage PBarcodeRenderer::render()
{
    PImage image;
    canRender(&image);
    return image;
}

unsigned int PBarcodeRenderer::minWidth() const
{
    return 0;
}

unsigned int PBarcodeRenderer::minHeight() const
{
    return 0;
}

bool PBarcodeRenderer::canRender(PImage* errorImage) const
{
    try {
        const PBarcode code = barcode();
        const PPropertyBag bag = settings();
        const unsigned int width = bag.value("Width", 0).toUInt();
        const unsigned int height = bag.value("Height", 0).toUInt();
        const int angle = static_cast<int>(bag.value("CanvasRotation", 0).toUInt());

        if (!code.isValid() || !canRenderType(code.type()))
            throw PString("invalid barcode");
        // The painters index the module bytes by row and column.
        if (code.data().size() < static_cast<unsigned long long>(code.width()) * code.height())
            throw PString("invalid barcode");

        const bool swapped = isQuarterTurn(angle);
        const unsigned int heightSide = swapped ? width : height;
        const unsigned int widthSide = swapped ? height : width;
        if (heightSide < minHeight() || widthSide < minWidth())
            throw PString("size to small");
        return true;
    } catch (const PString& message) {
        if (errorImage)
            *errorImage = getErrorImage(0, message);
        return false;
    }
}

PImage PBarcodeRenderer::getErrorImage(int code, const PString& message) const
{
    const PPropertyBag bag = settings();
    const unsigned int width = bag.value("Width", 0).toUInt();
    const unsigned int height = bag.value("Height", 0).toUInt();

    const unsigned int imageHeight = static_cast<int>(height) >= 36 ? height : 36;
    const unsigned long n = message.size();
    const unsigned long imageWidth =
        static_cast<unsigned long long>(width) >= 24ull * n ? width : 200 * (12 * n / 100) + 200;

    PImage image(static_cast<unsigned int>(imageWidth), imageHeight, PColor(0xFFFFFFFF, PColor::Argb),
                 PImage::Mono1, kMaxCanvasBytes);
    {
        PPainter painter(&image);
        painter.setTransform(PTransform<double>::translationTransform(0, (static_cast<int>(imageHeight) - 12) / 2),
                             false);
        PTextOptions options;
        options.justify = true;
        options.placeholderWidth = 18;
        painter.drawText(0, 0, static_cast<int>(imageWidth), 12, message, PFontInfo::getFontInfo(PString("default")),
                         12, options);
    }
    image.setNote("Description", "error image");
    image.setNote("ErrorText", message);
    image.setNote("ErrorCode", PString(player::t2s<char>(code)));
    return image;
}

PTransform<double> PBarcodeRenderer::placementTransform(unsigned int sw, unsigned int sh, int angle, double cx,
                                                        double cy)
{
    const double theta = angle / 180.0 * kPi;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const PTransform<double> toOrigin =
        PTransform<double>::translationTransform(-double(sw / 2), -double(sh / 2));
    const PTransform<double> rotation(c, -s, 0, s, c, 0, 0, 0, 1);
    return toOrigin * rotation * PTransform<double>::translationTransform(cx, cy);
}

PImage PBarcodeRenderer::makeCanvas(unsigned int width, unsigned int height, bool transparent, bool forceRgba)
{
    if (transparent)
        return PImage(width, height, PColor(0x00FFFFFF, PColor::Argb), PImage::Rgba32, kMaxCanvasBytes);
    return PImage(width, height, PColor(0xFFFFFFFF, PColor::Argb), forceRgba ? PImage::Rgba32 : PImage::Mono1,
                  kMaxCanvasBytes);
}

uint32_t getFontHeight(const PString& fontName, uint32_t size)
{
    const PFontMetrics metrics = PFontGlyphsCache::getFontMetrics(PFontInfo::getFontInfo(fontName), size);
    return static_cast<uint32_t>(metrics.ascender() - metrics.descender());
}
