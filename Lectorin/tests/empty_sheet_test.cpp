// Empty-sheet test on white pages with and without ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "EmptySheet.h"
#include "LectorinTestImages.h"

using namespace lectorintest;

namespace {

// A4 at 300 dpi: 2480 x 3508. Hand computation: s = 2480 / 72 x 25.4 / 200 = 4.37444,
// cell side trunc(43.74) = 43, dark limit trunc(20 s^2 + 0.5) = trunc(383.2) = 383.
constexpr int kA4W = 2480;
constexpr int kA4H = 3508;

Grey withSquare(Grey g, int x0, int y0, int w, int h, unsigned char ink = 0)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            g.at(x, y) = ink;
    return g;
}

struct Answer {
    bool empty;
    std::string error;
};

Answer test(const Grey& g)
{
    lectorin::GreyImage im = toGreyImage(g);
    lectorin::vornstring error;
    const bool empty = lectorin::isEmptySheetImage(im, error);
    return {empty, u8(error)};
}

// The test as written out: threshold, row extents, then cell by cell, column by column.
bool plainEmptySheet(Grey g)
{
    for (unsigned char& v : g.px)
        v = v >= 128 ? 255 : 0;
    const int w = g.width, h = g.height;
    std::vector<int> first(size_t(h), -1), last(size_t(h), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (g.at(x, y) == 255) {
                if (first[size_t(y)] < 0)
                    first[size_t(y)] = x;
                last[size_t(y)] = x;
            }
    const lectorin::SheetGrid grid = lectorin::sheetGrid(w);
    const int c = grid.cell;
    for (int cx = 0; cx < w / c + 1; ++cx)
        for (int cy = 0; cy < h / c + 1; ++cy) {
            int dark = 0;
            for (int y = std::max(cy * c, 2); y < std::min((cy + 1) * c, h - 2); ++y)
                for (int x = std::max(cx * c, 2); x < std::min((cx + 1) * c, w - 2); ++x)
                    dark += g.at(x, y) == 0 && first[size_t(y)] <= x && x <= last[size_t(y)];
            if (dark >= grid.darkLimit)
                return false;
        }
    return true;
}

} // namespace

