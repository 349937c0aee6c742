/*
 * Turns compact width descriptions into strings of bar and space modules for several linear
 * symbologies, and keeps other patterns as literals. The helpers expand widths while the library's
 * static objects are built, and the generators later only index the finished strings. The width
 * arrays the helpers read hold literals and integers, so they are ready before any table here is
 * built. Static initialisers in other source files must not read the tables, because C++ does not
 * fix the order between files. Two accessors check the index: one throws, the other returns a
 * fallback string.
 */
#include "PBarcodeTables.h"

#include "PError.h"

namespace {

// Element widths to modules, alternating bar and space from the given first element.
std::string modules(const char* widths, bool barFirst)
{
    // Each digit appends a run of its own length and then flips the colour. "212222" with a bar
    // first gives 11 0 11 00 11 00, that is 11011001100.
    std::string out;
    bool bar = barFirst;
    for (const char* w = widths; *w; ++w) {
        // The subtraction turns a digit character into a count, so every width must be a single
        // digit. A character below '0' would become a huge length and make append throw during
        // library load.
        out.append(static_cast<std::size_t>(*w - '0'), bar ? '1' : '0');
        bar = !bar;
    }
    return out;
}

// The same widths serve both colours: "3211" gives 1110010 here and 0001101 through spaces().
std::string bars(const char* widths) { return modules(widths, true); }
std::string spaces(const char* widths) { return modules(widths, false); }

// Narrow/wide element sequence ('n'/'w') to modules, bar first.
std::string narrowWide(const char* elements, int wide)
{
    // Anything except 'w' counts as one module, so a mistyped letter silently becomes a narrow
    // element. "nnnnnww" with wide 2 gives 1 0 1 0 1 00 11, that is 101010011.
    std::string out;
    bool bar = true;
    for (const char* e = elements; *e; ++e) {
        out.append(*e == 'w' ? static_cast<std::size_t>(wide) : 1u, bar ? '1' : '0');
        bar = !bar;
    }
    return out;
}

// A wide element of two modules makes character lengths vary: two wide elements out of seven give
// 9 modules, three give 10. Code that adds up a symbol's width must therefore use each string's
// own size.
std::string codabar(const char* elements) { return narrowWide(elements, 2); }
// With wide set to 3, six narrow and three wide elements give 15 modules for each character.
std::string code39(const char* elements) { return narrowWide(elements, 3); }

// Code 128 symbol characters as bar/space widths (ISO/IEC 15417), value 106 with its
// termination bar. Code 16K shares the characters with bars and spaces exchanged.
const char* const s_code128Widths[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", // 0
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", // 10
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", // 20
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313", // 30
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331", // 40
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111", // 50
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214", // 60
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", // 70
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141", // 80
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141", // 90
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",                               // 100
};

// Code 16K start/stop characters (EN 12323) as widths.
const char* const s_code16kStartStop[8] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "3112"};
// Start patterns repeat after eight rows, so the stop pattern has to tell the halves apart. Rows
// 0-7 use the same index for both, while rows 8-15 shift the stop index by four: row 0 is start 0
// with stop 0, row 8 is start 0 with stop 4. Each start and stop pair thus names one row.
const int s_code16kStopIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 0, 1, 2, 3};

// There is no range check, so value must stay within 0-106.
std::string code16k(unsigned int value)
{
    // Value 106 uses the six elements of the Code 128 stop, without the termination bar.
    std::string w(s_code128Widths[value]);
    // The cut leaves six-digit strings as they are and brings value 106 from 13 modules down to
    // 11, which keeps every row of a symbol equally wide. Value 0, "212222", becomes 00100110011.
    return spaces(w.substr(0, 6).c_str());
}

// The appended "1" is the separator bar, needed because the pattern ends in a space and the
// characters that follow begin with one. Row 0 gives 1110010 plus 1, eight modules in all.
std::string code16kStart(int row) { return bars(s_code16kStartStop[row % 8]) + "1"; }
// Row 8 takes index 4, "1132", and gives 0100011. The row is not reduced modulo 16, so it must be
// 0-15.
std::string code16kStop(int row) { return spaces(s_code16kStartStop[s_code16kStopIndex[row]]); }

} // namespace

