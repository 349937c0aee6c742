#include "P1DBarcodeRenderer.h"

#include <cstddef>

#include "PPainter.h"

PImage P1DBarcodeRenderer::render()
{
    // The error picture is made only when there is one: the base renderer draws just that.
    if (!canRender(nullptr))
        return PBarcodeRenderer::render();

    const TextedLayout l = textedLayout();
    const unsigned int module = l.module;
    const unsigned int fw = l.fw;
    const unsigned int rowHeight = l.barsHeight / l.bh;
    const unsigned int symbolWidth = l.bw * module;
    const unsigned int symbolHeight = l.bh * rowHeight;

    PImage image = makeCanvas(l.width, l.height, l.transparent);
    // Over the size limit the canvas is the null picture: nothing to paint on, and the
    // placement arithmetic would leave the int range.
    if (image.width() == 0 || image.height() == 0)
        return image;
    PPainter painter(&image);
    painter.setTransform(
        placementTransform(symbolWidth, symbolHeight + l.textHeight, l.angle, l.width / 2, l.height / 2), false);

    const bool textFirst = l.textAlign == 1;
    const int textTop = textFirst ? 0 : static_cast<int>(l.barsHeight + l.spacing);
    const int barsTop = textFirst ? static_cast<int>(l.textHeight) : 0;

    // ITF-14 bearers span the whole frame width, wider than the symbol itself.
    const int frameLeft = (static_cast<int>(symbolWidth) - static_cast<int>(fw)) / 2;
    if (l.codeType == 11) {
        const int t = static_cast<int>(2 * module);
        const int frameWidth = static_cast<int>(fw);
        const int sh = static_cast<int>(symbolHeight);
        painter.drawRect(frameLeft, barsTop, frameWidth, t);
        painter.drawRect(frameLeft + frameWidth - t, barsTop, t, sh);
        painter.drawRect(frameLeft, barsTop + sh - t, frameWidth, t);
        painter.drawRect(frameLeft, barsTop, t, sh);
    }

    const PByteArray data = l.code.data();
    const unsigned char* modules = data.constData();
    for (unsigned int i = 0; i < l.bh; ++i)
        drawModuleRow(painter, modules + std::size_t(i) * l.bw, l.bw, module, barsTop + static_cast<int>(i * rowHeight),
                      rowHeight);

    drawTextLine(painter, l, textTop, symbolWidth, placeholderWidthFor(l.fontHeight));
    painter.end();
    return image;
}

unsigned int P1DBarcodeRenderer::minWidth() const
{
    return codeWidth();
}

unsigned int P1DBarcodeRenderer::minHeight() const
{
    return codeHeightWithText();
}

bool P1DBarcodeRenderer::canRenderType(int type) const
{
    return (type >= 0 && type <= 4) || (type >= 7 && type <= 15);
}
