/*
 * Checks the PDF417 generator from the bar pattern tables up to the finished barcode. The usual
 * path fills a property bag, passes it to setSettings and compares the result of generate with
 * hand-worked sizes or with what ZXingReader decodes from a picture. Binary messages go straight
 * to the encoder instead, and their codewords are turned into modules through the same tables.
 * Tests that need ZXingReader skip themselves when it is missing, so a run without it says nothing
 * about readability.
 */
#include "PPDF417Generator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PDF417.h"
#include "BarcodeTestUtil.h"
#include "testsupport.h"

using namespace bctest;

namespace {

// Keys that a test leaves out stay absent from the bag, which is how the automatic size and the
// default level are reached.
PPropertyBag bagOf(const std::vector<std::pair<const char*, PVariant>>& entries)
{
    PPropertyBag bag;
    for (const auto& e : entries)
        bag.addValue(PString(e.first), e.second);
    return bag;
}

// Rows of modules straight from the encoder, for messages that are no UTF-8 text.
std::vector<std::string> rowsOfMessage(const std::string& message, uint32_t level)
{
    // No size is asked for, and the number of rows is later taken from the symbol itself, not from
    // these variables.
    uint32_t columns = 0, rows = 0;
    PDF417Symbol symbol;
    // An empty list stands for a failed encoding; the caller asserts on it before it draws a
    // picture.
    if (!PDF417_convertMessage(message, columns, rows, level, symbol))
        return {};
    std::vector<std::string> out;
    for (size_t r = 0; r < symbol.size(); ++r) {
        // The codewords of a row already include both row indicators, so start and stop are all
        // that is added around them.
        std::string row = g_PDF417Start;
        // The table changes with the row number modulo 3, so row 4 is drawn from table 1; a row
        // drawn from another table would not decode.
        for (uint16_t cw : symbol[r])
            row += g_PDF417Tables[r % 3][cw];
        row += g_PDF417Stop;
        out.push_back(row);
    }
    return out;
}

TEST(PPDF417Generator, PatternTable)
{
    // Standard's first pattern of cluster 0; every pattern 17 modules, four bars and four
    // spaces, a bar first and a space last, and the cluster rule (b1-b2+b3-b4) mod 9.
    EXPECT_STREQ(g_PDF417Tables[0][0], "11101010111000000");
    for (int k = 0; k < 3; ++k) {
        for (int cw = 0; cw < 929; ++cw) {
            const std::string p = g_PDF417Tables[k][cw];
            ASSERT_EQ(p.size(), 17u);
            // Lengths of equal neighbours: a run opens at the first module and at each change. The
            // pattern 11101010111000000 gives 3, 1, 1, 1, 1, 1, 3, 6.
            std::vector<int> runs;
            for (size_t i = 0; i < p.size(); ++i) {
                if (i == 0 || p[i] != p[i - 1])
                    runs.push_back(0);
                ++runs.back();
            }
            ASSERT_EQ(runs.size(), 8u) << k << " " << cw;
            // With eight runs and a bar in front, the last run must be a space, so the end needs
            // no check of its own.
            ASSERT_EQ(p.front(), '1');
            // Bars are the even runs: 3 - 1 + 1 - 3 = 0 for the first pattern, which is cluster 0.
            // The four spaces take at least 4 of 17 modules, so the bars sum to 13 at most and the
            // difference is never below 2 - 11 = -9; adding 9 keeps % from giving a negative
            // result.
            EXPECT_EQ((runs[0] - runs[2] + runs[4] - runs[6] + 9) % 9, 3 * k) << k << " " << cw;
        }
    }
}

TEST(PPDF417Generator, DecodesWithZXing)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    struct Case { const char* name; std::string value; unsigned ecl; unsigned columns, rows; } cases[] = {
        {"short", "A", 0, 0, 0},  // padded up to three rows
        {"text", "PDF417 test: Hello, World! a;b [c] {d} ~e", 2, 0, 0},
        {"numeric", "12345678901234567890123456789012345678901234567890", 1, 0, 0},
        {"mixed", "Invoice 2026-000123, total 1234.56 EUR", 3, 0, 0},
        {"segments", "Order 123456789012345 \xE2\x82\xAC 5 ok; lower UPPER \x01\x02 end", 2, 0, 0},
        {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", 0, 0, 0},
        {"long", std::string(300, 'x') + std::string(200, '7') + "END", 4, 0, 0},
        {"sized", "Fixed size symbol", 1, 4, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PPDF417Generator gen;
        gen.setSettings(bagOf({{"CodeValue", PVariant(c.value)}, {"ECL", PVariant(c.ecl)},
                               {"PDF417ColumnsCount", PVariant(c.columns)}, {"PDF417RowsCount", PVariant(c.rows)}}));
        ASSERT_TRUE(gen.isValid());
        const PBarcode barcode = gen.generate();
        ASSERT_TRUE(barcode.isValid());
        if (c.columns) {
            // The 69 modules are start 17, two row indicators of 17 and stop 18, so 4 columns give
            // 137. The height counts symbol rows, one line of modules for each.
            EXPECT_EQ(barcode.width(), 17 * c.columns + 69);
            EXPECT_EQ(barcode.height(), c.rows);
        }
        const std::string path = pgmPath(std::string("pdf417-") + c.name);
        ASSERT_TRUE(testsupport::writePgm(path, rowsOf(barcode), 2, 6, 4));
        // Expected: the input itself, as ZXingReader reads it back.
        EXPECT_EQ(testsupport::readZXingBytes(path, "PDF417"), c.value);
    }
}

TEST(PPDF417Generator, BinaryUpToOneKilobyteDecodes)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // The fixed seed gives the same random messages on every run, so a failure can be repeated.
    std::mt19937 rng(929);
    // Random bytes switch compaction often, so 1 KB of them would not fit; 1 KB of every byte
    // value in turn does (798 data codewords).
    struct Case { size_t size; bool random; uint32_t level; } cases[] = {
        {6, false, 2}, {7, false, 2}, {255, true, 3}, {600, true, 2}, {1024, false, 2}};
    // Byte compaction packs six bytes into five codewords, so sizes 6 and 7 test a full group and
    // a group with one byte left over. Messages that are not random count 0 to 255 and start
    // again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string message;
        for (size_t i = 0; i < c.size; ++i)
            message.push_back(static_cast<char>(c.random ? rng() & 0xFF : i & 0xFF));
        const auto rows = rowsOfMessage(message, c.level);
        ASSERT_FALSE(rows.empty());
        const std::string path = pgmPath("pdf417-bytes-" + std::to_string(c.size));
        ASSERT_TRUE(testsupport::writePgm(path, rows, 2, 6, 4));
        EXPECT_EQ(testsupport::readZXingBytes(path, "PDF417"), message);  // ZXingReader -bytes
    }
}

