#ifndef GS1DATABAREXPSTACKSYMBOLSIGNSMAKER_H
#define GS1DATABAREXPSTACKSYMBOLSIGNSMAKER_H

#include <array>
#include <string>
#include <vector>

// The 8 element widths of one DataBar Expanded symbol character: odd 1, even 1, ..., even 4.
using GS1DatabarExpStackSymbolSign = std::array<int, 8>;

// Finder numbers 1-12 (A1, A2, B1, ... F2) of the symbols of 2 to 11 finders, by finder count.
extern const int g_nSearchPatternSequenceTable[12][11];
// Element widths of the 12 finders.
extern const int g_nSearchPatternWidthTable[12][5];
// Checksum weights of the symbol characters.
extern const int g_nChecksumWeightCoeffsTable[23][8];

// Binary string to DataBar Expanded symbol characters, check character and element list.
class GS1DatabarExpStackSymbolSignsMaker {
public:
    // value 0-4191
    static void CalcSymbolSign(int value, GS1DatabarExpStackSymbolSign& widths);
    static void GetElementsWidths(int value, int modules, int elements, int widest, int noNarrow, int* widths);
    // 12 bits per character; a shorter rest is ignored.
    static bool MakeDataSymbolSigns(const std::string& binaryString, std::vector<GS1DatabarExpStackSymbolSign>& signs,
                                    int& count);
    static int CalcTable14Row(int k, int i);
    static void MakeCheckSymbolSign(const std::vector<GS1DatabarExpStackSymbolSign>& signs, int d,
                                    GS1DatabarExpStackSymbolSign& check);
    // Guards, check character, finders and data characters, space first.
    static void MakeBarcodeElements(const std::vector<GS1DatabarExpStackSymbolSign>& signs, int d,
                                    const GS1DatabarExpStackSymbolSign& check, std::vector<int>& elements);
};

#endif
