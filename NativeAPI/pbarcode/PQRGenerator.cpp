#include "PQRGenerator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qrcodegen.h>

namespace {

// Mask choice without qrcodegen_Mask_AUTO. AUTO draws and scores all eight masks module by
// module; here the symbol is encoded once with mask 0, unmasked, and the eight candidates are
// scored on bit-packed rows and columns by the same penalty rule (ISO/IEC 18004 7.8.3 as
// qrcodegen counts it: N1 = 3, N2 = 3, N3 = 40, N4 = 10, light border around finder-like runs).
// The winner (the first of the lowest score) is the symbol AUTO gives.

const int kMaxSize = 177;
const int kWords = 3; // 64-bit words per row of at most 177 modules

struct Line {
    uint64_t w[kWords] = {0, 0, 0};
    bool get(int i) const { return (w[i >> 6] >> (i & 63)) & 1; }
    void set(int i, bool v)
    {
        const uint64_t bit = uint64_t(1) << (i & 63);
        w[i >> 6] = v ? (w[i >> 6] | bit) : (w[i >> 6] & ~bit);
    }
};

using Grid = std::vector<Line>; // rows (bit x of row y) or columns (bit y of column x)

bool maskBit(int mask, int x, int y)
{
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Every mask pattern repeats after 12 rows and after 12 columns.
struct MaskTables {
    Line rows[8][12];    // bit x of the pattern row y
    Line columns[8][12]; // bit y of the pattern column x
    MaskTables()
    {
        for (int m = 0; m < 8; ++m)
            for (int r = 0; r < 12; ++r)
                for (int i = 0; i < kMaxSize; ++i) {
                    rows[m][r].set(i, maskBit(m, i, r));
                    columns[m][r].set(i, maskBit(m, r, i));
                }
    }
};

const MaskTables& maskTables()
{
    static const MaskTables tables;
    return tables;
}

void fillRect(Grid& rows, Grid& columns, int x, int y, int w, int h)
{
    for (int dy = 0; dy < h; ++dy)
        for (int dx = 0; dx < w; ++dx) {
            rows[y + dy].set(x + dx, true);
            columns[x + dx].set(y + dy, true);
        }
}

// Function modules of a version (finders with separators and format areas, timing, alignment,
// version areas): the modules no mask touches.
void functionModules(int version, Grid& rows, Grid& columns)
{
    const int n = version * 4 + 17;
    fillRect(rows, columns, 6, 0, 1, n);
    fillRect(rows, columns, 0, 6, n, 1);
    fillRect(rows, columns, 0, 0, 9, 9);
    fillRect(rows, columns, n - 8, 0, 8, 9);
    fillRect(rows, columns, 0, n - 8, 9, 8);
    if (version > 1) {
        const int count = version / 7 + 2;
        const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        int positions[7];
        positions[0] = 6;
        for (int i = count - 1, pos = version * 4 + 10; i >= 1; --i, pos -= step)
            positions[i] = pos;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
                if (!((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)))
                    fillRect(rows, columns, positions[i] - 2, positions[j] - 2, 5, 5);
    }
    if (version >= 7) {
        fillRect(rows, columns, n - 11, 0, 3, 6);
        fillRect(rows, columns, 0, n - 11, 6, 3);
    }
}

// The 15 format bits for the level bits (as stored in the symbol) and a mask.
int formatBits(int levelBits, int mask)
{
    const int data = levelBits << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return (data << 10 | rem) ^ 0x5412;
}

// Module positions (x, y) of format bit i, both copies.
template <typename F>
void forEachFormatModule(int n, F f)
{
    for (int i = 0; i <= 5; ++i)
        f(i, 8, i);
    f(6, 8, 7);
    f(7, 8, 8);
    f(8, 7, 8);
    for (int i = 9; i < 15; ++i)
        f(i, 14 - i, 8);
    for (int i = 0; i < 8; ++i)
        f(i, n - 1 - i, 8);
    for (int i = 8; i < 15; ++i)
        f(i, 8, n - 15 + i);
}

struct RunHistory {
    int h[7] = {0, 0, 0, 0, 0, 0, 0};
    int n;
    explicit RunHistory(int size) : n(size) {}
    void add(int run)
    {
        if (h[0] == 0)
            run += n; // light border before the line
        // Written out: a loop here becomes a call to memmove.
        h[6] = h[5];
        h[5] = h[4];
        h[4] = h[3];
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = run;
    }
    int patterns() const
    {
        const int m = h[1];
        const bool core = m > 0 && h[2] == m && h[3] == m * 3 && h[4] == m && h[5] == m;
        return (core && h[0] >= m * 4 && h[6] >= m ? 1 : 0) + (core && h[6] >= m * 4 && h[0] >= m ? 1 : 0);
    }
};

// N1 and N3 of one line of n modules, walking its runs from one colour change to the next.
long linePenalty(const Line& line, int n)
{
    long result = 0;
    RunHistory history(n);
    bool color = false;
    int start = 0;
    uint64_t carry = 0;
    for (int k = 0; k < kWords && k * 64 < n; ++k) {
        uint64_t word = line.w[k];
        if (n - k * 64 < 64)
            word &= (uint64_t(1) << (n - k * 64)) - 1;
        // Bit x set where module x differs from module x - 1 (light before the line).
        uint64_t changes = word ^ ((word << 1) | carry);
        carry = word >> 63;
        if (n - k * 64 < 64)
            changes &= (uint64_t(1) << (n - k * 64)) - 1;
        while (changes) {
            const int x = k * 64 + __builtin_ctzll(changes);
            changes &= changes - 1;
            const int run = x - start;
            if (run >= 5)
                result += 3 + (run - 5);
            history.add(run);
            if (!color)
                result += history.patterns() * 40;
            color = !color;
            start = x;
        }
    }
    const int run = n - start;
    if (run >= 5)
        result += 3 + (run - 5);
    int last = run;
    if (color) {
        history.add(last);
        last = 0;
    }
    history.add(last + n); // light border after the line
    result += history.patterns() * 40;
    return result;
}

long penaltyOf(const Grid& rows, const Grid& columns, int n)
{
    long result = 0;
    for (int i = 0; i < n; ++i)
        result += linePenalty(rows[i], n) + linePenalty(columns[i], n);

    // 2 × 2 blocks of one colour: bit x of `same` says modules x and x + 1 of both rows and
    // the two rows at x and x + 1 agree.
    long blocks = 0;
    long dark = 0;
    for (int y = 0; y < n; ++y) {
        for (int k = 0; k < kWords; ++k)
            dark += __builtin_popcountll(rows[y].w[k]);
        if (y + 1 == n)
            continue;
        for (int k = 0; k < kWords && k * 64 < n - 1; ++k) {
            const uint64_t a = rows[y].w[k], b = rows[y + 1].w[k];
            const uint64_t aNext = (a >> 1) | (k + 1 < kWords ? rows[y].w[k + 1] << 63 : 0);
            const uint64_t bNext = (b >> 1) | (k + 1 < kWords ? rows[y + 1].w[k + 1] << 63 : 0);
            uint64_t same = ~(a ^ b) & ~(a ^ aNext) & ~(b ^ bNext);
            if (n - 1 - k * 64 < 64)
                same &= (uint64_t(1) << (n - 1 - k * 64)) - 1;
            blocks += __builtin_popcountll(same);
        }
    }
    result += blocks * 3;

    const long total = long(n) * n;
    const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
    return result + k * 10;
}

// The mask qrcodegen_Mask_AUTO would choose for a symbol drawn with mask 0, and the rows of the
// symbol drawn with it; -1 when the format bits cannot be read back.
int bestMask(const uint8_t* qr, int version, Grid* bestRows)
{
    const int n = qrcodegen_getSize(qr);
    Grid functionRows(n), functionColumns(n);
    functionModules(version, functionRows, functionColumns);

    const MaskTables& tables = maskTables();
    Grid plainRows(n), plainColumns(n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool v = qrcodegen_getModule(qr, x, y);
            plainRows[y].set(x, v);
            plainColumns[x].set(y, v);
        }
    // Data modules only: inside the symbol and not a function module.
    Line inside;
    for (int i = 0; i < n; ++i)
        inside.set(i, true);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < kWords; ++k) {
            functionRows[i].w[k] = inside.w[k] & ~functionRows[i].w[k];
            functionColumns[i].w[k] = inside.w[k] & ~functionColumns[i].w[k];
        }
    Grid& dataRows = functionRows;
    Grid& dataColumns = functionColumns;
    // Take mask 0 off the data modules.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < kWords; ++k) {
            plainRows[i].w[k] ^= tables.rows[0][i % 12].w[k] & dataRows[i].w[k];
            plainColumns[i].w[k] ^= tables.columns[0][i % 12].w[k] & dataColumns[i].w[k];
        }
    // The first copy of the format word, drawn with mask 0, tells the level it was drawn for.
    int drawn = 0;
    int calls = 0;
    forEachFormatModule(n, [&](int bit, int x, int y) {
        if (calls++ < 15 && plainRows[y].get(x))
            drawn |= 1 << bit;
    });
    int levelBits = -1;
    for (int l = 0; l < 4; ++l)
        if (formatBits(l, 0) == drawn)
            levelBits = l;
    if (levelBits < 0)
        return -1;