TEST(PPDF417Generator, TextsAndValidity)
{
    PPDF417Generator gen;
    EXPECT_EQ(gen.type(), 6);
    // An empty value leaves no display text, unlike the bad level below, where the value is still
    // shown.
    gen.setSettings(bagOf({{"CodeValue", PVariant("")}}));
    EXPECT_FALSE(gen.isValid());
    EXPECT_TRUE(gen.codeText().isEmpty());
    EXPECT_FALSE(gen.generate().isValid());

    gen.setSettings(bagOf({{"CodeValue", PVariant("abc")}}));
    EXPECT_TRUE(gen.isValid());
    EXPECT_TRUE(gen.codeIsRaw());
    EXPECT_TRUE(gen.codeText().isEmpty());
    EXPECT_TRUE(gen.codeCS().isEmpty());
    EXPECT_TRUE(gen.generate().displayText().isEmpty());
    EXPECT_EQ(gen.generate().originData(), PString("abc"));

    // Level 9 does not exist: invalid, the value as display text, no symbol.
    gen.setSettings(bagOf({{"CodeValue", PVariant("abc")}, {"ECL", PVariant(9)}}));
    EXPECT_FALSE(gen.isValid());
    EXPECT_EQ(gen.codeText(), PString("abc"));
    EXPECT_FALSE(gen.generate().isValid());
}

