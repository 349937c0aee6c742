#include "PCode16KRenderer.h"

#include <algorithm>

#include "PPainter.h"

PImage PCode16KRenderer::render()
{
    // The error picture is made only when there is one: the base renderer draws just that.
    if (!canRender(nullptr))
        return PBarcodeRenderer::render();

    const PBarcode code = barcode();
    const PPropertyBag bag = settings();
    unsigned int width = bag.value("Width", 0).toUInt();
    unsigned int height = bag.value("Height", 0).toUInt();
    const int angle = static_cast<int>(bag.value("CanvasRotation", 0).toUInt());
    const bool transparent = bag.value("BgTransparent", false).toBool();
    const bool trim = bag.value("RemoveExeedBackgroud", false).toBool();

    const unsigned int bw = code.width();
    const unsigned int bh = code.height();
    // A single row has no data row between its separators.
    if (bh < 2)
        return getErrorImage(0, "invalid barcode");

    const bool swapped = isQuarterTurn(angle);
    if (trim) {
        const unsigned int mw = minWidth();
        const unsigned int mh = minHeight();
        if (swapped) {
            height = mw * (height / mw) + 2;
            width = mh * (width / mh) + 2;
        } else {
            width = mw * (width / mw) + 2;
            height = mh * (height / mh) + 2;
        }
    }

    const unsigned int fw = swapped ? height : width;
    const unsigned int fh = swapped ? width : height;
    const unsigned int k = (bh - 2) / 2;
    const unsigned int separators = k + 2;
    const unsigned int dataRows = k + 1;
    // The last bound keeps every data row at least one pixel high: without it a wide,
    // low canvas gives separators taller than the frame and no room left for data.
    const unsigned int unit =
        std::max(1u, std::min({fw / bw, (fh - separators) / dataRows, (fh - dataRows) / separators}));
    const unsigned int dataHeight = (fh - separators * unit) / dataRows;
    const unsigned int symbolWidth = bw * unit;
    const unsigned int symbolHeight = separators * unit + dataRows * dataHeight;

    PImage image = makeCanvas(width, height, transparent);
    // Over the size limit the canvas is the null picture: nothing to paint on, and the
    // placement arithmetic would leave the int range.
    if (image.width() == 0 || image.height() == 0)
        return image;
    PPainter painter(&image);
    const double cx = swapped ? fh / 2 : fw / 2;
    const double cy = swapped ? fw / 2 : fh / 2;
    painter.setTransform(placementTransform(symbolWidth, symbolHeight, angle, cx, cy), false);

    const PByteArray data = code.data();
    const unsigned char* modules = data.constData();
    unsigned int y = 0;
    for (unsigned int i = 0; i < bh; ++i) {
        const unsigned int rowHeight = i % 2 == 0 ? unit : dataHeight;
        drawModuleRow(painter, modules + std::size_t(i) * bw, bw, unit, static_cast<int>(y), rowHeight);
        y += rowHeight;
    }
    painter.end();
    return image;
}

unsigned int PCode16KRenderer::minWidth() const
{
    return codeWidth();
}

unsigned int PCode16KRenderer::minHeight() const
{
    const PBarcode code = barcode();
    return code.isValid() ? code.height() : 0;
}

bool PCode16KRenderer::canRenderType(int type) const
{
    return type == 5;
}
