/*
 * Turns a byte string into the dark and light modules of a square Data Matrix symbol. The bytes
 * become codewords, the smallest table row that holds them fixes the symbol, and padding then
 * fills that row's capacity before error correction words are computed over data and padding
 * together. Placement spreads the bits of those words over a mapping matrix without frames, and
 * the last step cuts that matrix into regions and draws the frames around them. The steps depend
 * on this order, since each one takes its sizes from the chosen row.
 */
#include "DatamatrixAscii.h"

#include <cstdint>
#include <vector>

namespace {

// One square symbol: side in modules, side of a data region, data codewords, error
// correction codewords of one block, interleaved blocks.
struct SquareSymbol {
    // Includes the frames, so size is a multiple of region + 2: 32 is 2 * (14 + 2) and 132 is 6 *
    // (20 + 2).
    int size;
    int region;
    // Counts the whole symbol, unlike blockErrorWords: the 52 x 52 row has 204 data words and 2 *
    // 42 = 84 error words, 288 in all, which is 48 * 48 / 8.
    int dataWords;
    int blockErrorWords;
    int blocks;
};

// ISO/IEC 16022 table 7, square symbols up to 132 x 132.
const SquareSymbol kSymbols[] = {
    {10, 8, 3, 5, 1},       {12, 10, 5, 7, 1},      {14, 12, 8, 10, 1},     {16, 14, 12, 12, 1},
    {18, 16, 18, 14, 1},    {20, 18, 22, 18, 1},    {22, 20, 30, 20, 1},    {24, 22, 36, 24, 1},
    {26, 24, 44, 28, 1},    {32, 14, 62, 36, 1},    {36, 16, 86, 42, 1},    {40, 18, 114, 48, 1},
    {44, 20, 144, 56, 1},   {48, 22, 174, 68, 1},   {52, 24, 204, 42, 2},   {64, 14, 280, 56, 2},
    {72, 16, 368, 36, 4},   {80, 18, 456, 48, 4},   {88, 20, 576, 56, 4},   {96, 22, 696, 68, 4},
    {104, 24, 816, 56, 6},  {120, 18, 1050, 68, 6}, {132, 20, 1304, 62, 8},
};

// A marker only when the caller asks for FNC1; otherwise the same byte is ordinary data and takes
// the upper shift.
const unsigned char kFnc1Byte = 0xE8;

// ASCII encodation: digit pairs, bytes above 127 behind an upper shift, FNC1 as 232.
std::vector<unsigned char> asciiCodewords(const std::string& data, bool fnc1)
{
    std::vector<unsigned char> words;
    words.reserve(data.size() + 4);
    const auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (isDigit(c) && i + 1 < data.size() && isDigit(static_cast<unsigned char>(data[i + 1]))) {
            // Pairs are taken greedily from the left: "123" gives 130 + 12 = 142, then the single
            // '3' gives 51 + 1 = 52.
            words.push_back(static_cast<unsigned char>(130 + (c - '0') * 10 + (data[i + 1] - '0')));
            ++i;
        } else if (fnc1 && c == kFnc1Byte) {
            // Tested before the general branches because the marker byte lies above 127 and would
            // otherwise be encoded as shifted data.
            words.push_back(232);
        } else if (c < 128) {
            words.push_back(static_cast<unsigned char>(c + 1));
        } else {
            // One such byte costs two words: 233 becomes 235, 106.
            words.push_back(235);
            words.push_back(static_cast<unsigned char>(c - 128 + 1));
        }
    }
    return words;
}

// Pads: 129 first, then the 253-state randomised 129 at each further position (1-based).
void pad(std::vector<unsigned char>* words, int capacity)
{
    // The first pad stays plain because it marks the end of the data; a full symbol gets none.
    if (static_cast<int>(words->size()) < capacity)
        words->push_back(129);
    while (static_cast<int>(words->size()) < capacity) {
        const int position = static_cast<int>(words->size()) + 1;
        // Position 2 gives 129 + 45 + 1 = 175. Position 3 gives 129 + 194 + 1 = 324, which wraps
        // to 70, so the result stays within 1 to 254.
        int value = 129 + (149 * position) % 253 + 1;
        if (value > 254)
            value -= 254;
        words->push_back(static_cast<unsigned char>(value));
    }
}

