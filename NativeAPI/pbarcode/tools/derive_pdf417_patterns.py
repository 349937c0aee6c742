#!/usr/bin/env python3
"""Derives the PDF417 codeword bar-space patterns (clusters 0, 3, 6) from symbols that the
zint command-line tool draws (`zint --dump`), and writes them as a C++ table.

Run once by hand: python3 derive_pdf417_patterns.py > ../PDF417Patterns.cpp
Not run by the build or the tests.

Each symbol encodes random bytes 0x80..0xFF, a multiple of 6 of them, so that the codewords are
fully known without asking zint: 924 and five base-900 digits per six bytes, pad codewords 900,
the Reed-Solomon codewords over GF(929) and the row indicators. Zint's bars are aligned with
those codewords row by row (start, left indicator, data, right indicator, stop).
"""
import random
import subprocess
import sys
import tempfile

START = "11111111010101000"
STOP = "111111101000101001"


def coefficients(k):
    g = [1] + [0] * k
    root = 1
    for i in range(1, k + 1):
        root = root * 3 % 929
        for j in range(i, -1, -1):
            low = g[j - 1] if j > 0 else 0
            g[j] = (low - g[j] * root) % 929
    return g[:k]


def calc_ec(data, level):
    k = 2 << level
    a = coefficients(k)
    e = [0] * (k + 1)
    for d in data:
        t = (d + e[0]) % 929
        for i in range(k):
            e[i] = (e[i + 1] + 929 - (t * a[k - 1 - i]) % 929) % 929
    return [929 - v if v else 0 for v in e[:k]]


def byte_codewords(data):
    out = [924]
    for i in range(0, len(data), 6):
        n = int.from_bytes(data[i:i + 6], "big")
        digits = []
        for _ in range(5):
            digits.append(n % 900)
            n //= 900
        out.extend(reversed(digits))
    return out


def indicators(columns, rows, level, r):
    base = 30 * (r // 3)
    left = [base + (rows - 1) // 3, base + 3 * level + (rows - 1) % 3, base + columns - 1][r % 3]
    right = [base + columns - 1, base + (rows - 1) // 3, base + 3 * level + (rows - 1) % 3][r % 3]
    return left, right


def dump(data, columns, level):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["zint", "-b", "55", "--binary", "--dump", "--cols=%d" % columns,
                              "--secure=%d" % level, "-i", f.name],
                             check=True, capture_output=True, text=True).stdout
    width = 17 * columns + 69
    rows = []
    for line in out.split("\n"):
        line = line.strip()
        if not line:
            continue
        # Hex digits stand for four modules each; a short last group pads with light modules.
        bits = "".join("{:0{}b}".format(int(h, 16), 4 * len(h)) for h in line.split())
        rows.append(bits[:width])
    return rows


def cluster_ok(pattern, cluster):
    runs = []
    prev, n = pattern[0], 0
    for c in pattern:
        if c == prev:
            n += 1
        else:
            runs.append(n)
            prev, n = c, 1
    runs.append(n)
    if len(runs) != 8 or pattern[0] != "1" or pattern[-1] != "0":
        return False
    return (runs[0] - runs[2] + runs[4] - runs[6] + 9) % 9 == cluster


def main():
    rng = random.Random(15438)
    tables = [dict(), dict(), dict()]
    rounds = 0
    while min(len(t) for t in tables) < 929:
        rounds += 1
        if rounds > 400:
            sys.exit("not all codewords seen")
        columns = rng.choice([20, 24, 28, 30])
        level = rng.choice([6, 7, 8])
        nbytes = 6 * rng.randint(10, 60)
        data = bytes(rng.randint(0x80, 0xFF) for _ in range(nbytes))
        cw = byte_codewords(data)
        n = len(cw) + 1
        x = n + (2 << level)
        if x > 928:
            continue
        nrows = max(3, -(-x // columns))
        pads = nrows * columns - x
        allcw = [n + pads] + cw + [900] * pads
        allcw += calc_ec(allcw, level)
        rows = dump(data, columns, level)
        if len(rows) != nrows:
            sys.exit("zint chose %d rows, expected %d" % (len(rows), nrows))
        for r, bits in enumerate(rows):
            assert bits.startswith(START) and bits.endswith(STOP), "row frame"
            left, right = indicators(columns, nrows, level, r)
            words = [left] + allcw[r * columns:(r + 1) * columns] + [right]
            for c, value in enumerate(words):
                pattern = bits[17 + 17 * c:34 + 17 * c]
                table = tables[r % 3]
                if not cluster_ok(pattern, (r % 3) * 3):
                    sys.exit("pattern %s breaks the cluster rule" % pattern)
                if table.setdefault(value, pattern) != pattern:
                    sys.exit("codeword %d seen with two patterns" % value)
    for t in tables:
        if len(set(t.values())) != 929:
            sys.exit("two codewords share a pattern")

    print('#include "PPDF417Generator.h"')
    print()
    print("// Codeword bar-space patterns of ISO/IEC 15438, clusters 0, 3, 6")
    print("// (written by tools/derive_pdf417_patterns.py).")
    print("const char* const g_PDF417Tables[3][929] = {")
    for t in tables:
        print("    {")
        for v in range(0, 929, 4):
            print("        " + " ".join('"%s",' % t[w] for w in range(v, min(v + 4, 929))))
        print("    },")
    print("};")


if __name__ == "__main__":
    main()
