#ifndef PBARCODETABLES_H
#define PBARCODETABLES_H

#include <string>

// Per-character module patterns: '1' a bar module, '0' a space module, drawing order,
// no quiet zone and no inter-character gap. Filled at library load, read-only after.

// 0-9 - $ : / . + A B C D; narrow 1, wide 2 modules, bar first.
extern const std::string g_codabarTable[20];
// By symbol character value 0-106; 11 modules beginning with a space.
extern const std::string g_code16kTable[107];
// By row 0-15: start pattern and the one-module separator bar (8 modules).
extern const std::string g_code16kStart[16];
// By row 0-15: stop pattern (7 modules, beginning with a space).
extern const std::string g_code16kStop[16];
// - . / 0-9 A-Z space $ % * +; narrow 1, wide 3 modules.
extern const std::string g_aszCode39Table[44];
extern const std::string g_dull_string;
// By Code 93 value: 0-42 data, 43-46 shifts ($) (%) (/) (+), 47 start/stop,
// 48 stop with termination bar.
extern const std::string g_code93Table[49];
// By Code 128 value 0-107: 103-105 Start A/B/C, 106 stop with termination bar,
// 107 eleven space modules.
extern const std::string g_code128Table[108];
// EAN/UPC number sets A (odd), B (even) and C (right-hand), by digit.
extern const std::string g_aszEAN8TableLeftEven[10];
extern const std::string g_aszEAN8TableLeftOdd[10];
extern const std::string g_aszEAN8TableRightAny[10];
extern const std::string g_interleaved_dull_string;
// Digits 0-9 as five element widths ('1' narrow, '2' wide); 10 start, 11 stop as modules.
extern const std::string g_interleaved2of5Table[12];

// Digits 0-9, then start and stop of Standard 2 of 5.
extern const char* const g_standard2of5Table[12];
// By leading EAN-13 digit: number set (0 = A, 1 = B) of the digits in positions 2 to 6;
// only the first five bytes of a row are used.
extern const unsigned char g_EAN13ABParity[10][10];
// By five-digit add-on checksum: number set (0 = A, 1 = B) of the five add-on digits.
extern const unsigned char g_EAN13Addon5Parity[10][5];

// Entry of g_code128Table; a value above 107 throws PError 2 "unknown code128 code point".
const std::string& code128CodeForValue(unsigned int value);
// Entry of g_interleaved2of5Table, or g_interleaved_dull_string beyond it.
const std::string& interleaved2of5CodePoint(unsigned int value);

#endif