// GF(256) with the prime polynomial x^8 + x^5 + x^3 + x^2 + 1 (301).
struct Galois {
    // Twice the period and a little more, so the sum of two logarithms, at most 508, indexes it
    // without a modulo.
    unsigned char exp[512];
    unsigned char log[256];
    Galois()
    {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<unsigned char>(x);
            log[x] = static_cast<unsigned char>(i);
            x <<= 1;
            // Brings x back to eight bits: 128 doubled is 256, and 256 ^ 301 is 45, so exp[8] is
            // 45.
            if (x & 0x100)
                x ^= 301;
        }
        for (int i = 255; i < 512; ++i)
            exp[i] = exp[i - 255];
        // Zero has no logarithm; this entry is only a filler, and mul tests for zero before it
        // looks anything up.
        log[0] = 0;
    }
    unsigned char mul(unsigned char a, unsigned char b) const
    {
        return a && b ? exp[log[a] + log[b]] : 0;
    }
};

const Galois& galois()
{
    // Built once, on the first call, and shared by later ones.
    static const Galois field;
    return field;
}

// Reed-Solomon error correction of each interleaved block, written after the data words:
// block b holds the words b, b + blocks, b + 2 * blocks, ...
void addErrorCorrection(std::vector<unsigned char>* words, const SquareSymbol& symbol)
{
    const Galois& gf = galois();
    const int n = symbol.blockErrorWords;
    // Generator polynomial (x - a^1)(x - a^2)...(x - a^n), highest coefficient first.
    std::vector<unsigned char> generator(1, 1);
    // Each pass multiplies by one more factor; subtraction is XOR in this field. Starting from
    // {1}, the factor with a = 2 gives {1, 2}, and the next, with 4, gives {1, 6, 8}.
    for (int i = 1; i <= n; ++i) {
        std::vector<unsigned char> next(generator.size() + 1, 0);
        for (size_t j = 0; j < generator.size(); ++j) {
            next[j] ^= generator[j];
            next[j + 1] ^= gf.mul(generator[j], gf.exp[i]);
        }
        generator.swap(next);
    }
    const int blocks = symbol.blocks;
    const int dataWords = symbol.dataWords;
    // Relies on pad having filled the data part exactly, so that the new zero words are the error
    // correction area.
    words->resize(static_cast<size_t>(dataWords + n * blocks), 0);
    std::vector<unsigned char> remainder(static_cast<size_t>(n));
    for (int b = 0; b < blocks; ++b) {
        // Each block is a separate division, so nothing may carry over from the one before.
        std::fill(remainder.begin(), remainder.end(), 0);
        for (int i = b; i < dataWords; i += blocks) {
            // One step of polynomial long division kept in a shift register. The generator's
            // leading coefficient is 1, so the top term cancels by itself and only coefficients 1
            // to n are applied.
            const unsigned char factor = static_cast<unsigned char>((*words)[static_cast<size_t>(i)] ^ remainder[0]);
            for (int k = 0; k + 1 < n; ++k)
                remainder[static_cast<size_t>(k)] =
                    static_cast<unsigned char>(remainder[static_cast<size_t>(k + 1)] ^ gf.mul(factor, generator[static_cast<size_t>(k + 1)]));
            remainder[static_cast<size_t>(n - 1)] = gf.mul(factor, generator[static_cast<size_t>(n)]);
        }
        // Error words are interleaved like the data: with 204 data words and 2 blocks, block 1
        // writes to 205, 207, 209 and so on.
        for (int k = 0; k < n; ++k)
            (*words)[static_cast<size_t>(dataWords + b + k * blocks)] = remainder[static_cast<size_t>(k)];
    }
}

