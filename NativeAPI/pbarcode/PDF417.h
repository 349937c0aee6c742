#pragma once
// PDF417 encoder (ISO/IEC 15438): message to codeword rows. Turning codewords into bars is the
// generator's work. Stateless free functions; ranges are [first, end).
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint16_t> PDF417Codewords;
typedef std::vector<PDF417Codewords> PDF417Symbol;

// Reserved codewords.
constexpr uint16_t PDF417_LATCH_TEXT = 900;   // also the pad codeword
constexpr uint16_t PDF417_LATCH_BYTE = 901;
constexpr uint16_t PDF417_LATCH_BYTE6 = 924;  // byte count a multiple of 6
constexpr uint16_t PDF417_LATCH_NUMERIC = 902;

// Character classes per byte value.
enum : uint16_t {
    PDF417_ALPHA = 1,
    PDF417_LOWER = 2,
    PDF417_MIXED = 4,
    PDF417_PUNCT = 8,
    PDF417_BYTE = 16,
    PDF417_TEXT = 32,
    PDF417_DIGIT = 64
};

extern const uint16_t g_PDF417Modes[256];
extern const uint8_t g_PDF417TextValues[128];
// Indexed [from][to] by submode number (0 Alpha, 1 Lower, 2 Mixed, 3 Punctuation); 0 = none.
extern const uint8_t g_PDF417TextLatches[4][4];
// The intermediate submode (as bits) of a two-step latch; 0 = none.
extern const uint16_t g_PDF417TextTransitLatches[4][4];
extern const uint8_t g_PDF417TextShifts[4][4];
// Reed-Solomon coefficients per level 0..8: 2^(level+1) values each.
extern const uint16_t* const g_PDF417ECL[9];

void PDF417_packByte6(const std::string& message, uint32_t position, PDF417Codewords& out);
bool PDF417_packByte(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out);
void PDF417_packNumeric44(const std::string& message, uint32_t position, uint32_t count, PDF417Codewords& out);
bool PDF417_packNumeric(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out);
bool PDF417_tryTextShift(const std::string& message, uint32_t position, uint32_t end, uint16_t current,
                         uint16_t target, PDF417Codewords& out);
bool PDF417_packText(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out);
bool PDF417_packMessage(const std::string& message, uint32_t first, uint32_t end, PDF417Codewords& out);
void PDF417_calcEC(const PDF417Codewords& data, uint32_t level, PDF417Codewords& ec);
uint32_t PDF417_getLeftRI(uint32_t columns, uint32_t rows, uint32_t level, uint32_t row);
uint32_t PDF417_getRightRI(uint32_t columns, uint32_t rows, uint32_t level, uint32_t row);
bool PDF417_convertMessage(const std::string& message, uint32_t& columns, uint32_t& rows, uint32_t level,
                           PDF417Symbol& symbol);
