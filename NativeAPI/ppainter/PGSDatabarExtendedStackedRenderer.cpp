#include "PGSDatabarExtendedStackedRenderer.h"

#include <cstddef>
#include <string>

#include "PPainter.h"

PImage PGSDatabarExtendedStackedRenderer::render()
{
    // The error picture is made only when there is one: the base renderer draws just that.
    if (!canRender(nullptr))
        return PBarcodeRenderer::render();

    const TextedLayout l = textedLayout();
    const unsigned int bw = l.bw;
    const unsigned int bh = l.bh;
    const unsigned int module = l.module;
    const std::string pattern = l.code.customProps("RSPattern", PVariant()).toStdString();

    unsigned int dataRows = 0, separators = 0;
    for (char c : pattern) {
        if (c == 'R')
            ++dataRows;
        else if (c == 'S')
            ++separators;
        else
            return getErrorImage(0, "invalid barcode");
    }
    if (dataRows + separators != bh)
        return getErrorImage(0, "size too small");
    // The data rows share what the separators leave; with none there is nothing to share.
    if (dataRows == 0)
        return getErrorImage(0, "invalid barcode");

    const unsigned int separatorHeight = module;
    const unsigned int dataHeight = (l.barsHeight - separators * module) / dataRows;
    const unsigned int symbolWidth = bw * module;

    PImage image = makeCanvas(l.width, l.height, l.transparent);
    // Over the size limit the canvas is the null picture: nothing to paint on, and the
    // placement arithmetic would leave the int range.
    if (image.width() == 0 || image.height() == 0)
        return image;
    PPainter painter(&image);
    const double cx = l.swapped ? l.fh / 2 : l.fw / 2;
    const double cy = l.swapped ? l.fw / 2 : l.fh / 2;
    painter.setTransform(placementTransform(symbolWidth, l.fh, l.angle, cx, cy), false);

    const bool textFirst = l.textAlign == 1;
    const unsigned int textTop = textFirst ? 0 : l.barsHeight + l.spacing;
    unsigned int y = textFirst ? l.textHeight : 0;

    const PByteArray data = l.code.data();
    const unsigned char* modules = data.constData();
    for (unsigned int i = 0; i < bh; ++i) {
        const unsigned int rowHeight = pattern[i] == 'S' ? separatorHeight : dataHeight;
        drawModuleRow(painter, modules + std::size_t(i) * bw, bw, module, static_cast<int>(y), rowHeight);
        y += rowHeight;
    }

    drawTextLine(painter, l, static_cast<int>(textTop), symbolWidth, placeholderWidthFor(l.fontSize));
    painter.end();
    return image;
}

unsigned int PGSDatabarExtendedStackedRenderer::minWidth() const
{
    return codeWidth();
}

unsigned int PGSDatabarExtendedStackedRenderer::minHeight() const
{
    return codeHeightWithText();
}

bool PGSDatabarExtendedStackedRenderer::canRenderType(int type) const
{
    return type == 17;
}
