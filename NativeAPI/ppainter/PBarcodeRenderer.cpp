/*
 * Common ground of the barcode renderers: it checks that a barcode fits its settings, draws the
 * error picture when it doesn't, and supplies layout, canvas and painting helpers to subclasses.
 * The linear renderer shows the order of calls: canRender, textedLayout, makeCanvas, a painter
 * with placementTransform, then the module rows and the text. Helpers paint in the symbol's own
 * unturned coordinates, and the painter's transform carries them to canvas pixels.
 */
#include "PBarcodeRenderer.h"

#include <algorithm>
#include <cmath>

#include "PFontGlyphsCache.h"
#include "PFontInfo.h"
#include "PPainter.h"
#include "PTextOptions.h"
#include "pconversion.h"

namespace {
// Limit handed to each picture made here, 16,777,215 bytes. A canvas over it comes back null, so
// callers test its size before painting.
const unsigned int kMaxCanvasBytes = 0xFFFFFF;
const double kPi = 3.141592653589793;

// Setting names and defaults made once: a look-up then builds no string and no variant.
struct SettingKeys {
    const PString bgTransparent{"BgTransparent"};
    const PString canvasRotation{"CanvasRotation"};
    const PString codeType{"CodeType"};
    const PString font{"Font"};
    const PString fontSize{"FontSize"};
    const PString height{"Height"};
    const PString removeExeedBackgroud{"RemoveExeedBackgroud"};
    const PString textAlign{"TextAlign"};
    const PString textVisible{"TextVisible"};
    const PString width{"Width"};
    const PVariant no{false};
    const PVariant noText{PString()};
    const PVariant twelve{12};
    const PVariant zero{0};
};

const SettingKeys& keys()
{
    // Built on the first call, so the strings exist before any use, whatever the order of static
    // initialisation.
    static const SettingKeys k;
    return k;
}
}

// Paints no barcode: the picture is filled only when the check fails. Subclasses call this after
// their own canRender(nullptr) has returned false.
PImage PBarcodeRenderer::render()
{
    PImage image;
    canRender(&image);
    return image;
}

// A subclass that uses textedLayout needs a non-zero minimum here, because trimming divides by it.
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
        const unsigned int width = bag.value(keys().width, keys().zero).toUInt();
        const unsigned int height = bag.value(keys().height, keys().zero).toUInt();
        const int angle = static_cast<int>(bag.value(keys().canvasRotation, keys().zero).toUInt());

        if (!code.isValid() || !canRenderType(code.type()))
            throw PString("invalid barcode");
        // The painters index the module bytes by row and column.
        if (code.data().size() < static_cast<unsigned long long>(code.width()) * code.height())
            throw PString("invalid barcode");

        // A quarter turn exchanges the sides: on a 300 by 100 canvas at 90 degrees the symbol has
        // 100 for its width and 300 for its height.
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

