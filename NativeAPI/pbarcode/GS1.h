#pragma once
// GS1 Application Identifiers: the AI table and the conversion of bracketed element strings
// ("(01)04006381333931(10)ABC") into the raw form the GS1 symbologies carry.
#include <map>
#include <string>

class PError;

// Raw element string markers.
constexpr unsigned char GS1_FNC1 = 0xE8;
constexpr unsigned char GS1_GS = 0x1D;

struct GS1CodeSection {
    unsigned char fixedLength;     // data characters that must follow the AI
    unsigned char variableLength;  // further characters allowed after the fixed part
    unsigned char separator;       // 1: a group separator follows the data when more data follows
    char aiText[16];
    char title[32];
    char description[128];
    // Digit-only parts of the field: the first `numericFixed` characters of the fixed part, and
    // the whole variable part when `numericVariable` is 1.
    unsigned char numericFixed;
    unsigned char numericVariable;
};

// Built at library load, read-only afterwards.
extern const std::map<std::string, GS1CodeSection> g_gs1CodeCodeSectionTable;

// Bracketed text to raw element string. On a parse error the text comes back unchanged and the
// error is stored in `error` (code 0 "Not gs1 code" for text that is no bracketed GS1 data).
std::string text2gs1raw(const std::string& text, PError* error);

// Not implemented: always empty, error code 2.
std::string gs1raw2text(const std::string& raw, PError* error);
