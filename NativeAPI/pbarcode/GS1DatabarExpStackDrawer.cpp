#include "GS1DatabarExpStackDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

} // namespace

void GS1DatabarExpStackDrawStructure::grow(int rows, int stride)
{
    if (rows <= m_storedRows && stride <= m_stride)
        return;
    rows = std::max(rows, m_storedRows);
    stride = std::max(stride, m_stride);
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride);
    std::vector<unsigned char> kinds(size, 0);
    std::vector<char> bars(size, '0');
    for (int r = 0; r < m_rows; ++r) {
        const std::size_t from = index(r, 0);
        const std::size_t to = static_cast<std::size_t>(r) * static_cast<std::size_t>(stride);
        std::copy_n(m_kinds.begin() + static_cast<std::ptrdiff_t>(from), m_columns,
                    kinds.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(m_bars.begin() + static_cast<std::ptrdiff_t>(from), m_columns,
                    bars.begin() + static_cast<std::ptrdiff_t>(to));
    }
    m_kinds.swap(kinds);
    m_bars.swap(bars);
    m_storedRows = rows;
    m_stride = stride;
}

// Modules from..to (exclusive) of a stored line become undrawn spaces.
void GS1DatabarExpStackDrawStructure::clear(int row, int from, int to)
{
    if (to <= from)
        return;
    const std::size_t count = static_cast<std::size_t>(to - from);
    std::memset(&m_kinds[index(row, from)], 0, count);
    std::memset(&m_bars[index(row, from)], '0', count);
}

int GS1DatabarExpStackDrawStructure::DrawElements(int row, const int* widths, int count, bool bar)
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += std::max(widths[i], 0);
    if (total == 0)
        return 0;
    // The bars are laid out in a buffer with room past the line, eight bytes per step: the
    // bytes past an element are overwritten by the next one or left out by the copy. A line
    // of a symbol fits the stack; a longer one takes the heap.
    char local[512];
    std::vector<char> heap;
    char* line = local;
    if (static_cast<std::size_t>(total) + 8 > sizeof local) {
        heap.resize(static_cast<std::size_t>(total) + 8);
        line = heap.data();
    }
    const uint64_t ones = 0x3131313131313131ull, zeros = 0x3030303030303030ull;
    uint64_t fill = bar ? ones : zeros;
    char* out = line;
    for (int i = 0; i < count; ++i, fill ^= ones ^ zeros) {
        const int width = std::max(widths[i], 0);
        std::memcpy(out, &fill, sizeof fill);
        for (int k = 8; k < width; k += 8)
            std::memcpy(out + k, &fill, sizeof fill);
        out += width;
    }
    AdaptSizes(row, total - 1);
    std::memset(&m_kinds[index(row, 0)], 1, static_cast<std::size_t>(total));
    std::memcpy(&m_bars[index(row, 0)], line, static_cast<std::size_t>(total));
    return total;
}

void GS1DatabarExpStackDrawStructure::Reserve(int rows, int columns)
{
    grow(rows, columns);
}

void GS1DatabarExpStackDrawStructure::enlarge(int row, int column)
{
    if (m_rows <= row)
        SetRowCount(row + 1);
    if (m_columns <= column)
        SetColumnCount(column + 1);
}

void GS1DatabarExpStackDrawStructure::SetRowCount(int rows)
{
    rows = std::max(rows, 0);
    if (rows > m_storedRows)
        grow(std::max(rows, 2 * m_storedRows), m_stride);
    // Lines dropped now come back undrawn. Stored lines follow each other and their modules
    // past the column count are undrawn already, so the dropped lines clear as one block.
    if (rows < m_rows) {
        const std::size_t from = index(rows, 0);
        const std::size_t count = index(m_rows, 0) - from;
        std::memset(&m_kinds[from], 0, count);
        std::memset(&m_bars[from], '0', count);
    }
    m_rows = rows;
}

void GS1DatabarExpStackDrawStructure::SetColumnCount(int columns)
{
    columns = std::max(columns, 0);
    if (columns > m_stride)
        grow(m_storedRows, std::max(columns, 2 * m_stride));
    for (int r = 0; r < m_rows; ++r)
        clear(r, columns, m_columns);
    m_columns = columns;
}

GS1DatabarExpStackDrawStructure GS1DatabarExpStackDrawer::BuildGS1DatabarExpStackDrawStructure(
    const std::vector<int>& elements, int d, int rows)
{
    GS1DatabarExpStackDrawStructure structure;
    BuildGS1DatabarExpStackDrawStructure(elements, d, rows, structure);
    return structure;
}

