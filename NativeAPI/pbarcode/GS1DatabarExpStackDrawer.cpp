#include "GS1DatabarExpStackDrawer.h"

#include <algorithm>
#include <cmath>

namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

} // namespace

void GS1DatabarExpStackDrawStructure::AdaptSizes(int row, int column)
{
    if (static_cast<int>(m_lines.size()) <= row)
        m_lines.resize(static_cast<size_t>(row) + 1, std::vector<GS1DatabarExpStackDrawModule>(GetColumnCount()));
    if (GetColumnCount() <= column)
        SetColumnCount(column + 1);
}

int GS1DatabarExpStackDrawStructure::GetRowCount() const { return static_cast<int>(m_lines.size()); }

void GS1DatabarExpStackDrawStructure::SetRowCount(int rows)
{
    m_lines.resize(static_cast<size_t>(rows), std::vector<GS1DatabarExpStackDrawModule>(GetColumnCount()));
}

int GS1DatabarExpStackDrawStructure::GetColumnCount() const
{
    return m_lines.empty() ? 0 : static_cast<int>(m_lines.front().size());
}

void GS1DatabarExpStackDrawStructure::SetColumnCount(int columns)
{
    for (auto& line : m_lines)
        line.resize(static_cast<size_t>(columns));
}

void GS1DatabarExpStackDrawStructure::DrawBarcodeModule(int row, int column, bool bar)
{
    AdaptSizes(row, column);
    m_lines[row][column] = {1, bar};
}

void GS1DatabarExpStackDrawStructure::DrawSeparatorModule(int row, int column, bool bar)
{
    AdaptSizes(row, column);
    m_lines[row][column] = {2, bar};
}

bool GS1DatabarExpStackDrawStructure::IsModuleBar(int row, int column) const
{
    if (row < 0 || row >= GetRowCount() || column < 0 || column >= GetColumnCount())
        return false;
    return m_lines[row][column].bar;
}

const GS1DatabarExpStackDrawModule& GS1DatabarExpStackDrawStructure::Module(int row, int column) const
{
    return m_lines[row][column];
}

GS1DatabarExpStackDrawStructure GS1DatabarExpStackDrawer::BuildGS1DatabarExpStackDrawStructure(
    const std::vector<int>& elements, int d, int rows)
{
    m_structure = GS1DatabarExpStackDrawStructure();
    m_elements = elements;
    m_rowCount = rows;
    m_totalPairs = (d + 2) / 2;
    m_pairsPerRow = rows > 0 ? ceilDiv(m_totalPairs, rows) : 0;
    m_placedPairs = 0;
    m_currentRow = 1;
    m_rowLine = 0;
    while (rows > 0 && m_placedPairs < m_totalPairs && m_currentRow <= m_rowCount) {
        MakeCurrentRow();
        DrawCurrentRow();
        DrawSeparators();
        ++m_currentRow;
        m_rowLine += 4;
    }
    return m_structure;
}

void GS1DatabarExpStackDrawer::MakeCurrentRow()
{
    const int k = m_currentRow;
    m_nextBar = k % 2 == 0;
    m_rowReversed = !(m_pairsPerRow % 2 == 1 || k % 2 == 1);
    m_rowPairs = std::min(m_pairsPerRow, m_totalPairs - m_placedPairs);
    m_shiftedLastRow = m_rowCount >= 2 && k == m_rowCount && m_rowCount % 2 == 0 && m_rowPairs < m_pairsPerRow &&
                       m_rowPairs % 2 == 1;

    const int listEnd = static_cast<int>(m_elements.size()) - 2;  // the list's own right guard
    const int from = 21 * m_placedPairs + 2;
    const int to = std::min(from + 21 * m_pairsPerRow, listEnd);
    std::vector<int> span(m_elements.begin() + from, m_elements.begin() + std::max(from, to));
    if (m_rowReversed)
        std::reverse(span.begin(), span.end());

    m_rowElements.assign({1, 1});
    if (m_shiftedLastRow) {
        m_rowElements[0] = 2;
        m_nextBar = false;
    }
    m_rowElements.insert(m_rowElements.end(), span.begin(), span.end());
    m_rowElements.push_back(1);
    m_rowElements.push_back(1);
    m_rowElementCount = static_cast<int>(m_rowElements.size());
    m_placedPairs += m_rowPairs;
}

void GS1DatabarExpStackDrawer::DrawCurrentRow()
{
    int column = 0;
    bool bar = m_nextBar;
    for (int width : m_rowElements) {
        for (int i = 0; i < width; ++i)
            m_structure.DrawBarcodeModule(m_rowLine, column++, bar);
        bar = !bar;
    }
    m_rowModules = column;
}

