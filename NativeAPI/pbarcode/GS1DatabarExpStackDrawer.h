#ifndef GS1DATABAREXPSTACKDRAWER_H
#define GS1DATABAREXPSTACKDRAWER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct GS1DatabarExpStackDrawModule {
    unsigned char kind = 0;  // 0 not drawn, 1 symbol module, 2 separator module
    bool bar = false;
};

// Module matrix of a stacked symbol; all lines have the same length. The modules lie in two
// planes of one byte a module (kinds, and bars as the characters '0' and '1' of the barcode's
// pattern) whose row stride may exceed the column count, so that growing by a module does not
// move every line, and a line's bars are the pattern's bytes as they are; modules outside the
// counts stay undrawn.
class GS1DatabarExpStackDrawStructure {
public:
    // Room for rows x columns without moving modules; the counts do not change.
    void Reserve(int rows, int columns);
    void AdaptSizes(int row, int column)
    {
        if (row >= m_rows || column >= m_columns)
            enlarge(row, column);
    }
    int GetRowCount() const { return m_rows; }
    void SetRowCount(int rows);
    int GetColumnCount() const { return m_columns; }
    void SetColumnCount(int columns);
    void DrawBarcodeModule(int row, int column, bool bar) { DrawModules(row, column, 1, 1, bar); }
    void DrawSeparatorModule(int row, int column, bool bar) { DrawModules(row, column, 1, 2, bar); }
    bool IsModuleBar(int row, int column) const
    {
        if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
            return false;
        return m_bars[index(row, column)] == '1';
    }
    // count modules of one kind from column on, as many single draws would leave them.
    void DrawModules(int row, int column, int count, int kind, bool bar)
    {
        if (count <= 0)
            return;
        AdaptSizes(row, column + count - 1);
        const std::size_t at = index(row, column);
        if (count == 1) {
            m_kinds[at] = static_cast<unsigned char>(kind);
            m_bars[at] = bar ? '1' : '0';
            return;
        }
        std::memset(&m_kinds[at], kind, static_cast<std::size_t>(count));
        std::memset(&m_bars[at], bar ? '1' : '0', static_cast<std::size_t>(count));
    }
    // Separator modules from..to (inclusive) of line `row`, alternating space and bar from a
    // space; `from` even, as single draws of from, from + 1, ... would leave them.
    void DrawAlternating(int row, int from, int to)
    {
        if (to < from)
            return;
        AdaptSizes(row, to);
        const std::size_t at = index(row, from);
        const std::size_t count = static_cast<std::size_t>(to - from) + 1;
        std::memset(&m_kinds[at], 2, count);
        char* out = &m_bars[at];
        // "01010101" as one word in memory order.
        const uint64_t spaceBar = 0x3130313031303130ull;
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8)
            std::memcpy(out + i, &spaceBar, sizeof spaceBar);
        for (; i < count; ++i)
            out[i] = static_cast<char>('0' + (i & 1));
    }
    // Symbol modules of line `row` from column 0: the elements' widths in turn, the first in
    // the colour `bar`, the colour changing after each; as DrawModules element by element.
    // Answers the number of modules drawn.
    int DrawElements(int row, const int* widths, int count, bool bar);
    // Separator modules from..to (inclusive) of line `separator`, each the complement of the
    // module of line `row` in its column; row must hold them all.
    void DrawComplement(int separator, int row, int from, int to)
    {
        if (to < from)
            return;
        AdaptSizes(separator, to);
        const std::size_t count = static_cast<std::size_t>(to - from) + 1;
        std::memset(&m_kinds[index(separator, from)], 2, count);
        char* out = &m_bars[index(separator, from)];
        const char* in = &m_bars[index(row, from)];
        // '0' and '1' differ in the low bit alone: eight modules turn over in one word. The
        // lines are distinct, so the ranges do not overlap.
        const uint64_t lowBits = 0x0101010101010101ull;
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t word;
            std::memcpy(&word, in + i, sizeof word);
            word ^= lowBits;
            std::memcpy(out + i, &word, sizeof word);
        }
        for (; i < count; ++i)
            out[i] = static_cast<char>(in[i] ^ 1);
    }
    // Unchecked: row and column inside the counts.
    GS1DatabarExpStackDrawModule Module(int row, int column) const
    {
        const std::size_t at = index(row, column);
        return {m_kinds[at], m_bars[at] == '1'};
    }
    // Unchecked: the bars of a line inside the counts as '0' and '1', GetColumnCount() of them.
    const char* Bars(int row) const { return &m_bars[index(row, 0)]; }

private:
    std::size_t index(int row, int column) const
    {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_stride) + static_cast<std::size_t>(column);
    }
    void clear(int row, int from, int to);
    void grow(int rows, int stride);
    void enlarge(int row, int column);

    std::vector<unsigned char> m_kinds;
    std::vector<char> m_bars;
    int m_rows = 0;
    int m_columns = 0;
    int m_stride = 0;       // modules per stored line
    int m_storedRows = 0;
};

// Distributes the element list of a DataBar Expanded symbol over rows, with the separator
// lines between them.
class GS1DatabarExpStackDrawer {
public:
    GS1DatabarExpStackDrawStructure BuildGS1DatabarExpStackDrawStructure(const std::vector<int>& elements, int d,
                                                                        int rows);
    // The same matrix drawn into `structure`, whose room is kept: symbol after symbol without
    // allocating it anew.
    void BuildGS1DatabarExpStackDrawStructure(const std::vector<int>& elements, int d, int rows,
                                              GS1DatabarExpStackDrawStructure& structure);

private:
    void MakeCurrentRow();
    void DrawCurrentRow();
    void DrawSeparators();
    void DrawSeparatorsSearchPatternException(int separatorLine, int rowLine, int column);

    GS1DatabarExpStackDrawStructure m_structure;
    const std::vector<int>* m_elements = nullptr; // the caller's list, during the build
    std::vector<int> m_rowElements;  // element widths of the row in hand
    int m_currentRow = 1;
    int m_rowCount = 0;
    int m_pairsPerRow = 0;
    int m_totalPairs = 0;
    int m_rowPairs = 0;
    bool m_rowReversed = false;
    int m_placedPairs = 0;
    bool m_nextBar = false;
    int m_rowElementCount = 0;
    bool m_shiftedLastRow = false;
    int m_rowLine = 0;
    int m_rowModules = 0;
};

// Number of rows: fixed, or chosen from the picture size.
enum GS1_DATABAR_ROW_COWNT_CALC_METHODS {
    GS1_DATABAR_ROW_COUNT_FIXED = -1,
    GS1_DATABAR_ROW_COUNT_BEST_SCALE = 100,
    GS1_DATABAR_ROW_COUNT_SIMPLE = 101,
    GS1_DATABAR_ROW_COUNT_SQUARE_ROOT = 102,
};

class GS1DatabarExpStackSizesCalculator {
public:
    // method: a row count below 100, or one of the automatic methods. False when no row count fits.
    bool CalcSizes(int method, int width, int height, int d, int& rows, int& pairsPerRow, int& scale);

private:
    bool CalcSizesFixedRowCount(int rowCount);
    bool CalcSizesAuto();
    bool CalcSizesSimpleNoText();
    bool DoCalcSizesSimpleNoText(int scale, int& rows) const;
    bool CalcSizesMath();

    int m_width = 0;
    int m_height = 0;
    int m_pairs = 0;
    int m_pairsFit = 0;
    int m_rowsFit = 0;
    int m_rows = 0;
};

#endif
