/*
 * Turns a string of bits into the list of element widths of a DataBar Expanded symbol.
 * MakeDataSymbolSigns cuts the string into characters, MakeCheckSymbolSign derives the check
 * character from their widths, and MakeBarcodeElements joins both with finders and guards, so the
 * calls go in that order and with the same data character count d. Data and check characters both
 * pass through CalcSymbolSign, whose table of known widths is the only changing state here and is
 * shared by all threads.
 */
#include "GS1DatabarExpStackSymbolSignsMaker.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "GS1DatabarWidths.h"

namespace {

// DataBar Expanded character groups.
const int g_nGSumTable[5] = {0, 348, 1388, 2948, 3988};
const int g_nTEvenTable[5] = {4, 20, 52, 104, 204};
// In each group the odd and even module counts add up to 17, the width of every character, and the
// two widest elements add up to 9; a change to one table needs the matching change in the other.
const int g_nOddModulesCountTable[5] = {12, 10, 8, 6, 4};
const int g_nOddModulesMaxWidthTable[5] = {7, 5, 4, 3, 1};
const int g_nEvenModulesCountTable[5] = {5, 7, 9, 11, 13};
const int g_nEvenModulesMaxWidthTable[5] = {2, 4, 5, 6, 8};

// Splits the value into a group, a quotient for the odd elements and a remainder for the even
// ones. Value 1000 lies in group 1 (348 to 1387): 652 / 20 gives odd value 32 and 652 % 20 gives
// even value 12, spread over 10 and 7 modules.
void computeSymbolSign(int value, GS1DatabarExpStackSymbolSign& widths)
{
    int group = 4;
    while (group > 0 && value < g_nGSumTable[group])
        --group;
    const int oddValue = (value - g_nGSumTable[group]) / g_nTEvenTable[group];
    const int evenValue = (value - g_nGSumTable[group]) % g_nTEvenTable[group];
    int odd[4] = {}, even[4] = {};
    getRSSwidths(oddValue, g_nOddModulesCountTable[group], 4, g_nOddModulesMaxWidthTable[group], 0, odd);
    getRSSwidths(evenValue, g_nEvenModulesCountTable[group], 4, g_nEvenModulesMaxWidthTable[group], 1, even);
    for (int i = 0; i < 4; ++i) {
        widths[2 * i] = odd[i];
        widths[2 * i + 1] = even[i];
    }
}

} // namespace

