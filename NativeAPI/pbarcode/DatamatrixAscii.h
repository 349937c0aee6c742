#pragma once
// Data Matrix ECC 200 in ASCII encodation, square symbols: the codewords, their error
// correction and the module placement, done here rather than by painting a picture.
#include <string>

// Modules of the smallest square symbol (10 x 10 up to 132 x 132) that holds `data` in ASCII
// encodation, rows top first, '1' dark and '0' light; with `fnc1` the byte 0xE8 is FNC1.
// False, and nothing written, when the data needs the 144 x 144 symbol or more.
bool datamatrixAsciiModules(const std::string& data, bool fnc1, std::string* modules, int* size);
