#!/usr/bin/env python3
"""Writes the PDF417 Reed-Solomon coefficient tables (levels 0..8) as a C++ table.

Run by hand: python3 write_pdf417_coefficients.py > ../PDF417Coefficients.cpp
Not run by the build or the tests.

Level L has k = 2^(L+1) coefficients: the generator polynomial (x - 3)(x - 3^2)..(x - 3^k)
over GF(929), low order first, its leading 1 left out.
"""


def coefficients(k):
    g = [1] + [0] * k
    root = 1
    for i in range(1, k + 1):
        root = root * 3 % 929
        for j in range(i, -1, -1):
            low = g[j - 1] if j > 0 else 0
            g[j] = (low - g[j] * root) % 929
    return g[:k]


def main():
    print('#include "PDF417.h"')
    print()
    print("// Reed-Solomon generator polynomials over GF(929), low order first")
    print("// (written by tools/write_pdf417_coefficients.py).")
    print("namespace {")
    print()
    for level in range(9):
        k = 2 << level
        values = coefficients(k)
        print(f"const uint16_t g_PDF417ECL{level}[{k}] = {{")
        for i in range(0, k, 16):
            print("    " + ", ".join(str(v) for v in values[i:i + 16]) + ",")
        print("};")
        print()
    print("} // namespace")
    print()
    print("const uint16_t* const g_PDF417ECL[9] = {")
    print("    g_PDF417ECL0, g_PDF417ECL1, g_PDF417ECL2, g_PDF417ECL3, g_PDF417ECL4,")
    print("    g_PDF417ECL5, g_PDF417ECL6, g_PDF417ECL7, g_PDF417ECL8,")
    print("};")


if __name__ == "__main__":
    main()