// The row is the finder count; zeros fill the unused places and name no finder, since readers
// subtract from the number to get an index.
const int g_nSearchPatternSequenceTable[12][11] = {
    {0},
    {0},
    {1, 2},
    {1, 4, 3},
    {1, 6, 3, 8},
    {1, 10, 3, 8, 5},
    {1, 10, 3, 8, 7, 12},
    {1, 10, 3, 8, 9, 12, 11},
    {1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 10, 9},
    {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
    {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11},
};

// Every finder is 15 modules wide, and the second of each pair is the first mirrored.
const int g_nSearchPatternWidthTable[12][5] = {
    {1, 8, 4, 1, 1}, {1, 1, 4, 8, 1},  // A1, A2
    {3, 6, 4, 1, 1}, {1, 1, 4, 6, 3},  // B1, B2
    {3, 4, 6, 1, 1}, {1, 1, 6, 4, 3},  // C1, C2
    {3, 2, 8, 1, 1}, {1, 1, 8, 2, 3},  // D1, D2
    {2, 6, 5, 1, 1}, {1, 1, 5, 6, 2},  // E1, E2
    {2, 2, 9, 1, 1}, {1, 1, 9, 2, 2},  // F1, F2
};

// Each weight is three times the one before it modulo 211, running on from row to row: 77 * 3 =
// 231 leaves 20.
const int g_nChecksumWeightCoeffsTable[23][8] = {
    {1, 3, 9, 27, 81, 32, 96, 77},
    {20, 60, 180, 118, 143, 7, 21, 63},
    {189, 145, 13, 39, 117, 140, 209, 205},
    {193, 157, 49, 147, 19, 57, 171, 91},
    {62, 186, 136, 197, 169, 85, 44, 132},
    {185, 133, 188, 142, 4, 12, 36, 108},
    {113, 128, 173, 97, 80, 29, 87, 50},
    {150, 28, 84, 41, 123, 158, 52, 156},
    {46, 138, 203, 187, 139, 206, 196, 166},
    {76, 17, 51, 153, 37, 111, 122, 155},
    {43, 129, 176, 106, 107, 110, 119, 146},
    {16, 48, 144, 10, 30, 90, 59, 177},
    {109, 116, 137, 200, 178, 112, 125, 164},
    {70, 210, 208, 202, 184, 130, 179, 115},
    {134, 191, 151, 31, 93, 68, 204, 190},
    {148, 22, 66, 198, 172, 94, 71, 2},
    {6, 18, 54, 162, 64, 192, 154, 40},
    {120, 149, 25, 75, 14, 42, 126, 167},
    {79, 26, 78, 23, 69, 207, 199, 175},
    {103, 98, 83, 38, 114, 131, 182, 124},
    {161, 61, 183, 127, 170, 88, 53, 159},
    {55, 165, 73, 8, 24, 72, 5, 15},
    {45, 135, 194, 160, 58, 174, 100, 89},
};

void GS1DatabarExpStackSymbolSignsMaker::GetElementsWidths(int value, int modules, int elements, int widest,
                                                           int noNarrow, int* widths)
{
    getRSSwidths(value, modules, elements, widest, noNarrow, widths);
}

void GS1DatabarExpStackSymbolSignsMaker::CalcSymbolSign(int value, GS1DatabarExpStackSymbolSign& widths)
{
    // The width combinatorics cost more than the rest of a symbol, so each 12-bit value is
    // worked out once and kept as eight 4-bit widths (every width is 1 to 8; 0 = not yet).
    // Threads that race on an entry store the same word.
    static std::atomic<uint32_t> known[4096];
    // Values from 4096 to 4191 are legal but lie outside the table, so they are worked out on each
    // call.
    if (value < 0 || value >= 4096) {
        computeSymbolSign(value, widths);
        return;
    }
    // Relaxed order is enough: the word holds the whole result and guards no other data.
    uint32_t packed = known[value].load(std::memory_order_relaxed);
    if (packed == 0) {
        computeSymbolSign(value, widths);
        // Packed from the last width to the first, so that widths[0] ends in the low four bits,
        // where the unpacking loop starts.
        for (int i = 7; i >= 0; --i)
            packed = packed << 4 | static_cast<uint32_t>(widths[static_cast<size_t>(i)] & 15);
        known[value].store(packed, std::memory_order_relaxed);
        return;
    }
    for (size_t i = 0; i < 8; ++i, packed >>= 4)
        widths[i] = static_cast<int>(packed & 15);
}

// Reads each group of 12 with the highest bit first, so "000000000101" is 5; any character but '1'
// counts as 0. A string shorter than 12 gives no signs and count 0, still with true.
bool GS1DatabarExpStackSymbolSignsMaker::MakeDataSymbolSigns(const std::string& binaryString,
                                                            std::vector<GS1DatabarExpStackSymbolSign>& signs,
                                                            int& count)
{
    const size_t characters = binaryString.size() / 12;
    signs.resize(characters);
    const char* bits = binaryString.data();
    for (size_t c = 0; c < characters; ++c, bits += 12) {
        int value = 0;
        for (size_t bit = 0; bit < 12; ++bit)
            value = 2 * value + (bits[bit] == '1' ? 1 : 0);
        CalcSymbolSign(value, signs[c]);
    }
    count = static_cast<int>(characters);
    return true;
}

// k counts all characters with the check character, i is the data character from 0. Odd i stands
// left of its finder, even i right of it. For k = 5, i = 1 the sequence {1, 4, 3} gives finder 4
// and row 5. Finder 1 has no row for its left side, where the check character stands.
int GS1DatabarExpStackSymbolSignsMaker::CalcTable14Row(int k, int i)
{
    const int finder = g_nSearchPatternSequenceTable[(k + 1) / 2][(i + 1) / 2];
    return i % 2 == 0 ? 2 * finder - 2 : 2 * finder - 3;
}

void GS1DatabarExpStackSymbolSignsMaker::MakeCheckSymbolSign(const std::vector<GS1DatabarExpStackSymbolSign>& signs,
                                                            int d, GS1DatabarExpStackSymbolSign& check)
{
    int sum = 0;
    for (int i = 0; i < d; ++i) {
        const int row = CalcTable14Row(d + 1, i);
        for (int j = 0; j < 8; ++j)
            sum += signs[i][j] * g_nChecksumWeightCoeffsTable[row][j];
    }
    // The check value carries the character count as well as the remainder: d = 4 and a sum of
    // 1000 give 211 + 156 = 367. It needs d of at least 3 to stay non-negative.
    CalcSymbolSign(211 * (d + 1 - 4) + sum % 211, check);
}

void GS1DatabarExpStackSymbolSignsMaker::MakeBarcodeElements(const std::vector<GS1DatabarExpStackSymbolSign>& signs,
                                                            int d, const GS1DatabarExpStackSymbolSign& check,
                                                            std::vector<int>& elements)
{
    // Two characters go to a finder, the check character included, rounded up: d = 3 gives 2
    // finders, d = 4 gives 3.
    const int finders = (d + 2) / 2;
    // The list's length is known: written in place.
    int data = 0;
    for (int k = 0; k < finders; ++k)
        data += (2 * k < d) + (2 * k + 1 < d);
    // The size must match the writes below exactly, as out is not checked: d = 3 gives 4 + 8 + 10
    // + 24 = 46.
    elements.resize(static_cast<size_t>(4 + 8 + 5 * std::max(finders, 0) + 8 * data));
    int* out = elements.data();
    *out++ = 1;
    *out++ = 1;
    out = std::copy(check.begin(), check.end(), out);
    for (int k = 0; k < finders; ++k) {
        const int* finder = g_nSearchPatternWidthTable[g_nSearchPatternSequenceTable[finders][k] - 1];
        out = std::copy(finder, finder + 5, out);
        // The character right of a finder is laid down backwards, the one left of the next finder
        // forwards; an even d leaves the last finder without a right-hand character.
        if (2 * k < d)
            out = std::copy(signs[2 * k].rbegin(), signs[2 * k].rend(), out);
        if (2 * k + 1 < d)
            out = std::copy(signs[2 * k + 1].begin(), signs[2 * k + 1].end(), out);
    }
    *out++ = 1;
    *out++ = 1;
}
