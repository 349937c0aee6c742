#include "PDatamatrixGenerator.h"

#include <string>
#include <vector>

#include <dmtx.h>

#include "GS1.h"
#include "PError.h"

namespace {

constexpr int kGS1DataMatrix = 24;

struct SchemeOfType {
    int type;
    int scheme;
};

const SchemeOfType kSchemes[] = {
    {18, DmtxSchemeAscii},
    {19, DmtxSchemeBase256},
    {20, DmtxSchemeText},
    {21, DmtxSchemeC40},
    {22, DmtxSchemeX12},
    {23, DmtxSchemeEdifact},
    {24, DmtxSchemeAscii},
};

int schemeFor(int type)
{
    for (const auto& s : kSchemes)
        if (s.type == type)
            return s.scheme;
    return DmtxSchemeAscii;
}

// A pixel packing libdmtx knows no depth for.
constexpr int kNoPicture = -1;

// The modules of the picture libdmtx painted at one pixel a module, top row first.
std::string modulesOfPicture(const DmtxImage* image, int* w, int* h)
{
    *w = image->width;
    *h = image->height;
    const int bpp = image->bytesPerPixel;
    const int rowSize = image->rowSizeBytes;
    std::string modules(static_cast<size_t>(*w) * *h, '0');
    char* out = &modules[0];
    for (int y = 0; y < *h; ++y) {
        const unsigned char* px = image->pxl + static_cast<size_t>(y) * rowSize;
        for (int x = 0; x < *w; ++x, px += bpp)
            *out++ = *px == 0 ? '1' : '0';
    }
    return modules;
}

// The same modules read from the encoder's mapping matrix, as dmtxSymbolModuleStatus reads
// them for its painter: each data region framed by its solid L (left column, bottom row) and
// its dotted edges (top row, right column). The picture's top row is the symbol's last row.
std::string modulesOfMessage(const DmtxMessage* message, int sizeIdx, int* w, int* h)
{
    const int rows = dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, sizeIdx);
    const int cols = dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, sizeIdx);
    const int regionRows = dmtxGetSymbolAttribute(DmtxSymAttribDataRegionRows, sizeIdx);
    const int regionCols = dmtxGetSymbolAttribute(DmtxSymAttribDataRegionCols, sizeIdx);
    const int mappingCols = dmtxGetSymbolAttribute(DmtxSymAttribMappingMatrixCols, sizeIdx);
    const int mappingRows = dmtxGetSymbolAttribute(DmtxSymAttribMappingMatrixRows, sizeIdx);
    if (rows <= 0 || cols <= 0 || regionRows <= 0 || regionCols <= 0 ||
        static_cast<size_t>(mappingRows) * static_cast<size_t>(mappingCols) != message->arraySize)
        return std::string();
    *w = cols;
    *h = rows;
    std::string modules(static_cast<size_t>(cols) * rows, '0');
    char* out = &modules[0];
    for (int y = 0; y < rows; ++y) {
        const int symbolRow = rows - 1 - y;
        const int rowInRegion = symbolRow % (regionRows + 2);
        // Meaningful on the rows of data only; the others are finder and timing rows.
        const int mappingRow = y - 1 - 2 * (y / (regionRows + 2));
        for (int x = 0; x < cols; ++x) {
            const int colInRegion = x % (regionCols + 2);
            bool dark;
            if (rowInRegion == 0 || colInRegion == 0) {
                dark = true;
            } else if (rowInRegion == regionRows + 1) {
                dark = (x & 1) == 0;
            } else if (colInRegion == regionCols + 1) {
                dark = (symbolRow & 1) == 0;
            } else {
                const int mappingCol = x - 1 - 2 * (x / (regionCols + 2));
                if (mappingRow < 0 || mappingRow >= mappingRows || mappingCol < 0 || mappingCol >= mappingCols)
                    return std::string();
                dark = (message->array[static_cast<size_t>(mappingRow) * static_cast<size_t>(mappingCols) +
                                       static_cast<size_t>(mappingCol)] &
                        DmtxModuleOnRed) != 0;
            }
            *out++ = dark ? '1' : '0';
        }
    }
    return modules;
}

} // namespace

struct PDatamatrixGeneratorPrivate {
    int validity = -1;
    std::string data;
    PBarcode barcode;
    PString value;
    int scheme = -1;
    std::string prepared;  // GS1 only: the data before the conversion, FNC1 in front for raw input
};