void GS1DatabarExpStackDrawer::BuildGS1DatabarExpStackDrawStructure(const std::vector<int>& elements, int d, int rows,
                                                                    GS1DatabarExpStackDrawStructure& structure)
{
    // The caller's matrix, emptied, with the room it has.
    std::swap(m_structure, structure);
    m_structure.SetRowCount(0);
    m_structure.SetColumnCount(0);
    m_elements = &elements;
    // Four lines a row (the row, two separators below it, one above the next row), none below
    // the last; 49 modules a pair plus the guards: the symbol is drawn without moving a module.
    if (rows > 0)
        m_structure.Reserve(4 * rows - 3, 49 * ceilDiv((d + 2) / 2, rows) + 8);
    m_rowCount = rows;
    m_totalPairs = (d + 2) / 2;
    m_pairsPerRow = rows > 0 ? ceilDiv(m_totalPairs, rows) : 0;
    m_placedPairs = 0;
    m_rowElements.reserve(static_cast<size_t>(21 * std::max(m_pairsPerRow, 0) + 4));
    m_currentRow = 1;
    m_rowLine = 0;
    while (rows > 0 && m_placedPairs < m_totalPairs && m_currentRow <= m_rowCount) {
        MakeCurrentRow();
        DrawCurrentRow();
        DrawSeparators();
        ++m_currentRow;
        m_rowLine += 4;
    }
    m_elements = nullptr;
    std::swap(m_structure, structure);
}

void GS1DatabarExpStackDrawer::MakeCurrentRow()
{
    const int k = m_currentRow;
    m_nextBar = k % 2 == 0;
    m_rowReversed = !(m_pairsPerRow % 2 == 1 || k % 2 == 1);
    m_rowPairs = std::min(m_pairsPerRow, m_totalPairs - m_placedPairs);
    m_shiftedLastRow = m_rowCount >= 2 && k == m_rowCount && m_rowCount % 2 == 0 && m_rowPairs < m_pairsPerRow &&
                       m_rowPairs % 2 == 1;

    const int listEnd = static_cast<int>(m_elements->size()) - 2;  // the list's own right guard
    const int from = 21 * m_placedPairs + 2;
    const int to = std::min(from + 21 * m_pairsPerRow, listEnd);
    m_rowElements.assign({1, 1});
    if (m_shiftedLastRow) {
        m_rowElements[0] = 2;
        m_nextBar = false;
    }
    m_rowElements.insert(m_rowElements.end(), m_elements->begin() + from, m_elements->begin() + std::max(from, to));
    if (m_rowReversed)
        std::reverse(m_rowElements.begin() + 2, m_rowElements.end());
    m_rowElements.push_back(1);
    m_rowElements.push_back(1);
    m_rowElementCount = static_cast<int>(m_rowElements.size());
    m_placedPairs += m_rowPairs;
}

void GS1DatabarExpStackDrawer::DrawCurrentRow()
{
    m_rowModules = m_structure.DrawElements(m_rowLine, m_rowElements.data(), static_cast<int>(m_rowElements.size()),
                                            m_nextBar);
}

void GS1DatabarExpStackDrawer::DrawSeparators()
{
    const int line = m_rowLine;
    const int width = m_rowModules;
    auto complementLine = [&](int separator) {
        m_structure.DrawModules(separator, 0, 4, 2, false);
        // The row line holds width modules, so the reads stay inside it.
        m_structure.DrawComplement(separator, line, 4, width - 5);
    };
    if (m_currentRow > 1) {
        const int middle = line - 2;
        m_structure.DrawModules(middle, 0, 4, 2, false);
        // Columns 4, 5, ... in pairs while the pair's first column is below 49 a pair.
        const int end = 49 * m_pairsPerRow;
        if (end > 4)
            m_structure.DrawAlternating(middle, 4, 4 + 2 * ((end - 4 + 1) / 2) - 1);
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
    // Both lines are drawn already; a column outside the matrix reads as a space. The line
    // pointers are taken again after a draw, which may grow the matrix.
    const GS1DatabarExpStackDrawStructure& s = m_structure;
    // An undrawn line has no bars, so nothing would be drawn.
    if (rowLine < 0 || separatorLine < 0 || rowLine >= s.GetRowCount() || separatorLine >= s.GetRowCount())
        return;
    const char* row = s.Bars(rowLine);
    const char* separator = s.Bars(separatorLine);
    int columns = s.GetColumnCount();
    auto draw = [&](int x) {
        m_structure.DrawSeparatorModule(separatorLine, x, false);
        row = s.Bars(rowLine);
        separator = s.Bars(separatorLine);
        columns = s.GetColumnCount();
    };
    // Only columns whose module of the separator line lies inside the matrix can be bars, so
    // the walks are cut to them; the module of the row line beside it may still lie outside
    // and reads as a space. A draw changes the module the next step reads, so the walks keep
    // their order.
    for (int pair = 0; pair < m_rowPairs; ++pair, column += 49) {
        if (!m_rowReversed) {
            // Reads column x - 1 of both lines and column x of the row line.
            const int last = std::min(column + 14, columns);
            for (int x = std::max(column, 1); x <= last; ++x)
                if (separator[x - 1] == '1' && row[x - 1] != '1' && (x >= columns || row[x] != '1'))
                    draw(x);
        } else {
            // Reads column x of both lines and column x - 1 of the row line.
            const int first = std::max(column + 1, 0);
            for (int x = std::min(column + 15, columns - 1); x >= first; --x)
                if (separator[x] == '1' && row[x] != '1' && (x < 1 || row[x - 1] != '1'))
                    draw(x - 1);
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
        // Compared and summed so that no size near the ends of int overflows.
        m_pairsFit = width >= 4 ? (width - 4) / 49 : -1;
        m_rowsFit = static_cast<int>((int64_t(height) + 3) / 37);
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
