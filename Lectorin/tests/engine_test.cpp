// Line-scanning recognition on zint-made pictures.
#include <gtest/gtest.h>

#include <utf8.h>

#include "LectorinTestImages.h"
#include "RecognitionEngine.h"

using namespace lectorintest;
using lectorin::vornstring;

namespace {

constexpr int kZintEan13 = 13;

struct Recognised {
    std::string result;
    std::string error;
};

Recognised recognise(const std::string& path, int step = 1)
{
    vornstring result, error;
    lectorin::recognizeFile(u16(path), step, result, error);
    return {u8(result), u8(error)};
}

std::string saved(const Grey& g, const std::string& name)
{
    const std::string path = testsupport::tempDir() + "/" + name + ".png";
    EXPECT_TRUE(writePng(path, g));
    return path;
}

// zint's EAN-13 of "590123412345" with a light margin wide enough for the quiet-zone search.
Grey ean13Picture(int scale, const std::string& digits = "590123412345", const std::vector<std::string>& extra = {})
{
    std::vector<std::string> options = {"--whitesp=10", "--vwhitesp=10"};
    options.insert(options.end(), extra.begin(), extra.end());
    return zintPicture(kZintEan13, digits, scale, options);
}

} // namespace

TEST(RecognitionEngine, ZintPictureAtEveryTurn)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    struct Case {
        const char* name;
        double turn;  // our own turn after zint's
        const char* zintRotate;
        int scale;
    } cases[] = {
        {"upright", 0, "--rotate=0", 1},
        {"quarter", 0, "--rotate=90", 1},
        {"upside down", 0, "--rotate=180", 1},
        {"three quarters", 0, "--rotate=270", 1},
        {"45 degrees", 45, "--rotate=0", 2},
        {"135 degrees", 135, "--rotate=0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grey g = ean13Picture(c.scale, "590123412345", {c.zintRotate});
        ASSERT_GT(g.width, 0);
        if (c.turn != 0)
            g = pad(rotate(g, c.turn), 20);
        const std::string path = saved(g, std::string("turn_") + std::to_string(int(c.turn)) + c.zintRotate + "_" +
                                              std::to_string(c.scale));
        // zint computes the check digit 7 (GS1 mod-10 of 590123412345); zbar reads the same
        // picture, which shows the fixture is sound.
        if (testsupport::haveTool("zbarimg")) {
            EXPECT_EQ(testsupport::readZbar(path), std::vector<std::string>{"5901234123457"});
        }
        const Recognised r = recognise(path);
        EXPECT_EQ(r.result, "5901234123457");
        EXPECT_EQ(r.error, "");
    }
}

TEST(RecognitionEngine, UpcAComesOutWithLeadingZero)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    // zint -b 34 is UPC-A; 03600029145 gets the check digit 2 (the well-known UPC-A example
    // 036000291452), read by EAN-13 readers as 0036000291452.
    const Grey g = zintPicture(34, "03600029145", 2, {"--whitesp=10", "--vwhitesp=10"});
    ASSERT_GT(g.width, 0);
    const std::string path = saved(g, "upca");
    EXPECT_EQ(recognise(path).result, "0036000291452");
}

TEST(RecognitionEngine, TwoCodesGiveBothInOrderOfFinding)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    // Check digits by zint: 4006381333931 (GS1 mod-10 of 400638133393, hand-checked: 3 x 22 + 24 = 90).
    const Grey top = ean13Picture(2, "590123412345");
    const Grey bottom = ean13Picture(2, "400638133393");
    ASSERT_GT(top.width, 0);
    ASSERT_GT(bottom.width, 0);
    // More than 200 rows apart, so the row pass keeps both records. Not shifted sideways: the
    // windows of 25 positions start at x = 0, and a window that cuts a bar to one pixel at its
    // edge takes that pixel as the shortest bar; zint's own margins keep both codes clear of that.
    const std::string path = saved(stack(top, bottom, 300), "two_codes");
    const Recognised r = recognise(path);
    EXPECT_EQ(r.result, "5901234123457 4006381333931");
    EXPECT_EQ(r.error, "");
}