// The placement of ISO/IEC 16022 annex F into the mapping matrix (the symbol without its
// finder and timing patterns). A cell holds 1 for dark, 0 for light, -1 while unset.
class Placement {
public:
    Placement(int rows, int cols, const std::vector<unsigned char>& words)
        : nrow(rows), ncol(cols), cells(static_cast<size_t>(rows) * cols, -1), code(words)
    {
    }

    const std::vector<signed char>& place()
    {
        // The sweep starts at row 4, column 0, and chr moves on by one for each shape of eight
        // cells that is drawn.
        int row = 4, col = 0, chr = 0;
        do {
            if (row == nrow && col == 0)
                corner1(chr++);
            // This case and the next exclude each other: here ncol is not a multiple of 4, there
            // it must leave 4 when divided by 8.
            if (row == nrow - 2 && col == 0 && ncol % 4)
                corner2(chr++);
            if (row == nrow - 2 && col == 0 && ncol % 8 == 4)
                corner3(chr++);
            if (row == nrow + 4 && col == 2 && !(ncol % 8))
                corner4(chr++);
            do {
                // The sweep also passes through points outside the matrix, so the bounds must be
                // tested before at(). A cell already set belongs to an earlier shape and is
                // skipped without using up a codeword.
                if (row < nrow && col >= 0 && at(row, col) < 0)
                    utah(row, col, chr++);
                row -= 2;
                col += 2;
            } while (row >= 0 && col < ncol);
            // Moves to the next diagonal, now downwards. With 8 rows the first climb visits (4,0),
            // (2,2), (0,4) and stops at (-2,6); the descent starts at (-1,9) and first draws at
            // (1,7).
            row += 1;
            col += 3;
            do {
                if (row >= 0 && col < ncol && at(row, col) < 0)
                    utah(row, col, chr++);
                row += 2;
                col -= 2;
            } while (row < nrow && col >= 0);
            row += 3;
            col += 1;
        } while (row < nrow || col < ncol);
        // Some sizes leave four cells over: a 10 x 10 matrix has 100 cells and 12 codewords fill
        // 96. They get a fixed pattern, dark on the diagonal.
        if (at(nrow - 1, ncol - 1) < 0) {
            at(nrow - 1, ncol - 1) = 1;
            at(nrow - 2, ncol - 2) = 1;
            at(nrow - 1, ncol - 2) = 0;
            at(nrow - 2, ncol - 1) = 0;
        }
        return cells;
    }

private:
    signed char& at(int row, int col) { return cells[static_cast<size_t>(row) * ncol + col]; }