void GS1DatabarExpStackDrawer::DrawSeparators()
{
    const int line = m_rowLine;
    const int width = m_rowModules;
    auto complementLine = [&](int separator) {
        for (int c = 0; c < 4; ++c)
            m_structure.DrawSeparatorModule(separator, c, false);
        for (int c = 4; c <= width - 5; ++c)
            m_structure.DrawSeparatorModule(separator, c, !m_structure.IsModuleBar(line, c));
    };
    if (m_currentRow > 1) {
        const int middle = line - 2;
        for (int c = 0; c < 4; ++c)
            m_structure.DrawSeparatorModule(middle, c, false);
        for (int c = 4; c < 49 * m_pairsPerRow; c += 2) {
            m_structure.DrawSeparatorModule(middle, c, false);
            m_structure.DrawSeparatorModule(middle, c + 1, true);
        }
        complementLine(line - 1);
        DrawSeparatorsSearchPatternException(line - 1, line, m_shiftedLastRow ? 19 : 18);
    }
    if (m_currentRow < m_rowCount) {
        complementLine(line + 1);
        DrawSeparatorsSearchPatternException(line + 1, line, 18);
    }
}

void GS1DatabarExpStackDrawer::DrawSeparatorsSearchPatternException(int separatorLine, int rowLine, int column)
{
    // Under and over the wide spaces of a finder the separator alternates instead of showing
    // one wide bar.
    const GS1DatabarExpStackDrawStructure& s = m_structure;
    for (int pair = 0; pair < m_rowPairs; ++pair, column += 49) {
        if (!m_rowReversed) {
            for (int x = column; x <= column + 14; ++x)
                if (!s.IsModuleBar(rowLine, x - 1) && !s.IsModuleBar(rowLine, x) && s.IsModuleBar(separatorLine, x - 1))
                    m_structure.DrawSeparatorModule(separatorLine, x, false);
        } else {
            for (int x = column + 15; x >= column + 1; --x)
                if (!s.IsModuleBar(rowLine, x) && !s.IsModuleBar(rowLine, x - 1) && s.IsModuleBar(separatorLine, x))
                    m_structure.DrawSeparatorModule(separatorLine, x - 1, false);
        }
    }
}

bool GS1DatabarExpStackSizesCalculator::CalcSizes(int method, int width, int height, int d, int& rows,
                                                  int& pairsPerRow, int& scale)
{
    m_width = width;
    m_height = height;
    m_pairs = (d + 2) / 2;
    m_rows = 0;
    rows = 0;
    pairsPerRow = 0;
    scale = 0;
    bool found = false;
    if (method < GS1_DATABAR_ROW_COUNT_BEST_SCALE) {
        found = CalcSizesFixedRowCount(method);
    } else {
        m_pairsFit = (width - 4) >= 0 ? (width - 4) / 49 : -1;
        m_rowsFit = (height + 3) / 37;
        if (m_pairsFit < 1 || m_rowsFit < 1)
            return false;
        if (method == GS1_DATABAR_ROW_COUNT_BEST_SCALE)
            found = CalcSizesAuto();
        else if (method == GS1_DATABAR_ROW_COUNT_SIMPLE)
            found = CalcSizesSimpleNoText();
        else if (method == GS1_DATABAR_ROW_COUNT_SQUARE_ROOT)
            found = CalcSizesMath();
    }
    if (!found || m_rows < 1)
        return false;
    rows = m_rows;
    pairsPerRow = ceilDiv(m_pairs, m_rows);
    scale = 1;
    return true;
}

bool GS1DatabarExpStackSizesCalculator::CalcSizesFixedRowCount(int rowCount)
{
    if (rowCount < 1 || rowCount > m_pairs)
        return false;
    const int p = ceilDiv(m_pairs, rowCount);
    if (49 * p + 4 > 400 || 37 * rowCount - 3 >= 300)
        return false;
    m_rows = rowCount;
    return true;
}

bool GS1DatabarExpStackSizesCalculator::CalcSizesAuto()
{
    int bestScale = 0;
    for (int i = std::min(11, m_pairs); i >= 1; --i) {
        const int p = ceilDiv(m_pairs, i);
        const int byWidth = m_width / (49 * p + 4);
        const int byHeight = m_height >= 1 ? (m_height - 1) / (37 * i - 3) : 0;
        const int s = std::min(byWidth, byHeight);
        if (s > bestScale) {
            bestScale = s;
            m_rows = i;
        }
    }
    return bestScale >= 1;
}

bool GS1DatabarExpStackSizesCalculator::DoCalcSizesSimpleNoText(int scale, int& rows) const
{
    for (int j = 1; j <= m_pairs; ++j) {
        if (m_width >= scale * (49 * ceilDiv(m_pairs, j) + 4)) {
            rows = j;
            return scale * (37 * j - 3) <= m_height;
        }
    }
    return false;
}

bool GS1DatabarExpStackSizesCalculator::CalcSizesSimpleNoText()
{
    int found = 0;
    for (int s = 1; s <= 99; ++s) {
        int j = 0;
        if (!DoCalcSizesSimpleNoText(s, j))
            break;
        found = j;
    }
    m_rows = found;
    return found >= 1;
}

bool GS1DatabarExpStackSizesCalculator::CalcSizesMath()
{
    const int root = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(m_pairs))));
    const int perRow = std::min(m_pairsFit, root);
    if (perRow < 1)
        return false;
    m_rows = ceilDiv(m_pairs, perRow);
    return true;
}