// The order must match s_codabarOrder in PCodabarGenerator.cpp, because a character's position in
// that string is used as the index here.
const std::string g_codabarTable[20] = {
    codabar("nnnnnww"), codabar("nnnnwwn"), codabar("nnnwnnw"), codabar("wwnnnnn"), // 0 1 2 3
    codabar("nnwnnwn"), codabar("wnnnnwn"), codabar("nwnnnnw"), codabar("nwnnwnn"), // 4 5 6 7
    codabar("nwwnnnn"), codabar("wnnwnnn"), codabar("nnnwwnn"), codabar("nnwwnnn"), // 8 9 - $
    codabar("wnnnwnw"), codabar("wnwnnnw"), codabar("wnwnwnn"), codabar("nnwnwnw"), // : / . +
    codabar("nnwwnwn"), codabar("nwnwnnw"), codabar("nnnwnww"), codabar("nnnwwwn"), // A B C D
};

// The 107 entries cover both the encoder's symbol values and its check characters, which are
// remainders modulo 107 and so lie in 0-106.
const std::string g_code16kTable[107] = {
#define C16(v) code16k(v)
    C16(0), C16(1), C16(2), C16(3), C16(4), C16(5), C16(6), C16(7), C16(8), C16(9),
    C16(10), C16(11), C16(12), C16(13), C16(14), C16(15), C16(16), C16(17), C16(18), C16(19),
    C16(20), C16(21), C16(22), C16(23), C16(24), C16(25), C16(26), C16(27), C16(28), C16(29),
    C16(30), C16(31), C16(32), C16(33), C16(34), C16(35), C16(36), C16(37), C16(38), C16(39),
    C16(40), C16(41), C16(42), C16(43), C16(44), C16(45), C16(46), C16(47), C16(48), C16(49),
    C16(50), C16(51), C16(52), C16(53), C16(54), C16(55), C16(56), C16(57), C16(58), C16(59),
    C16(60), C16(61), C16(62), C16(63), C16(64), C16(65), C16(66), C16(67), C16(68), C16(69),
    C16(70), C16(71), C16(72), C16(73), C16(74), C16(75), C16(76), C16(77), C16(78), C16(79),
    C16(80), C16(81), C16(82), C16(83), C16(84), C16(85), C16(86), C16(87), C16(88), C16(89),
    C16(90), C16(91), C16(92), C16(93), C16(94), C16(95), C16(96), C16(97), C16(98), C16(99),
    C16(100), C16(101), C16(102), C16(103), C16(104), C16(105), C16(106),
#undef C16
};

// The sixteen entries set the largest row count a Code 16K symbol can have, and the encoder
// rejects longer messages before these are indexed.
const std::string g_code16kStart[16] = {
    code16kStart(0), code16kStart(1), code16kStart(2), code16kStart(3),
    code16kStart(4), code16kStart(5), code16kStart(6), code16kStart(7),
    code16kStart(8), code16kStart(9), code16kStart(10), code16kStart(11),
    code16kStart(12), code16kStart(13), code16kStart(14), code16kStart(15),
};

// Entries 8-11 repeat 4-7 and entries 12-15 repeat 0-3, following s_code16kStopIndex.
const std::string g_code16kStop[16] = {
    code16kStop(0), code16kStop(1), code16kStop(2), code16kStop(3),
    code16kStop(4), code16kStop(5), code16kStop(6), code16kStop(7),
    code16kStop(8), code16kStop(9), code16kStop(10), code16kStop(11),
    code16kStop(12), code16kStop(13), code16kStop(14), code16kStop(15),
};