TEST(EmptySheet, GridFromTheWidth)
{
    // Hand computation of s = w / 72 x 25.4 / 200, side trunc(10 s), limit trunc(20 s^2 + 0.499999).
    struct Case {
        int width, cell, limit;
    } cases[] = {
        {2480, 43, 383},  // A4 at 300 dpi: s = 4.3744
        {1240, 21, 96},   // A4 at 150 dpi: s = 2.1872, 20 s^2 = 95.68
        {90, 1, 1},       // s = 0.15875, 20 s^2 = 0.504
        {89, 1, 0},       // s = 0.15699, 20 s^2 = 0.493
        {57, 1, 0},       // s = 0.10054
        {56, 0, 0},       // s = 0.09878
        {1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const lectorin::SheetGrid g = lectorin::sheetGrid(c.width);
        EXPECT_EQ(g.cell, c.cell);
        EXPECT_EQ(g.darkLimit, c.limit);
    }
}

TEST(EmptySheet, PagesWithAndWithoutInk)
{
    const Grey white(kA4W, kA4H, 255);
    Grey frame = white;
    for (int y = 0; y < kA4H; ++y)
        for (int x = 0; x < kA4W; ++x)
            if (x < 2 || y < 2 || x >= kA4W - 2 || y >= kA4H - 2)
                frame.at(x, y) = 0;
    Grey darkMargins = white;  // black left and right margins of 300 px: outside every row's extent
    darkMargins = withSquare(withSquare(darkMargins, 0, 0, 300, kA4H), kA4W - 300, 0, 300, kA4H);

    struct Case {
        const char* name;
        Grey page;
        bool empty;
        const char* why;
    } cases[] = {
        {"white", white, true, "no dark pixel"},
        {"black square", withSquare(white, 1000, 1000, 100, 100), false, "100 x 100 covers a whole 43 px cell"},
        {"ink only in the edge frame", frame, true, "the two pixels along every edge are left out"},
        {"dark margins", darkMargins, true, "dark ends of a row lie outside its light extent"},
        {"all black", Grey(kA4W, kA4H, 0), true, "no row has a light pixel, so no extent"},
        {"380 dark pixels in one cell", withSquare(white, 440, 440, 19, 20), true, "19 x 20 = 380 < 383"},
        {"400 dark pixels in one cell", withSquare(white, 440, 440, 20, 20), false, "20 x 20 = 400 >= 383"},
        {"784 dark pixels over four cells", withSquare(white, 416, 416, 28, 28), true,
         "cells meet at 430: four quarters of 14 x 14 = 196 < 383"},
        {"grey 127 counts as dark", withSquare(white, 440, 440, 20, 20, 127), false, "below 128"},
        {"grey 128 counts as light", withSquare(white, 440, 440, 20, 20, 128), true, "128 and above"},
        {"ink in the last cell column", withSquare(white, kA4W - 40, kA4H - 40, 38, 38), false,
         "38 x 38 = 1444, in cells 56 and 57 (57 reaches past the page), 2 px frame spared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const Answer a = test(c.page);
        EXPECT_EQ(a.empty, c.empty);
        EXPECT_EQ(a.error, "");
    }
}

TEST(EmptySheet, NarrowPicturesAreRefused)
{
    // Below 90 pixels the grid has no cells (side 0 under 57) or a limit of 0 that any cell
    // reaches; such pictures get an error instead of a division by zero or a fixed answer.
    for (int width : {1, 10, 56, 57, 89}) {
        SCOPED_TRACE(width);
        const Answer a = test(Grey(width, 200, 255));
        EXPECT_FALSE(a.empty);
        EXPECT_EQ(a.error, "Image too narrow for the empty-sheet test");
    }
    // 90 wide: cell side 1, limit 1 (hand computation above): white is empty, one dark pixel is not.
    EXPECT_TRUE(test(Grey(90, 200, 255)).empty);
    EXPECT_EQ(test(Grey(90, 200, 255)).error, "");
    // One dark pixel within the light row: only the frame of two pixels along the edges is left out.
    for (auto [x, y, empty] : {std::tuple<int, int, bool>{40, 40, false}, {1, 40, true}, {2, 40, false}, {87, 40, false},
                               {88, 40, true}, {40, 1, true}, {40, 2, false}, {40, 197, false}, {40, 198, true}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(test(withSquare(Grey(90, 200, 255), x, y, 1, 1)).empty, empty);
    }
}

TEST(EmptySheet, ThroughFiles)
{
    const std::string dir = testsupport::tempDir();
    const Grey white(kA4W, kA4H, 255);
    ASSERT_TRUE(writePng(dir + "/white.png", white));
    ASSERT_TRUE(writePng(dir + "/square.png", withSquare(white, 1000, 1000, 100, 100)));
    struct Case {
        const char* file;
        bool empty;
        const char* error;
    } cases[] = {
        {"/white.png", true, ""},
        {"/square.png", false, ""},
        {"/missing.png", false, "No image file or bad format"},
        {"/missing.tif", false, "No image file or bad format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        lectorin::vornstring error;
        EXPECT_EQ(lectorin::isEmptySheetFile(u16(dir + c.file), error), c.empty);
        EXPECT_EQ(u8(error), c.error);
    }
}

TEST(EmptySheet, AnswersAsTheCellByCellWalk)
{
    // Ink near the limit anywhere, dark row ends of any width, rows dark from edge to edge and
    // grey around the threshold, on sizes whose last cells reach past the page.
    std::mt19937 rng(5103);
    int empty = 0, printed = 0;
    for (auto [w, h] : {std::pair<int, int>{90, 200}, {91, 97}, {300, 301}, {777, 555}, {1240, 400}}) {
        const lectorin::SheetGrid grid = lectorin::sheetGrid(w);
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " round " + std::to_string(round));
            Grey g(w, h, 255);
            std::uniform_int_distribution<int> grey(100, 160), coin(0, 9);
            for (unsigned char& v : g.px)
                if (coin(rng) == 0)
                    v = static_cast<unsigned char>(grey(rng));
            for (int y = 0; y < h; ++y) {
                if (coin(rng) == 0)
                    continue;
                const int left = std::uniform_int_distribution<int>(0, w / 4)(rng) * (coin(rng) < 3);
                const int right = std::uniform_int_distribution<int>(0, w / 4)(rng) * (coin(rng) < 3);
                for (int x = 0; x < left; ++x)
                    g.at(x, y) = 0;
                for (int x = w - right; x < w; ++x)
                    g.at(x, y) = 0;
                if (coin(rng) == 0)
                    std::fill(g.px.begin() + size_t(y) * size_t(w), g.px.begin() + size_t(y + 1) * size_t(w), 0);
            }
            // Squares of about the dark limit's area, so that some cells just reach it.
            const int side = int(std::sqrt(double(grid.darkLimit))) + 1;
            for (int blob = std::uniform_int_distribution<int>(0, 3)(rng); blob > 0; --blob) {
                const int x0 = std::uniform_int_distribution<int>(0, w - 1)(rng);
                const int y0 = std::uniform_int_distribution<int>(0, h - 1)(rng);
                g = withSquare(g, x0, y0, std::min(side, w - x0), std::min(side, h - y0));
            }
            const bool want = plainEmptySheet(g);
            const Answer a = test(g);
            ASSERT_EQ(a.empty, want);
            EXPECT_EQ(a.error, "");
            (want ? empty : printed) += 1;
        }
    }
    EXPECT_GT(empty, 20);
    EXPECT_GT(printed, 20);
}
