#include "PGSDatabarExtendedStackedRenderer.h"

#include <algorithm>
#include <string>

#include "PFontInfo.h"
#include "PPainter.h"
#include "PTextOptions.h"

PImage PGSDatabarExtendedStackedRenderer::render()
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
    const unsigned int rowsHeight = fh - textHeight;
    const unsigned int module = std::max(1u, std::min(fw / bw, rowsHeight / bh));
    const std::string pattern = code.customProps("RSPattern", PVariant()).toStdString();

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
    const unsigned int dataHeight = (rowsHeight - separators * module) / dataRows;
    const unsigned int symbolWidth = bw * module;

    image = makeCanvas(width, height, transparent);
    PPainter painter(&image);
    const double cx = swapped ? fh / 2 : fw / 2;
    const double cy = swapped ? fw / 2 : fh / 2;
    painter.setTransform(placementTransform(symbolWidth, fh, angle, cx, cy), false);

    const bool textFirst = textAlign == 1;
    const unsigned int textTop = textFirst ? 0 : rowsHeight + spacing;
    unsigned int y = textFirst ? textHeight : 0;

    const PByteArray data = code.data();
    const unsigned char* modules = data.constData();
    for (unsigned int i = 0; i < bh; ++i) {
        const unsigned int rowHeight = pattern[i] == 'S' ? separatorHeight : dataHeight;
        for (unsigned int j = 0; j < bw; ++j)
            if (modules[std::size_t(i) * bw + j] != '0')
                painter.drawRect(static_cast<int>(j * module), static_cast<int>(y), static_cast<int>(module),
                                 static_cast<int>(rowHeight));
        y += rowHeight;
    }

    if (textVisible) {
        const PFontInfo font = PFontInfo::getFontInfo(bag.value("Font", PString()).toPString());
        PTextOptions options;
        options.justify = true;
        options.placeholderWidth = static_cast<int32_t>(fontSize * 1.5);
        if (codeType == 11)
            painter.drawText((static_cast<int>(symbolWidth) - static_cast<int>(fw)) / 2, static_cast<int>(textTop),
                             static_cast<int>(fw), static_cast<int>(textHeight), text, font, fontSize, options);
        else
            painter.drawText(0, static_cast<int>(textTop), static_cast<int>(symbolWidth),
                             static_cast<int>(textHeight), text, font, fontSize, options);
    }
    painter.end();
    return image;
}

unsigned int PGSDatabarExtendedStackedRenderer::minWidth() const
{
    const PBarcode code = barcode();
    return code.isValid() ? code.width() : 0;
}

unsigned int PGSDatabarExtendedStackedRenderer::minHeight() const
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

bool PGSDatabarExtendedStackedRenderer::canRenderType(int type) const
{
    return type == 17;
}