    Grid rows(n), columns(n);
    int best = -1;
    long bestPenalty = 0;
    for (int mask = 0; mask < 8; ++mask) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < kWords; ++k) {
                rows[i].w[k] = plainRows[i].w[k] ^ (tables.rows[mask][i % 12].w[k] & dataRows[i].w[k]);
                columns[i].w[k] = plainColumns[i].w[k] ^ (tables.columns[mask][i % 12].w[k] & dataColumns[i].w[k]);
            }
        const int bits = formatBits(levelBits, mask);
        forEachFormatModule(n, [&](int bit, int x, int y) {
            const bool v = (bits >> bit) & 1;
            rows[y].set(x, v);
            columns[x].set(y, v);
        });
        const long penalty = penaltyOf(rows, columns, n);
        if (best < 0 || penalty < bestPenalty) {
            best = mask;
            bestPenalty = penalty;
            *bestRows = rows;
        }
    }
    return best;
}

} // namespace

struct PQRGeneratorPrivate {
    int validity = -1;
    std::string data;  // UTF-8
    PBarcode barcode;
    PString value;
    int level = 0;
};

PQRGenerator::PQRGenerator() : PAbstractBarcodeGenerator(16), d(new PQRGeneratorPrivate) {}

PQRGenerator::~PQRGenerator() = default;