// Nine elements bar/space alternating, three of them wide (ISO/IEC 16388).
const std::string g_aszCode39Table[44] = {
    code39("nwnnnnwnw"), code39("wwnnnnwnn"), code39("nwnwnnnwn"),                                         // - . /
    code39("nnnwwnwnn"), code39("wnnwnnnnw"), code39("nnwwnnnnw"), code39("wnwwnnnnn"), code39("nnnwwnnnw"), // 0-4
    code39("wnnwwnnnn"), code39("nnwwwnnnn"), code39("nnnwnnwnw"), code39("wnnwnnwnn"), code39("nnwwnnwnn"), // 5-9
    code39("wnnnnwnnw"), code39("nnwnnwnnw"), code39("wnwnnwnnn"), code39("nnnnwwnnw"), code39("wnnnwwnnn"), // A-E
    code39("nnwnwwnnn"), code39("nnnnnwwnw"), code39("wnnnnwwnn"), code39("nnwnnwwnn"), code39("nnnnwwwnn"), // F-J
    code39("wnnnnnnww"), code39("nnwnnnnww"), code39("wnwnnnnwn"), code39("nnnnwnnww"), code39("wnnnwnnwn"), // K-O
    code39("nnwnwnnwn"), code39("nnnnnnwww"), code39("wnnnnnwwn"), code39("nnwnnnwwn"), code39("nnnnwnwwn"), // P-T
    code39("wwnnnnnnw"), code39("nwwnnnnnw"), code39("wwwnnnnnn"), code39("nwnnwnnnw"), code39("wwnnwnnnn"), // U-Y
    code39("nwwnwnnnn"),                                                                                   // Z
    code39("nwwnnnwnn"), code39("nwnwnwnnn"), code39("nnnwnwnwn"), code39("nwnnwnwnn"), code39("nwnnnwnwn"), // space $ % * +
};

// codabarPattern returns a reference to this object when it finds no character. It has static
// lifetime, so the reference stays usable where one to a local string would dangle.
const std::string g_dull_string;

// Code 93 characters as bar/space widths (ANSI/AIM BC5).
const std::string g_code93Table[49] = {
    bars("131112"), bars("111213"), bars("111312"), bars("111411"), bars("121113"), // 0-4
    bars("121212"), bars("121311"), bars("111114"), bars("131211"), bars("141111"), // 5-9
    bars("211113"), bars("211212"), bars("211311"), bars("221112"), bars("221211"), // A-E
    bars("231111"), bars("112113"), bars("112212"), bars("112311"), bars("122112"), // F-J
    bars("132111"), bars("111123"), bars("111222"), bars("111321"), bars("121122"), // K-O
    bars("131121"), bars("212112"), bars("212211"), bars("211122"), bars("211221"), // P-T
    bars("221121"), bars("222111"), bars("112122"), bars("112221"), bars("122121"), // U-Y
    bars("123111"), bars("121131"), bars("311112"), bars("311211"), bars("321111"), // Z - . space $
    bars("112131"), bars("113121"), bars("211131"),                                 // / + %
    bars("121221"), bars("312111"), bars("311121"), bars("122211"),                 // ($) (%) (/) (+)
    bars("111141"), bars("1111411"),                                                // start, stop + termination
};

// Built from the same widths as Code 16K but with bars first and nothing cut off, so value 106
// keeps its last bar and is 13 modules long instead of 11. The extra last entry is plain space and
// comes from no width string.
const std::string g_code128Table[108] = {
#define C128(v) bars(s_code128Widths[v])
    C128(0), C128(1), C128(2), C128(3), C128(4), C128(5), C128(6), C128(7), C128(8), C128(9),
    C128(10), C128(11), C128(12), C128(13), C128(14), C128(15), C128(16), C128(17), C128(18), C128(19),
    C128(20), C128(21), C128(22), C128(23), C128(24), C128(25), C128(26), C128(27), C128(28), C128(29),
    C128(30), C128(31), C128(32), C128(33), C128(34), C128(35), C128(36), C128(37), C128(38), C128(39),
    C128(40), C128(41), C128(42), C128(43), C128(44), C128(45), C128(46), C128(47), C128(48), C128(49),
    C128(50), C128(51), C128(52), C128(53), C128(54), C128(55), C128(56), C128(57), C128(58), C128(59),
    C128(60), C128(61), C128(62), C128(63), C128(64), C128(65), C128(66), C128(67), C128(68), C128(69),
    C128(70), C128(71), C128(72), C128(73), C128(74), C128(75), C128(76), C128(77), C128(78), C128(79),
    C128(80), C128(81), C128(82), C128(83), C128(84), C128(85), C128(86), C128(87), C128(88), C128(89),
    C128(90), C128(91), C128(92), C128(93), C128(94), C128(95), C128(96), C128(97), C128(98), C128(99),
    C128(100), C128(101), C128(102), C128(103), C128(104), C128(105), C128(106),
#undef C128
    std::string(11, '0'),
};