    // Bit 1 is the most significant bit of the codeword.
    void module(int row, int col, int chr, int bit)
    {
        // A shape that sticks out at the top continues at the bottom, shifted sideways: by 0
        // columns for 8 rows, by -2 for 10 and by +4 for 12. The column is tested afterwards, on
        // the shifted value.
        if (row < 0) {
            row += nrow;
            col += 4 - ((nrow + 4) % 8);
        }
        if (col < 0) {
            col += ncol;
            row += 4 - ((ncol + 4) % 8);
        }
        const unsigned char word = chr < static_cast<int>(code.size()) ? code[static_cast<size_t>(chr)] : 0;
        at(row, col) = static_cast<signed char>((word >> (8 - bit)) & 1);
    }
    // The regular shape, named by its lower right cell: two cells in the top row, then three and
    // three; the top row lacks the cell in column col.
    void utah(int row, int col, int chr)
    {
        module(row - 2, col - 2, chr, 1);
        module(row - 2, col - 1, chr, 2);
        module(row - 1, col - 2, chr, 3);
        module(row - 1, col - 1, chr, 4);
        module(row - 1, col, chr, 5);
        module(row, col - 2, chr, 6);
        module(row, col - 1, chr, 7);
        module(row, col, chr, 8);
    }
    // The corner shapes split one codeword between distant corners of the matrix. Here three bits
    // go to the bottom left and five to the top right.
    void corner1(int chr)
    {
        module(nrow - 1, 0, chr, 1);
        module(nrow - 1, 1, chr, 2);
        module(nrow - 1, 2, chr, 3);
        module(0, ncol - 2, chr, 4);
        module(0, ncol - 1, chr, 5);
        module(1, ncol - 1, chr, 6);
        module(2, ncol - 1, chr, 7);
        module(3, ncol - 1, chr, 8);
    }
    void corner2(int chr)
    {
        module(nrow - 3, 0, chr, 1);
        module(nrow - 2, 0, chr, 2);
        module(nrow - 1, 0, chr, 3);
        module(0, ncol - 4, chr, 4);
        module(0, ncol - 3, chr, 5);
        module(0, ncol - 2, chr, 6);
        module(0, ncol - 1, chr, 7);
        module(1, ncol - 1, chr, 8);
    }
    void corner3(int chr)
    {
        module(nrow - 3, 0, chr, 1);
        module(nrow - 2, 0, chr, 2);
        module(nrow - 1, 0, chr, 3);
        module(0, ncol - 2, chr, 4);
        module(0, ncol - 1, chr, 5);
        module(1, ncol - 1, chr, 6);
        module(2, ncol - 1, chr, 7);
        module(3, ncol - 1, chr, 8);
    }
    void corner4(int chr)
    {
        module(nrow - 1, 0, chr, 1);
        module(nrow - 1, ncol - 1, chr, 2);
        module(0, ncol - 3, chr, 3);
        module(0, ncol - 2, chr, 4);
        module(0, ncol - 1, chr, 5);
        module(1, ncol - 3, chr, 6);
        module(1, ncol - 2, chr, 7);
        module(1, ncol - 1, chr, 8);
    }

    int nrow;
    int ncol;
    // Explicitly signed, because plain char may be unsigned and the tests for a negative, unset
    // cell would then fail.
    std::vector<signed char> cells;
    // A reference, so the word vector must outlive this object.
    const std::vector<unsigned char>& code;
};

} // namespace

bool datamatrixAsciiModules(const std::string& data, bool fnc1, std::string* modules, int* size)
{
    // Empty data gives no words; the 10 x 10 symbol is then chosen and filled with the pads 129,
    // 175 and 70.
    std::vector<unsigned char> words = asciiCodewords(data, fnc1);
    const SquareSymbol* symbol = nullptr;
    // Rows are in ascending capacity, so the first that fits is the smallest.
    for (const SquareSymbol& s : kSymbols)
        if (s.dataWords >= static_cast<int>(words.size())) {
            symbol = &s;
            break;
        }
    if (!symbol)
        return false;
    pad(&words, symbol->dataWords);
    addErrorCorrection(&words, *symbol);

    const int side = symbol->size;
    const int region = symbol->region;
    // For side 32 and region 14 this gives 2 regions a side and a 28 x 28 mapping matrix.
    const int regions = side / (region + 2);
    const int mapping = regions * region;
    Placement placement(mapping, mapping, words);
    const std::vector<signed char>& cells = placement.place();

    // Each data region framed: solid left column and bottom row, alternating top row (dark
    // first) and right column (dark on odd rows, so the corner by the solid row is dark).
    std::string out(static_cast<size_t>(side) * side, '0');
    const int block = region + 2;
    for (int y = 0; y < side; ++y) {
        const int ry = y % block;
        char* row = &out[static_cast<size_t>(y) * side];
        for (int x = 0; x < side; ++x) {
            // Position inside the framed block; the data part starts at 1. In the 32 x 32 symbol,
            // module (17,17) has offset 1 in block 1 and reads mapping cell (14,14).
            const int rx = x % block;
            bool dark;
            if (rx == 0 || ry == block - 1)
                dark = true;
            else if (ry == 0)
                dark = rx % 2 == 0;
            else if (rx == block - 1)
                dark = ry % 2 == 1;
            else
                dark = cells[static_cast<size_t>((y / block) * region + ry - 1) * mapping + (x / block) * region + rx - 1] == 1;
            row[x] = dark ? '1' : '0';
        }
    }
    modules->swap(out);
    *size = side;
    return true;
}
