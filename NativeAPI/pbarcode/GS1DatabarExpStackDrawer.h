#ifndef GS1DATABAREXPSTACKDRAWER_H
#define GS1DATABAREXPSTACKDRAWER_H

#include <vector>

struct GS1DatabarExpStackDrawModule {
    int kind = 0;  // 0 not drawn, 1 symbol module, 2 separator module
    bool bar = false;
};

// Module matrix of a stacked symbol; all lines have the same length.
class GS1DatabarExpStackDrawStructure {
public:
    void AdaptSizes(int row, int column);
    int GetRowCount() const;
    void SetRowCount(int rows);
    int GetColumnCount() const;
    void SetColumnCount(int columns);
    void DrawBarcodeModule(int row, int column, bool bar);
    void DrawSeparatorModule(int row, int column, bool bar);
    bool IsModuleBar(int row, int column) const;
    const GS1DatabarExpStackDrawModule& Module(int row, int column) const;

private:
    std::vector<std::vector<GS1DatabarExpStackDrawModule>> m_lines;
};

// Distributes the element list of a DataBar Expanded symbol over rows, with the separator
// lines between them.
class GS1DatabarExpStackDrawer {
public:
    GS1DatabarExpStackDrawStructure BuildGS1DatabarExpStackDrawStructure(const std::vector<int>& elements, int d,
                                                                        int rows);

private:
    void MakeCurrentRow();
    void DrawCurrentRow();
    void DrawSeparators();
    void DrawSeparatorsSearchPatternException(int separatorLine, int rowLine, int column);

    GS1DatabarExpStackDrawStructure m_structure;
    std::vector<int> m_elements;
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