// Needs only the canvas size from the settings, so it works when the barcode is unusable. The code
// is not drawn, only stored as a note.
PImage PBarcodeRenderer::getErrorImage(int code, const PString& message) const
{
    const PPropertyBag bag = settings();
    const unsigned int width = bag.value(keys().width, keys().zero).toUInt();
    const unsigned int height = bag.value(keys().height, keys().zero).toUInt();

    // The comparison is signed, so a height beyond the int range turns negative and also becomes
    // 36.
    const unsigned int imageHeight = static_cast<int>(height) >= 36 ? height : 36;
    const unsigned long n = message.size();
    // The requested width stands if it gives 24 pixels per character. Otherwise whole steps of 200
    // are used: 13 characters give 156 / 100 = 1, hence 400 pixels.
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

// Moves the symbol's centre to the origin, turns it, then moves it to (cx, cy); the product
// applies left to right. For a 100 by 40 symbol at 90 degrees centred on (20, 50), corner (0, 0)
// goes to (-50, -20), then (-20, 50), and lands on (0, 100).
PTransform<double> PBarcodeRenderer::placementTransform(unsigned int sw, unsigned int sh, int angle, double cx,
                                                        double cy)
{
    // Quarter turns get exact entries: cos and sin of them are only nearly 0 and 1, and
    // pixels mapped through nearly-integers truncate to the wrong side.
    double c = 0, s = 0;
    // Brings the angle into 0 to 359, so -90 and 450 also reach the exact cases, 270 and 90.
    switch ((angle % 360 + 360) % 360) {
    case 0:
        c = 1;
        break;
    case 90:
        s = 1;
        break;
    case 180:
        c = -1;
        break;
    case 270:
        s = -1;
        break;
    default: {
        const double theta = angle / 180.0 * kPi;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    }
    // Integer halves keep the shift on whole pixels: a width of 101 moves by 50.
    const PTransform<double> toOrigin =
        PTransform<double>::translationTransform(-double(sw / 2), -double(sh / 2));
    const PTransform<double> rotation(c, -s, 0, s, c, 0, 0, 0, 1);
    return toOrigin * rotation * PTransform<double>::translationTransform(cx, cy);
}

PTransform<double> PBarcodeRenderer::pixelTransform(const PTransform<double>& placement)
{
    // Along a reversed axis a rectangle's cell [x, x + 1) covers the pixel before the image
    // of x, while a single mapped pixel lands on the image of x itself. Shift single pixels
    // back by one along each reversed axis so that both agree.
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    if (!unit(placement.m11()) || !unit(placement.m12()) || !unit(placement.m21()) || !unit(placement.m22()))
        return placement;
    // At 90 degrees m12 is -1 and m22 is 0, so dy is -1: a pixel mapped to row 100 moves to 99,
    // the last row of a canvas 100 high.
    const double dx = placement.m11() + placement.m21() < 0 ? -1 : 0;
    const double dy = placement.m12() + placement.m22() < 0 ? -1 : 0;
    return placement * PTransform<double>::translationTransform(dx, dy);
}

// One bit per pixel is enough for dark modules on white; transparency and a coloured logo both
// need RGBA.
PImage PBarcodeRenderer::makeCanvas(unsigned int width, unsigned int height, bool transparent, bool forceRgba)
{
    if (transparent)
        return PImage(width, height, PColor(0x00FFFFFF, PColor::Argb), PImage::Rgba32, kMaxCanvasBytes);
    return PImage(width, height, PColor(0xFFFFFFFF, PColor::Argb), forceRgba ? PImage::Rgba32 : PImage::Mono1,
                  kMaxCanvasBytes);
}

// Call it only after canRender has passed, since the code's sides and minWidth serve as divisors.
// Trimming must come before fw and fh, which are taken from the trimmed canvas.
PBarcodeRenderer::TextedLayout PBarcodeRenderer::textedLayout() const
{
    TextedLayout l;
    l.code = barcode();
    l.bag = settings();
    const PPropertyBag& bag = l.bag;
    l.width = bag.value(keys().width, keys().zero).toUInt();
    l.height = bag.value(keys().height, keys().zero).toUInt();
    l.angle = static_cast<int>(bag.value(keys().canvasRotation, keys().zero).toUInt());
    l.codeType = bag.value(keys().codeType, keys().zero).toInt();
    l.fontName = bag.value(keys().font, keys().noText).toPString();
    l.fontSize = bag.value(keys().fontSize, keys().twelve).toUInt();
    l.fontHeight = getFontHeight(l.fontName, l.fontSize);
    l.textVisible = bag.value(keys().textVisible, keys().no).toBool();
    l.textAlign = bag.value(keys().textAlign, keys().zero).toUInt();
    l.transparent = bag.value(keys().bgTransparent, keys().no).toBool();

    l.text = l.code.displayText();
    l.spacing = spacingToText();
    // Empty text takes no room even when text is switched on.
    l.textHeight = (l.textVisible && !l.text.isEmpty()) ? l.fontHeight + l.spacing : 0;
    const bool trim = bag.value(keys().removeExeedBackgroud, keys().no).toBool();

    l.swapped = isQuarterTurn(l.angle);
    // With a minimum of 95, a width of 300 becomes 95 * 3 + 2 = 287.
    if (trim) {
        // Only the side along the bars shrinks, to whole modules plus a pixel each side.
        const unsigned int k = minWidth();
        if (l.swapped)
            l.height = k * (l.height / k) + 2;
        else
            l.width = k * (l.width / k) + 2;
    }

    l.fw = l.swapped ? l.height : l.width;
    l.fh = l.swapped ? l.width : l.height;
    l.bw = l.code.width();
    l.bh = l.code.height();
    // Unsigned, so it relies on the minimum height having included the same text height.
    l.barsHeight = l.fh - l.textHeight;
    // Both directions must fit: 300 / 95 = 3 and 80 / 1 = 80 give a module of 3.
    l.module = std::max(1u, std::min(l.fw / l.bw, l.barsHeight / l.bh));
    return l;
}

void PBarcodeRenderer::drawTextLine(PPainter& painter, const TextedLayout& layout, int textTop,
                                    unsigned int symbolWidth, int32_t placeholderWidth)
{
    if (!layout.textVisible)
        return;
    const PFontInfo font = PFontInfo::getFontInfo(layout.fontName);
    PTextOptions options;
    options.justify = true;
    options.placeholderWidth = placeholderWidth;
    // Text is placed pixel by pixel and needs the shifted transform, while rectangles need the
    // plain one; save and restore confine the change to the text.
    painter.save();
    painter.setTransform(pixelTransform(painter.transform()), false);
    // Type 11 spreads its text over the frame: a symbol of 200 in a frame of 300 starts it at -50.
    if (layout.codeType == 11)
        painter.drawText((static_cast<int>(symbolWidth) - static_cast<int>(layout.fw)) / 2, textTop,
                         static_cast<int>(layout.fw), static_cast<int>(layout.textHeight), layout.text, font,
                         layout.fontSize, options);
    else
        painter.drawText(0, textTop, static_cast<int>(symbolWidth), static_cast<int>(layout.textHeight), layout.text,
                         font, layout.fontSize, options);
    painter.restore();
}

// Size 12 gives 18. The clamp is needed because converting a double beyond the int range is
// undefined.
int32_t PBarcodeRenderer::placeholderWidthFor(uint32_t size)
{
    const double width = size * 1.5;
    return width < 2147483647.0 ? static_cast<int32_t>(width) : INT32_MAX;
}

void PBarcodeRenderer::drawModuleRow(PPainter& painter, const unsigned char* row, unsigned int bw, unsigned int module,
                                     int y, unsigned int rowHeight)
{
    // The painter gets the first try at the whole row; the boxes below are the fallback when it
    // declines.
    if (painter.drawModuleRow(row, bw, module, y, rowHeight))
        return;
    // A run of dark modules is one rectangle: under translations and quarter turns it
    // covers exactly the pixels of its modules painted one by one. Under any other angle a
    // rectangle is the box of its two mapped corners, so each module is a box of its own.
    const PTransform<double> t = painter.transform();
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    const bool merge = unit(t.m11()) && unit(t.m12()) && unit(t.m21()) && unit(t.m22()) &&
                       ((t.m12() == 0 && t.m21() == 0) || (t.m11() == 0 && t.m22() == 0));
    // A fixed batch on the stack, flushed when full, so rows of any length need no allocation.
    PPainter::Box runs[128];
    std::size_t n = 0;
    unsigned int j = 0;
    while (j < bw) {
        if (row[j] == '0') {
            ++j;
            continue;
        }
        // The byte '0' is light and any other is dark. With module 3, the row 0110111 merges into
        // boxes at 3, 6 wide, and at 12, 9 wide; unmerged, it makes five boxes 3 wide.
        const unsigned int start = j++;
        while (merge && j < bw && row[j] != '0')
            ++j;
        runs[n++] = {static_cast<int>(start * module), y, static_cast<int>((j - start) * module),
                     static_cast<int>(rowHeight)};
        if (n == sizeof runs / sizeof runs[0]) {
            painter.drawRects(runs, n);
            n = 0;
        }
    }
    // Paints what is left of the last batch.
    painter.drawRects(runs, n);
}

unsigned int PBarcodeRenderer::codeWidth() const
{
    const PBarcode code = barcode();
    return code.isValid() ? code.width() : 0;
}

// The least height, at one pixel per row. The text part must match textHeight in textedLayout,
// which subtracts it from the canvas.
unsigned int PBarcodeRenderer::codeHeightWithText() const
{
    const PBarcode code = barcode();
    if (!code.isValid())
        return 0;
    const PPropertyBag bag = settings();
    unsigned int height = code.height();
    if (bag.value(keys().textVisible, keys().no).toBool() && !code.displayText().isEmpty())
        height += getFontHeight(bag.value(keys().font, keys().noText).toPString(), bag.value(keys().fontSize, keys().twelve).toUInt()) +
                  spacingToText();
    return height;
}

uint32_t getFontHeight(const PString& fontName, uint32_t size)
{
    const PFontMetrics metrics = PFontGlyphsCache::getFontMetrics(PFontInfo::getFontInfo(fontName), size);
    // A descender below the baseline is negative, so subtracting adds it: 11 and -3 give 14.
    return static_cast<uint32_t>(metrics.ascender() - metrics.descender());
}
