#include "P2DBarcodeRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <lodepng.h>

#include "PImageScaler.h"
#include "PPainter.h"
#include "pconversion.h"

namespace {

// Setting names and defaults made once: a look-up then builds no string and no variant.
struct SettingKeys {
    const PString barVerticalAlign{"BarVerticalAlign"};
    const PString bgTransparent{"BgTransparent"};
    const PString canvasRotation{"CanvasRotation"};
    const PString codeType{"CodeType"};
    const PString height{"Height"};
    const PString logoImage{"LogoImage"};
    const PString logoSizePercentFromBarcode{"LogoSizePercentFromBarcode"};
    const PString removeExeedBackgroud{"RemoveExeedBackgroud"};
    const PString width{"Width"};
    const PVariant no{false};
    const PVariant noText{PString()};
    const PVariant two{2};
    const PVariant zero{0};
};

const SettingKeys& keys()
{
    static const SettingKeys k;
    return k;
}

bool isQr(int codeType)
{
    return codeType == 16;
}

bool isPdf417(int codeType)
{
    return codeType == 6;
}

bool isDataMatrix(int codeType)
{
    return codeType >= 18 && codeType <= 24;
}

// The most pixels a logo may have: 64 MiB of RGBA. Any logo is scaled down to a share
// of the symbol, so this only keeps a forged header from making us allocate gigabytes.
const unsigned long long kMaxLogoPixels = 4096ull * 4096ull;

// A logo whose header asks for more than kMaxLogoPixels.
struct LogoTooLarge {
};

// The PNG picture as RGBA pixels; throws the reason as text, or LogoTooLarge. The size is
// checked before any pixel is decoded.
PImage decodeLogo(const std::string& base64)
{
    const std::string bytes = player::base642Raw(base64);
    if (bytes.empty())
        throw std::string("No logo data");

    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.decoder.ignore_crc = 1;

    unsigned int width = 0, height = 0;
    if (lodepng_inspect(&width, &height, &state, in, bytes.size()) != 0) {
        lodepng_state_cleanup(&state);
        throw std::string("fail to load png data");
    }
    if (width == 0 || height == 0) {
        lodepng_state_cleanup(&state);
        throw std::string("bad logo size");
    }
    if (static_cast<unsigned long long>(width) * height > kMaxLogoPixels) {
        lodepng_state_cleanup(&state);
        throw LogoTooLarge();
    }

    unsigned char* pixels = nullptr;
    const unsigned int error = lodepng_decode(&pixels, &width, &height, &state, in, bytes.size());
    lodepng_state_cleanup(&state);
    if (error != 0 || !pixels) {
        std::free(pixels);
        throw std::string("fail to load png data");
    }
    const PByteArray rgba(pixels, static_cast<unsigned long>(4ull * width * height));
    std::free(pixels);
    if (width == 0 || height == 0)
        throw std::string("bad logo size");
    return PImage(width, height, rgba, PImage::Rgba32);
}

// Lays the logo over the middle of the symbol, its longer side `percent` of the symbol's side.
// False when the logo is refused for its size: a picture without the logo asked for must
// not pass for a good one.
bool drawLogo(PPainter& painter, const PPropertyBag& bag, unsigned int symbolWidth, unsigned int symbolHeight)
{
    const PString logoText = bag.value(keys().logoImage, keys().noText).toPString();
    const unsigned int percent = bag.value(keys().logoSizePercentFromBarcode, keys().zero).toUInt();
    if (logoText.isEmpty() || percent == 0)
        return true;

    PImage logo;
    try {
        logo = decodeLogo(logoText.toStdString());
    } catch (const LogoTooLarge&) {
        return false;
    } catch (...) {
        // A broken logo must not cost the symbol: it is drawn without one.
        return true;
    }
    const unsigned int lw = logo.width();
    const unsigned int lh = logo.height();
    if (lw == 0 || lh == 0)
        return true;

    const double q = std::min(percent, 100u);
    const double k = lw < lh ? symbolHeight * q / 100.0 / lh : symbolWidth * q / 100.0 / lw;
    const unsigned int nw = static_cast<unsigned int>(lw * k);
    const unsigned int nh = static_cast<unsigned int>(lh * k);
    if (nw == 0 || nh == 0)
        return true;

    const PByteArray scaled = PImageScaler::resizeRgba(logo.data(), lw, lh, nw, nh);
    if (scaled.size() == 0)
        return true;
    const PImage resized(nw, nh, scaled, PImage::Rgba32);
    if (resized.width() == 0)
        return true;
    painter.drawImage((static_cast<int>(symbolWidth) - static_cast<int>(nw)) / 2,
                      (static_cast<int>(symbolHeight) - static_cast<int>(nh)) / 2, static_cast<int>(nw),
                      static_cast<int>(nh), resized, 0);
    return true;
}

} // namespace

