#include "P1DBarcodeRenderer.h"

#include <algorithm>

#include "PFontInfo.h"
#include "PPainter.h"
#include "PTextOptions.h"

PImage P1DBarcodeRenderer::render()
{
    PImage image;
    if (!canRender(&image))
        return image;

    const PBarcode code = barcode();
    const PPropertyBag bag = settings();
    unsigned int width = bag.value("Width", 0).toUInt();
    unsigned int height = bag.value("Height", 0).toUInt();
    const int angle = static_cast<int>(bag.value("CanvasRotation", 0).toUInt());
    const int codeType = bag.value("CodeType", 0).toInt();
    const PString fontName = bag.value("Font", PString()).toPString();
    const unsigned int fontSize = bag.value("FontSize", 12).toUInt();
    const unsigned int fontHeight = getFontHeight(fontName, fontSize);
    const bool textVisible = bag.value("TextVisible", false).toBool();
    const unsigned int textAlign = bag.value("TextAlign", 0).toUInt();
    const bool transparent = bag.value("BgTransparent", false).toBool();

    const PString text = code.displayText();
    const unsigned int spacing = spacingToText();
    const unsigned int textHeight = (textVisible && !text.isEmpty()) ? fontHeight + spacing : 0;
    const bool trim = bag.value("RemoveExeedBackgroud", false).toBool();

    const bool swapped = isQuarterTurn(angle);
    if (trim) {
        // Only the side along the bars shrinks, to whole modules plus a pixel each side.
        const unsigned int k = minWidth();
        if (swapped)
            height = k * (height / k) + 2;
        else
            width = k * (width / k) + 2;
    }

    const unsigned int fw = swapped ? height : width;
    const unsigned int fh = swapped ? width : height;
    const unsigned int bw = code.width();
    const unsigned int bh = code.height();
    const unsigned int barsHeight = fh - textHeight;
    const unsigned int module = std::max(1u, std::min(fw / bw, barsHeight / bh));
    const unsigned int rowHeight = barsHeight / bh;
    const unsigned int symbolWidth = bw * module;
    const unsigned int symbolHeight = bh * rowHeight;

    image = makeCanvas(width, height, transparent);
    PPainter painter(&image);
    painter.setTransform(placementTransform(symbolWidth, symbolHeight + textHeight, angle, width / 2, height / 2),
                         false);

    const bool textFirst = textAlign == 1;
    const int textTop = textFirst ? 0 : static_cast<int>(barsHeight + spacing);
    const int barsTop = textFirst ? static_cast<int>(textHeight) : 0;

    // ITF-14 bearers span the whole frame width, wider than the symbol itself.
    const int frameLeft = (static_cast<int>(symbolWidth) - static_cast<int>(fw)) / 2;
    if (codeType == 11) {
        const int t = static_cast<int>(2 * module);
        const int frameWidth = static_cast<int>(fw);
        const int sh = static_cast<int>(symbolHeight);
        painter.drawRect(frameLeft, barsTop, frameWidth, t);
        painter.drawRect(frameLeft + frameWidth - t, barsTop, t, sh);
        painter.drawRect(frameLeft, barsTop + sh - t, frameWidth, t);
        painter.drawRect(frameLeft, barsTop, t, sh);
    }

    const PByteArray data = code.data();
    const unsigned char* modules = data.constData();
    for (unsigned int i = 0; i < bh; ++i)
        for (unsigned int j = 0; j < bw; ++j)
            if (modules[std::size_t(i) * bw + j] != '0')
                painter.drawRect(static_cast<int>(j * module), barsTop + static_cast<int>(i * rowHeight),
                                 static_cast<int>(module), static_cast<int>(rowHeight));

    if (textVisible) {
        const PFontInfo font = PFontInfo::getFontInfo(bag.value("Font", PString()).toPString());
        PTextOptions options;
        options.justify = true;
        options.placeholderWidth = static_cast<int32_t>(fontHeight * 1.5);
        if (codeType == 11)
            painter.drawText(frameLeft, textTop, static_cast<int>(fw), static_cast<int>(textHeight), text, font,
                             fontSize, options);
        else
            painter.drawText(0, textTop, static_cast<int>(symbolWidth), static_cast<int>(textHeight), text, font,
                             fontSize, options);
    }
    painter.end();
    return image;
}

unsigned int P1DBarcodeRenderer::minWidth() const
{
    const PBarcode code = barcode();
    return code.isValid() ? code.width() : 0;
}

unsigned int P1DBarcodeRenderer::minHeight() const
{
    const PBarcode code = barcode();
    if (!code.isValid())
        return 0;
    const PPropertyBag bag = settings();
    unsigned int height = code.height();
    if (bag.value("TextVisible", false).toBool() && !code.displayText().isEmpty())
        height += getFontHeight(bag.value("Font", PString()).toPString(), bag.value("FontSize", 12).toUInt()) +
                  spacingToText();
    return height;
}

bool P1DBarcodeRenderer::canRenderType(int type) const
{
    return (type >= 0 && type <= 4) || (type >= 7 && type <= 15);
}
