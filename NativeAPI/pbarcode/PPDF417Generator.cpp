/*
 * Converts a message to rows of codewords and draws each row as start pattern, codeword patterns
 * and stop pattern, one byte per module. onChange starts a new record when value, level or
 * requested size differs. isValid runs the conversion once and keeps the codewords; generate needs
 * them, so it calls isValid first, and then caches the barcode.
 */
#include "PPDF417Generator.h"

#include <cstring>
#include <string>

#include "PDF417.h"

const char g_PDF417Start[] = "11111111010101000";
const char g_PDF417Stop[] = "111111101000101001";

struct PPDF417GeneratorPrivate {
    int validity = -1;
    std::string message;  // UTF-8
    PBarcode barcode;
    PString value;
    uint32_t level = 0;
    uint32_t columns = 0;  // size used, 0 = choose
    uint32_t rows = 0;
    PDF417Symbol codewords;
    // The size as requested, so that a change of it is seen by onChange.
    uint32_t requestedColumns = 0;
    uint32_t requestedRows = 0;
};

PPDF417Generator::PPDF417Generator() : PAbstractBarcodeGenerator(6), d(new PPDF417GeneratorPrivate) {}

PPDF417Generator::~PPDF417Generator() = default;

void PPDF417Generator::onChange()
{
    static const PString kLevel("ECL"), kColumns("PDF417ColumnsCount"), kRows("PDF417RowsCount");
    const PPropertyBag bag = settings();
    const PString value = codeValueSetting();
    const uint32_t level = bag.value(kLevel, PVariant()).toUInt();
    const uint32_t columns = bag.value(kColumns, PVariant()).toUInt();
    const uint32_t rows = bag.value(kRows, PVariant()).toUInt();
    if (sameCodeValue(d->value, value) && level == d->level && columns == d->requestedColumns
        && rows == d->requestedRows)
        return;
    // A new record drops codewords, size, validity and barcode together, so nothing derived from
    // the old settings survives.
    d.reset(new PPDF417GeneratorPrivate);
    d->value = value;
    d->message = value.toStdString();
    d->level = level;
    d->requestedColumns = columns;
    d->requestedRows = rows;
}

bool PPDF417Generator::isValid() const
{
    if (d->validity >= 0)
        return d->validity == 1;
    // Set before the checks, so that an early return is remembered as a failure.
    d->validity = 0;
    if (d->message.empty())
        return false;
    // Both numbers must be in range or neither is used: 30 columns with 10 rows leaves both at 0.
    if (d->requestedColumns >= 1 && d->requestedColumns <= 29 && d->requestedRows >= 3 && d->requestedRows <= 89) {
        d->columns = d->requestedColumns;
        d->rows = d->requestedRows;
    }
    if (PDF417_convertMessage(d->message, d->columns, d->rows, d->level, d->codewords))
        d->validity = 1;
    return d->validity == 1;
}

PString PPDF417Generator::codeText() const { return isValid() ? PString() : d->value; }
bool PPDF417Generator::codeIsRaw() const { return isValid(); }
PString PPDF417Generator::codeCS() const { return PString(); }

PBarcode PPDF417Generator::generate() const
{
    if (!isValid() || d->codewords.empty() || d->columns == 0 || d->rows == 0)
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;

    // Start, the codewords' patterns of the row's cluster and stop, 17 modules each but the stop's 18.
    const uint32_t width = 17 * d->columns + 69;
    const size_t rows = d->codewords.size();
    // With 3 columns the width is 120: start 17, five codewords 85, stop 18.
    PByteArray modules(static_cast<unsigned long>(size_t(width) * rows));
    unsigned char* out = modules.data();
    for (size_t r = 0; r < rows; ++r) {
        const char* const* cluster = g_PDF417Tables[r % 3];
        // The two codewords beyond the columns are counted in the width's 69; another count would
        // not match the row's room in the buffer.
        if (d->codewords[r].size() != d->columns + 2)
            return PBarcode();
        std::memcpy(out, g_PDF417Start, 17);
        out += 17;
        for (uint16_t cw : d->codewords[r]) {
            // The barcode is cached only after the last row, so giving up here keeps no partial
            // symbol.
            if (!cluster[cw])
                return PBarcode();
            std::memcpy(out, cluster[cw], 17);
            out += 17;
        }
        std::memcpy(out, g_PDF417Stop, 18);
        out += 18;
    }
    d->barcode = makeBarcode(modules, width, static_cast<unsigned int>(d->codewords.size()), codeText(), d->value,
                             codeCS());
    return d->barcode;
}
