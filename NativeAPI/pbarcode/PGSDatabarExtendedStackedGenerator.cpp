#include "PGSDatabarExtendedStackedGenerator.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "GS1.h"
#include "GS1DatabarExpStackBinaryStringMaker.h"
#include "GS1DatabarExpStackDrawer.h"
#include "GS1DatabarExpStackSymbolSignsMaker.h"

struct PGSDatabarExtendedStackedGeneratorPrivate {
    int validity = -1;
    std::string encoded;  // UTF-8, with FNC1 in front when "InputDataType" asks for raw data
    PBarcode barcode;
    PString value;
    int fallbackMethod = GS1_DATABAR_ROW_COUNT_BEST_SCALE;
    int rowCount = 2;
    PVariant rowCountValue;  // rowCount as a value, see onChange
    std::string spare;       // room for the next value's prepared data
    // The drawing area the automatic row count was chosen for.
    unsigned int areaWidth = 0;
    unsigned int areaHeight = 0;
};

PGSDatabarExtendedStackedGenerator::PGSDatabarExtendedStackedGenerator()
    : PAbstractBarcodeGenerator(17), d(new PGSDatabarExtendedStackedGeneratorPrivate)
{
}

PGSDatabarExtendedStackedGenerator::~PGSDatabarExtendedStackedGenerator() = default;

void PGSDatabarExtendedStackedGenerator::onChange()
{
    static const PString kRowCount("GS1DatabarRowCount"), kInputDataType("InputDataType");
    const PPropertyBag bag = settings();
    // The row count in force stands for an absent setting, kept as a value so that no call
    // makes one.
    if (!d->rowCountValue.isValid() || d->rowCountValue.toInt() != d->rowCount)
        d->rowCountValue = PVariant(d->rowCount);
    const int rowCount = bag.value(kRowCount, d->rowCountValue).toInt();
    const PString value = codeValueSetting();
    // Prepared in the record's spare string, whose room is kept from value to value.
    std::string& encoded = d->spare;
    encoded.clear();
    assignUtf8(encoded, value);
    if (bag.value(kInputDataType, PVariant()).toInt() != 0 &&
        (encoded.empty() || static_cast<unsigned char>(encoded[0]) != GS1_FNC1))
        encoded.insert(encoded.begin(), static_cast<char>(GS1_FNC1));
    // The fallback row count (a setting below 1) depends on the drawing area, so a new area is
    // a change then; otherwise the area is not compared, and not read here.
    static const PString kWidth("Width"), kHeight("Height");
    const bool automatic = rowCount < 1;
    const unsigned int areaWidth = automatic ? bag.value(kWidth, PVariant()).toUInt() : d->areaWidth;
    const unsigned int areaHeight = automatic ? bag.value(kHeight, PVariant()).toUInt() : d->areaHeight;
    const bool sameArea = !automatic || (areaWidth == d->areaWidth && areaHeight == d->areaHeight);
    // "InputDataType" changes what is encoded: compared through the prepared data.
    if (sameCodeValue(d->value, value) && encoded == d->encoded && rowCount == d->rowCount && sameArea)
        return;
    d->validity = -1;
    d->barcode = PBarcode();
    d->value = value;
    d->encoded.swap(encoded);
    d->rowCount = rowCount;
    d->areaWidth = areaWidth;
    d->areaHeight = areaHeight;
}

bool PGSDatabarExtendedStackedGenerator::isValid() const
{
    if (d->validity < 0)
        d->validity = d->encoded.empty() ? 0 : 1;
    return d->validity == 1;
}

bool PGSDatabarExtendedStackedGenerator::codeIsRaw() const { return isValid(); }

PString PGSDatabarExtendedStackedGenerator::codeText() const { return isValid() ? d->value : PString(); }

PString PGSDatabarExtendedStackedGenerator::codeCS() const { return PString(); }

PBarcode PGSDatabarExtendedStackedGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;

    // Only bracketed GS1 text, or data the caller marked as raw with a leading FNC1, is GS1 data.
    // Both begin with FNC1 here: converted text always does, and text that does not convert
    // comes back as it was, so it does only when it was marked.
    std::string raw = text2gs1raw(d->encoded, nullptr);
    if (raw.empty() || static_cast<unsigned char>(raw[0]) != GS1_FNC1)
        return PBarcode();
    raw.erase(0, 1);

    // The encoder's strings and lists are kept by each thread from symbol to symbol: each
    // step starts them afresh, and their room is what would otherwise be allocated anew.
    thread_local GS1DatabarExpStackBinaryStringMaker binaryMaker;
    thread_local std::string binary;
    thread_local std::vector<GS1DatabarExpStackSymbolSign> signs;
    thread_local std::vector<int> elements;
    binary.clear();
    if (!binaryMaker.BuildBinaryString(raw, binary))
        return PBarcode();

    int characters = 0;
    GS1DatabarExpStackSymbolSignsMaker::MakeDataSymbolSigns(binary, signs, characters);
    GS1DatabarExpStackSymbolSign check{};
    GS1DatabarExpStackSymbolSignsMaker::MakeCheckSymbolSign(signs, characters, check);
    GS1DatabarExpStackSymbolSignsMaker::MakeBarcodeElements(signs, characters, check, elements);

    const int method = d->rowCount < 1 ? d->fallbackMethod : d->rowCount;
    // Only the automatic methods look at the drawing area.
    int width = 0, height = 0;
    if (method >= GS1_DATABAR_ROW_COUNT_BEST_SCALE) {
        static const PString kWidth("Width"), kHeight("Height");
        const PPropertyBag bag = settings();
        width = static_cast<int>(bag.value(kWidth, PVariant()).toUInt());
        height = static_cast<int>(bag.value(kHeight, PVariant()).toUInt());
    }
    int rows = 0, pairsPerRow = 0, scale = 0;
    GS1DatabarExpStackSizesCalculator sizes;
    if (!sizes.CalcSizes(method, width, height, characters, rows, pairsPerRow, scale) || rows == 0)
        return PBarcode();

    thread_local GS1DatabarExpStackDrawer drawer;
    thread_local GS1DatabarExpStackDrawStructure matrix;
    drawer.BuildGS1DatabarExpStackDrawStructure(elements, characters, rows, matrix);

    const int rowCount = matrix.GetRowCount(), columnCount = matrix.GetColumnCount();
    // Modules straight into the barcode's bytes; the line kinds as units of the pattern text.
    PByteArray modules(static_cast<unsigned long>(rowCount) * static_cast<unsigned long>(std::max(columnCount, 0)));
    thread_local std::vector<unsigned short> lines;
    lines.assign(static_cast<size_t>(rowCount), 'S');
    unsigned char* out = modules.size() ? modules.data() : nullptr;
    for (int row = 0; row < rowCount && columnCount > 0; ++row) {
        // The bars of a line are the pattern's characters already.
        std::memcpy(out, matrix.Bars(row), static_cast<size_t>(columnCount));
        out += columnCount;
        if (matrix.Module(row, 0).kind == 1)
            lines[static_cast<size_t>(row)] = 'R';
    }
    static const PString kRSPattern("RSPattern");
    KeyValue<PString, PVariant> props;
    props.setValue(kRSPattern, PVariant(lines.empty() ? PString("")
                                                      : PString(lines.data(), static_cast<unsigned long>(lines.size()))));
    // Built member by member: a default record would make texts only to drop them.
    PBarcodePrivate record{type(),
                           static_cast<uint32_t>(columnCount),
                           static_cast<uint32_t>(rowCount),
                           modules,
                           codeText(),
                           d->value,
                           codeCS(),
                           props};
    d->barcode = PBarcode(std::move(record));
    return d->barcode;
}