// A requested size is used, refused or replaced. 3 x 5 has 15 places for 9 codewords and is used;
// 1 x 3 has 3 and makes the settings invalid. With 30 columns, 90 rows or one key missing, the
// generator chooses 3 x 3 itself.
TEST(PPDF417Generator, Geometry)
{
    // "PDF417" at level 1 needs 9 codewords (worked example): 3 x 5 holds them with pads.
    struct Case { std::vector<std::pair<const char*, PVariant>> size; unsigned width, height; bool valid;
                  const char* source; } cases[] = {
        {{{"PDF417ColumnsCount", PVariant(3)}, {"PDF417RowsCount", PVariant(5)}}, 120, 5, true,
         "3 columns: 17 start + 5 x 17 + 18 stop"},
        {{{"PDF417ColumnsCount", PVariant(1)}, {"PDF417RowsCount", PVariant(3)}}, 0, 0, false,
         "1 x 3 cannot hold 9 codewords"},
        {{{"PDF417ColumnsCount", PVariant(30)}, {"PDF417RowsCount", PVariant(5)}}, 120, 3, true,
         "30 columns: size chosen automatically (worked example 3 x 3)"},
        {{{"PDF417ColumnsCount", PVariant(3)}, {"PDF417RowsCount", PVariant(90)}}, 120, 3, true,
         "90 rows: automatic"},
        {{{"PDF417ColumnsCount", PVariant(5)}}, 120, 3, true, "only one key: automatic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto entries = c.size;
        entries.push_back({"CodeValue", PVariant("PDF417")});
        entries.push_back({"ECL", PVariant(1)});
        PPDF417Generator gen;
        gen.setSettings(bagOf(entries));
        ASSERT_EQ(gen.isValid(), c.valid);
        const PBarcode barcode = gen.generate();
        if (!c.valid) {
            EXPECT_FALSE(barcode.isValid());
            continue;
        }
        EXPECT_EQ(barcode.type(), 6);
        EXPECT_EQ(barcode.width(), c.width);
        EXPECT_EQ(barcode.height(), c.height);
        // One entry for each module, with nothing between the rows: 120 x 5 gives 600.
        EXPECT_EQ(barcode.data().size(), static_cast<unsigned long>(c.width) * c.height);
    }
}

TEST(PPDF417Generator, CacheAndChanges)
{
    PPDF417Generator gen;
    PPropertyBag bag = bagOf({{"CodeValue", PVariant("PDF417")}, {"ECL", PVariant(1)}});
    gen.setSettings(bag);
    // Kept alive to the end, because the checks below compare addresses, not contents. If its data
    // were freed, a rebuilt record could land at the same address and look like a cached one.
    const PBarcode first = gen.generate();
    ASSERT_TRUE(first.isValid());
    // Same settings again: the same record.
    gen.setSettings(bag);
    EXPECT_EQ(gen.generate().data().constData(), first.data().constData());

    // A new size alone is taken up (3 x 3 before, 3 x 5 requested).
    gen.setSettings(bagOf({{"CodeValue", PVariant("PDF417")}, {"ECL", PVariant(1)},
                           {"PDF417ColumnsCount", PVariant(3)}, {"PDF417RowsCount", PVariant(5)}}));
    EXPECT_EQ(gen.generate().height(), 5u);

    // A new level rebuilds: level 2 adds 8 EC codewords, 13 in all -> 3 x 5 still, other bars.
    gen.setSettings(bagOf({{"CodeValue", PVariant("PDF417")}, {"ECL", PVariant(2)},
                           {"PDF417ColumnsCount", PVariant(3)}, {"PDF417RowsCount", PVariant(5)}}));
    const PBarcode level2 = gen.generate();
    ASSERT_TRUE(level2.isValid());
    EXPECT_NE(level2.data().constData(), first.data().constData());

    gen.setSettings(bagOf({{"CodeValue", PVariant("other")}}));
    EXPECT_EQ(gen.generate().originData(), PString("other"));
}

} // namespace