TEST(RecognitionEngine, PicturesWithoutCodes)
{
    struct Case {
        const char* name;
        Grey picture;
    } cases[] = {
        {"white page", Grey(600, 400, 255)},
        {"black page", Grey(300, 300, 0)},
        {"below 10 pixels", Grey(9, 9, 0)},
        {"one pixel", Grey(1, 1, 255)},
        {"one row", Grey(500, 1, 255)},
        {"one column", Grey(1, 500, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recognised r = recognise(saved(c.picture, c.name));
        EXPECT_EQ(r.result, "");
        EXPECT_EQ(r.error, "");
    }
}

TEST(RecognitionEngine, UnreadableFileReportsTheLoaderText)
{
    const std::string dir = testsupport::tempDir();
    struct Case {
        std::string path;
    } cases[] = {{dir + "/missing.png"}, {dir + "/missing.tif"}, {dir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Recognised r = recognise(c.path);
        EXPECT_EQ(r.result, "");
        EXPECT_EQ(r.error, "No image file or bad format");
    }
}

TEST(RecognitionEngine, PathThatIsNotUtf16Throws)
{
    vornstring path = u16(testsupport::tempDir() + "/a");
    path.push_back(0xD800);  // a lone high surrogate
    path += u16(".png");
    vornstring result, error;
    EXPECT_THROW(lectorin::recognizeFile(path, 1, result, error), utf8::invalid_utf16);
}

TEST(RecognitionEngine, StepBelowOneScansEveryLine)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    const std::string path = saved(ean13Picture(1), "steps");
    // A step of 0 or below would never advance; it scans like a step of 1.
    for (int step : {0, -1, -2147483647 - 1, 1}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(recognise(path, step).result, "5901234123457");
    }
    // A large step still scans line 0 of each pass and then stops; the bars run the full
    // height, so the columns pass crosses them only on a column inside a bar, and rows at 0
    // lie in the margin: nothing is found, and the call ends.
    EXPECT_EQ(recognise(path, 2147483647).result, "");
}

TEST(RecognitionEngine, EdgeMapKeepsTheLowEightBits)
{
    // 21 x 21 white (edge map inside 5 <= x, y <= 16). Hand computation with
    // S = 4 g - left - right - up - down, E = |S| mod 256, new = trunc(0.2f E + g * (1 - 0.2f)),
    // with 1 - 0.2f = 0.7999999970197678 in double.
    lectorintest::Grey g(21, 21, 255);
    g.at(10, 10) = 0;
    g.at(14, 15) = 210;
    g.at(15, 16) = 0;
    std::vector<unsigned char> px = g.px;
    lectorin::enhanceImage(px.data(), 21, 21);
    struct Case {
        int x, y, expected;
        const char* why;
    } cases[] = {
        {10, 10, 50, "S = -1020, E = 252: trunc(50.4)"},
        {11, 10, 254, "S = 255: trunc(51 + 203.99999924)"},
        {4, 10, 203, "x = 4 lies in the zero border: trunc(203.99999924)"},
        {10, 4, 203, "y = 4 lies in the zero border"},
        {15, 15, 212, "S = 1020 - 720 = 300, kept as 44: trunc(8.8 + 203.99999924)"},
        {14, 15, 203, "S = 840 - 1020 = -180: trunc(36 + 167.99999937)"},
        {15, 16, 50, "S = -1020 on the last inner row"},
        {16, 16, 254, "S = 255 on the last inner column"},
        {17, 16, 203, "x = 17 = w - 4 lies in the zero border"},
        {0, 0, 203, "corner: 255 becomes 203"},
        {20, 20, 203, "corner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(int(px[size_t(c.y) * 21 + size_t(c.x)]), c.expected);
    }
}