PImage P2DBarcodeRenderer::render()
{
    // The error picture is made only when there is one: the base renderer draws just that.
    if (!canRender(nullptr))
        return PBarcodeRenderer::render();

    const PBarcode code = barcode();
    const PPropertyBag bag = settings();
    const int codeType = bag.value(keys().codeType, keys().zero).toInt();
    unsigned int width = bag.value(keys().width, keys().zero).toUInt();
    unsigned int height = bag.value(keys().height, keys().zero).toUInt();
    const int angle = static_cast<int>(bag.value(keys().canvasRotation, keys().zero).toUInt());
    unsigned int verticalAlign = bag.value(keys().barVerticalAlign, keys().two).toUInt();
    const bool transparent = bag.value(keys().bgTransparent, keys().no).toBool();
    const bool trim = bag.value(keys().removeExeedBackgroud, keys().no).toBool();
    const PString logoText = bag.value(keys().logoImage, keys().noText).toPString();
    const unsigned int logoPercent = bag.value(keys().logoSizePercentFromBarcode, keys().zero).toUInt();

    const bool swapped = isQuarterTurn(angle);
    unsigned int fw = swapped ? height : width;
    unsigned int fh = swapped ? width : height;
    const unsigned int bw = code.width();
    const unsigned int bh = code.height();
    // PDF417 rows are four modules high; the module is the largest whose rows still fit.
    const unsigned int rowModules = isPdf417(codeType) ? 4 : 1;
    const unsigned int module = std::max(1u, std::min(fw / bw, fh / (rowModules * bh)));
    const unsigned int moduleHeight = rowModules * module;
    const unsigned int symbolWidth = bw * module;
    const unsigned int symbolHeight = bh * moduleHeight;

    if (trim) {
        // QR Code keeps a wider rim than the others.
        const unsigned int d = isQr(codeType) ? 8 : 2;
        fw = symbolWidth + d;
        fh = symbolHeight + d;
        width = swapped ? fh : fw;
        height = swapped ? fw : fh;
        verticalAlign = 2;
    }

    const bool withLogo = isQr(codeType) && !logoText.isEmpty() && logoPercent != 0;
    PImage image = makeCanvas(width, height, transparent, withLogo);
    // Over the size limit the canvas is the null picture: nothing to paint on, and the
    // placement arithmetic would leave the int range.
    if (image.width() == 0 || image.height() == 0)
        return image;
    PPainter painter(&image);

    unsigned int centreY = fh / 2;
    if (!isQr(codeType) && !isDataMatrix(codeType)) {
        if (verticalAlign == 1)
            centreY = symbolHeight / 2;
        else if (verticalAlign == 3)
            centreY = fh - symbolHeight / 2;
    }
    const double cx = swapped ? centreY : fw / 2;
    const double cy = swapped ? fw / 2 : centreY;
    painter.setTransform(placementTransform(symbolWidth, symbolHeight, angle, cx, cy), false);

    const PByteArray data = code.data();
    const unsigned char* modules = data.constData();
    for (unsigned int i = 0; i < bh; ++i)
        drawModuleRow(painter, modules + std::size_t(i) * bw, bw, module, static_cast<int>(i * moduleHeight),
                      moduleHeight);

    if (isQr(codeType)) {
        painter.setTransform(pixelTransform(painter.transform()), false);
        if (!drawLogo(painter, bag, symbolWidth, symbolHeight))
            return getErrorImage(0, "bad logo size");
    }
    painter.end();
    return image;
}

unsigned int P2DBarcodeRenderer::minWidth() const
{
    const PBarcode code = barcode();
    if (!code.isValid())
        return 0;
    return code.width() + (isQr(settings().value(keys().codeType, keys().zero).toInt()) ? 4 : 0);
}

unsigned int P2DBarcodeRenderer::minHeight() const
{
    const PBarcode code = barcode();
    if (!code.isValid())
        return 0;
    const int codeType = settings().value(keys().codeType, keys().zero).toInt();
    // A PDF417 row takes four pixels at the least, or it would be clipped.
    if (isPdf417(codeType))
        return 4 * code.height();
    return code.height() + (isQr(codeType) ? 4 : 0);
}

bool P2DBarcodeRenderer::canRenderType(int type) const
{
    return type == 6 || type == 16 || isDataMatrix(type);
}