void PQRGenerator::onChange()
{
    const PString value = codeValueSetting();
    static const PString kLevel("ECL");
    const int level = static_cast<int>(settings().value(kLevel, PVariant()).toUInt());
    if (sameCodeValue(d->value, value) && level == d->level)
        return;
    d.reset(new PQRGeneratorPrivate);
    d->value = value;
    d->data = value.toStdString();
    d->level = level;
}

bool PQRGenerator::isValid() const
{
    if (d->validity < 0) {
        // qrcodegen knows only the four levels; anything else must not reach it.
        d->validity = !d->data.empty() && d->level >= qrcodegen_Ecc_LOW && d->level <= qrcodegen_Ecc_HIGH;
    }
    return d->validity == 1;
}

PString PQRGenerator::codeText() const { return isValid() ? PString() : d->value; }
bool PQRGenerator::codeIsRaw() const { return isValid(); }
PString PQRGenerator::codeCS() const { return PString(); }

PBarcode PQRGenerator::generate() const
{
    if (!isValid())
        return PBarcode();
    if (d->barcode.isValid())
        return d->barcode;

    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX), qr(qrcodegen_BUFFER_LEN_MAX);
    const auto ecl = static_cast<qrcodegen_Ecc>(d->level);
    const bool binary = std::memchr(d->data.data(), 0, d->data.size()) != nullptr;
    // A zero unit would end the text early and lose the rest: such data goes as bytes.
    if (binary && d->data.size() > qrcodegen_BUFFER_LEN_MAX)
        return PBarcode();
    auto encode = [&](qrcodegen_Mask mask) {
        if (!binary)
            return qrcodegen_encodeText(d->data.c_str(), temp.data(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                        qrcodegen_VERSION_MAX, mask, true);
        std::memcpy(temp.data(), d->data.data(), d->data.size());
        return qrcodegen_encodeBinary(temp.data(), d->data.size(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                      qrcodegen_VERSION_MAX, mask, true);
    };
    if (!encode(qrcodegen_Mask_0))
        return PBarcode();
    const int n = qrcodegen_getSize(qr.data());
    Grid rows;
    const int mask = bestMask(qr.data(), (n - 17) / 4, &rows);
    std::string modules;
    modules.reserve(static_cast<size_t>(n) * n);
    if (mask >= 0) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                modules.push_back(rows[y].get(x) ? '1' : '0');
    } else {
        if (!encode(qrcodegen_Mask_AUTO))
            return PBarcode();
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                modules.push_back(qrcodegen_getModule(qr.data(), x, y) ? '1' : '0');
    }
    d->barcode = makeBarcode(modules, n, n, codeText(), d->value, codeCS());
    return d->barcode;
}