PDatamatrixGenerator::PDatamatrixGenerator() : PAbstractBarcodeGenerator(18), d(new PDatamatrixGeneratorPrivate) {}

PDatamatrixGenerator::~PDatamatrixGenerator() = default;

void PDatamatrixGenerator::onChange()
{
    static const PString kCodeType("CodeType"), kInputDataType("InputDataType");
    const PPropertyBag bag = settings();
    const int codeType = bag.value(kCodeType, PVariant()).toInt();
    const PString value = codeValueSetting();
    std::string prepared;
    if (codeType == kGS1DataMatrix) {
        prepared = value.toStdString();
        const int inputDataType = bag.value(kInputDataType, PVariant()).toInt();
        if (inputDataType != 0 && (prepared.empty() || static_cast<unsigned char>(prepared[0]) != GS1_FNC1))
            prepared.insert(prepared.begin(), static_cast<char>(GS1_FNC1));
    }
    // For GS1 data "InputDataType" changes what is encoded; elsewhere it means nothing.
    if (sameCodeValue(d->value, value) && codeType == type() && prepared == d->prepared)
        return;

    changeType(codeType);
    d.reset(new PDatamatrixGeneratorPrivate);
    d->value = value;
    d->data = value.toStdString();
    d->scheme = schemeFor(codeType);
    if (codeType != kGS1DataMatrix)
        return;

    d->prepared = prepared;
    d->data = prepared;
    try {
        PError error;  // text that is no GS1 data comes back unchanged
        d->data = text2gs1raw(d->data, &error);
    } catch (...) {
        d->data.clear();
    }
}

bool PDatamatrixGenerator::isValid() const
{
    if (d->validity < 0)
        d->validity = d->data.empty() ? 0 : 1;
    return d->validity == 1;
}

PString PDatamatrixGenerator::codeText() const { return PString(); }
bool PDatamatrixGenerator::codeIsRaw() const { return isValid(); }
PString PDatamatrixGenerator::codeCS() const { return PString(); }

PBarcode PDatamatrixGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;

    DmtxEncode* enc = dmtxEncodeCreate();
    if (!enc)
        return PBarcode();
    dmtxEncodeSetProp(enc, DmtxPropScheme, d->scheme);
    dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
    // The library paints its picture one pixel and one call at a time after the modules are
    // placed. A packing it has no depth for stops it there, with the module matrix complete;
    // a library that refuses the packing paints one byte a pixel instead.
    const bool unpainted = dmtxEncodeSetProp(enc, DmtxPropPixelPacking, kNoPicture) == DmtxPass;
    if (!unpainted)
        dmtxEncodeSetProp(enc, DmtxPropPixelPacking, DmtxPack8bppK);
    dmtxEncodeSetProp(enc, DmtxPropImageFlip, DmtxFlipNone);
    dmtxEncodeSetProp(enc, DmtxPropRowPadBytes, 0);
    // Only GS1 data carries FNC1; elsewhere 0xE8 is an ordinary byte (a UTF-8 lead byte).
    if (type() == kGS1DataMatrix)
        dmtxEncodeSetProp(enc, DmtxPropFnc1, GS1_FNC1);

    std::vector<unsigned char> input(d->data.begin(), d->data.end());
    input.push_back(0);
    const bool painted = dmtxEncodeDataMatrix(enc, static_cast<int>(d->data.size()), input.data()) == DmtxPass;
    // libdmtx interleaves the error correction of the 144 x 144 symbol in its own order, not the
    // one ISO/IEC 16022 gives for its two shorter blocks, so other readers fail on it: data that
    // needs it is refused as too long.
    std::string modules;
    int w = 0, h = 0;
    if (enc->region.sizeIdx != DmtxSymbol144x144) {
        if (painted && enc->image)
            modules = modulesOfPicture(enc->image, &w, &h);
        else if (!painted && unpainted && enc->message && enc->message->array)
            modules = modulesOfMessage(enc->message, enc->region.sizeIdx, &w, &h);
    }
    dmtxEncodeDestroy(&enc);
    if (modules.empty())
        return PBarcode();

    d->barcode = makeBarcode(modules, w, h, PString(), d->value, PString());
    return d->barcode;
}