// ISO/IEC 15420 number sets.
const std::string g_aszEAN8TableLeftEven[10] = {
    "0100111", "0110011", "0011011", "0100001", "0011101",
    "0111001", "0000101", "0010001", "0001001", "0010111",
};

// Each entry is the matching right-hand pattern with bars and spaces exchanged, and each entry of
// the even table is that right-hand pattern read backwards. For digit 0, 1110010 gives 0001101 and
// 0100111. An edit to one table must be carried through the other two.
const std::string g_aszEAN8TableLeftOdd[10] = {
    "0001101", "0011001", "0010011", "0111101", "0100011",
    "0110001", "0101111", "0111011", "0110111", "0001011",
};

// These begin with a bar and end with a space, while the left-hand sets begin with a space and end
// with a bar.
const std::string g_aszEAN8TableRightAny[10] = {
    "1110010", "1100110", "1101100", "1000010", "1011100",
    "1001110", "1010000", "1000100", "1001000", "1110100",
};

// Handed out by reference for values beyond the table, so it must outlive every caller, as static
// storage ensures.
const std::string g_interleaved_dull_string;

// ISO/IEC 16390 digit widths; start and stop as modules.
const std::string g_interleaved2of5Table[12] = {
    "11221", "21112", "12112", "22111", "11212", "21211", "12211", "11122", "21121", "12121",
    "1010", "1101",
};

// Only the bars carry data: a wide bar is three modules and each space is one, which makes 14
// modules per digit. Digit 0 reads narrow, narrow, wide, wide, narrow, the same order as "11221"
// in the interleaved table.
const char* const g_standard2of5Table[12] = {
    "10101110111010", "11101010101110", "10111010101110", "11101110101010", "10101110101110",
    "11101011101010", "10111011101010", "10101011101110", "11101010111010", "10111010111010",
    "11011010", "1101011",
};

// Five values are given for rows of ten bytes, and the language sets the rest to zero.
const unsigned char g_EAN13ABParity[10][10] = {
    {0, 0, 0, 0, 0}, // 0: A AAAAA
    {0, 1, 0, 1, 1}, // 1: A ABABB
    {0, 1, 1, 0, 1}, // 2: A ABBAB
    {0, 1, 1, 1, 0}, // 3: A ABBBA
    {1, 0, 0, 1, 1}, // 4: A BAABB
    {1, 1, 0, 0, 1}, // 5: A BBAAB
    {1, 1, 1, 0, 0}, // 6: A BBBAA
    {1, 0, 1, 0, 1}, // 7: A BABAB
    {1, 0, 1, 1, 0}, // 8: A BABBA
    {1, 1, 0, 1, 0}, // 9: A BBABA
};

// Every row holds exactly two B digits, and five positions allow just ten such choices, so the
// pattern alone identifies the checksum.
const unsigned char g_EAN13Addon5Parity[10][5] = {
    {1, 1, 0, 0, 0}, // 0: BBAAA
    {1, 0, 1, 0, 0}, // 1: BABAA
    {1, 0, 0, 1, 0}, // 2: BAABA
    {1, 0, 0, 0, 1}, // 3: BAAAB
    {0, 1, 1, 0, 0}, // 4: ABBAA
    {0, 0, 1, 1, 0}, // 5: AABBA
    {0, 0, 0, 1, 1}, // 6: AAABB
    {0, 1, 0, 1, 0}, // 7: ABABA
    {0, 1, 0, 0, 1}, // 8: ABAAB
    {0, 0, 1, 0, 1}, // 9: AABAB
};

const std::string& code128CodeForValue(unsigned int value)
{
    // The limit equals the table size. Since the parameter is unsigned, a negative number
    // converted on the way in becomes large and is caught too.
    if (value >= 108)
        throw P_ERROR(2, "unknown code128 code point");
    return g_code128Table[value];
}

const std::string& interleaved2of5CodePoint(unsigned int value)
{
    // Entries 10 and 11 are module strings while 0-9 are element widths, so a caller has to expand
    // the digits but can use start and stop directly.
    if (value > 11)
        return g_interleaved_dull_string;
    return g_interleaved2of5Table[value];
}
