// The noted quiet-zone search against the plain walk: same answer for every search, and the
// same candidates from whole passes over noisy pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "LectorinTestImages.h"
#include "RecognitionEngine.h"

using namespace lectorintest;
using lectorin::LineView;

namespace {

// The walk exactly as it was before the notes: pixel by pixel from s until a light run grows
// longer than 9 (after a shorter dark run 12) times the shortest dark run.
int referenceQuietZone(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    int m = shortestDark;
    int64_t limit = 9 * int64_t(m);
    int64_t run = 0;
    bool prevDark = false;
    int q = s;
    if (d > 0) {
        q = std::max(q, line.lo);
        if (q < 0)
            q = 0;
    } else {
        q = std::min(q, line.hi - 1);
        if (q >= line.count)
            q = line.count - 1;
    }
    for (; q >= line.lo && q < line.hi; q += d) {
        const bool dark = line.values[q] <= threshold;
        if (run > 0 && dark != prevDark) {
            if (prevDark && run < m) {
                m = int(run);
                limit = 12 * run;
            }
            run = 0;
        }
        ++run;
        if (!dark && run > limit)
            return q;
        prevDark = dark;
    }
    return -1;
}

// The scan of one pass as it was, with the plain walk.
void referenceScanPass(int pass, std::vector<lectorin::BarcodeCandidate>& list, const lectorin::ImageView& image,
                       int step)
{
    std::vector<unsigned char> buffer;
    for (int64_t f = lectorin::firstLine(image, pass); f < lectorin::lineEnd(image, pass); f += step) {
        const lectorin::LineGeometry geometry = lectorin::lineGeometry(image, pass, int(f));
        if (geometry.lo >= geometry.hi)
            continue;
        const LineView line = lectorin::gatherLine(image, geometry, buffer);
        int p = 0;
        while (p < line.count) {
            if (p + 25 <= line.lo)
                p += ((line.lo - p) / 25) * 25;
            if (p >= line.hi)
                break;
            lectorin::WindowTest window;
            if (!lectorin::testWindow(line, p, window)) {
                p += 25;
                continue;
            }
            const int left = referenceQuietZone(line, -1, p, window.threshold, window.shortestDark);
            if (left == -1) {
                p += 25;
                continue;
            }
            const int right = referenceQuietZone(line, +1, p + 25, window.threshold, window.shortestDark);
            if (right == -1 || right - left <= 100) {
                p += 25;
                continue;
            }
            lectorin::decodeEanStretch(list, line, left, right, int(f), pass);
            p = right + 26;
        }
    }
}

enum class Texture { Noise, Runs, Mixed };

// A line of `count` positions whose in-image stretch is [lo, hi); outside it holds values
// that would change the answers if they were read.
std::vector<unsigned char> makeLine(std::mt19937& rng, Texture texture, int count)
{
    std::vector<unsigned char> v(size_t(count), 0);
    std::uniform_int_distribution<int> level(150, 230), jitter(-25, 25), runLength(1, 40), coin(0, 1);
    const int base = level(rng);
    int q = 0;
    bool dark = coin(rng);
    while (q < count) {
        const int length = texture == Texture::Noise ? 1 : runLength(rng);
        for (int i = 0; i < length && q < count; ++i, ++q) {
            int value = texture == Texture::Runs ? (dark ? base - 80 : base) : base + jitter(rng);
            if (texture == Texture::Mixed)
                value += dark ? -60 : 0;
            v[size_t(q)] = static_cast<unsigned char>(std::clamp(value, 0, 255));
        }
        dark = !dark;
    }
    return v;
}

} // namespace

// Line number `lineNo` of a random set: up to `longest` pixels of the textures in turn; every
// fourth line has a shorter in-image stretch, as the diagonals have.
LineView randomLine(std::mt19937& rng, int lineNo, int longest, std::vector<unsigned char>& values)
{
    const int count = std::uniform_int_distribution<int>(1, longest)(rng);
    values = makeLine(rng, Texture(lineNo % 3), count);
    LineView line;
    line.values = values.data();
    line.count = count;
    line.lo = lineNo % 4 == 3 ? std::uniform_int_distribution<int>(0, count - 1)(rng) : 0;
    line.hi = lineNo % 4 == 3 ? std::uniform_int_distribution<int>(line.lo, count)(rng) : count;
    return line;
}

// The walks and passes with the AVX2 roads (where the processor has them) and without.
class QuietZoneRoads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { lectorin::useWideVectors(GetParam()); }
    void TearDown() override { lectorin::useWideVectors(true); }
};

INSTANTIATE_TEST_SUITE_P(QuietZoneCache, QuietZoneRoads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wide" : "sse2"; });

TEST_P(QuietZoneRoads, SameAnswersAsThePlainWalk)
{
    std::mt19937 rng(20240611);
    lectorin::QuietZoneCache zones;
    for (int lineNo = 0; lineNo < 3000; ++lineNo) {
        std::vector<unsigned char> values;
        const LineView line = randomLine(rng, lineNo, 700, values);
        const int count = line.count;
        // A few thresholds per line, as the windows of one line give, so that notes are met.
        std::vector<int> thresholds;
        for (int i = 0; i < 4; ++i)
            thresholds.push_back(std::uniform_int_distribution<int>(100, 240)(rng));
        thresholds.push_back(std::uniform_int_distribution<int>(0, 255)(rng));
        zones.startLine();
        for (int i = 0; i < 60; ++i) {
            const int d = i % 2 ? +1 : -1;
            const int s = std::uniform_int_distribution<int>(-30, count + 30)(rng);
            const int t = thresholds[size_t(std::uniform_int_distribution<int>(0, 4)(rng))];
            const int m = std::uniform_int_distribution<int>(1, i % 5 == 0 ? 30 : 4)(rng);
            const int expected = referenceQuietZone(line, d, s, t, m);
            ASSERT_EQ(zones.find(line, d, s, t, m), expected)
                << "line " << lineNo << " d " << d << " s " << s << " T " << t << " m " << m;
            ASSERT_EQ(lectorin::findQuietZone(line, d, s, t, m), expected);
        }
    }
}

// Whether 10 in-image pixels in a row above t lie wholly at positions up to s.
bool referenceLightRunDown(const LineView& line, int s, int t)
{
    int run = 0;
    for (int q = line.lo; q <= std::min(s, line.hi - 1); ++q) {
        run = line.values[q] > t ? run + 1 : 0;
        if (run >= 10)
            return true;
    }
    return false;
}

TEST_P(QuietZoneRoads, NoLightRunDownMeansNoLeftQuietZone)
{
    std::mt19937 rng(20261227);
    lectorin::QuietZoneCache zones;
    for (int lineNo = 0; lineNo < 2000; ++lineNo) {
        SCOPED_TRACE(lineNo);
        std::vector<unsigned char> values;
        const LineView line = randomLine(rng, lineNo, 900, values);
        const int count = line.count;
        zones.startLine();
        // Growing positions, as the windows of one line come, some far apart.
        int s = std::uniform_int_distribution<int>(-30, 40)(rng);
        while (s < count + 30) {
            const int t = std::uniform_int_distribution<int>(lineNo % 5 == 0 ? 0 : 100, 255)(rng);
            const bool light = zones.lightRunDown(line, s, t);
            ASSERT_EQ(light, referenceLightRunDown(line, s, t)) << "s " << s << " T " << t;
            if (!light) {
                for (int m = 1; m <= 12; ++m)
                    ASSERT_EQ(referenceQuietZone(line, -1, s, t, m), -1) << "s " << s << " T " << t << " m " << m;
            }
            s += std::uniform_int_distribution<int>(0, 1)(rng) ? 25 : std::uniform_int_distribution<int>(0, 300)(rng);
        }
    }
}

// Whether the plain walks of a window at p with shortest dark run 1 give a stretch too short
// to decode (both answer, at most 100 apart).
bool referenceShortStretch(const LineView& line, int p, int t)
{
    const int left = referenceQuietZone(line, -1, p, t, 1);
    if (left == -1)
        return false;
    const int right = referenceQuietZone(line, +1, p + 25, t, 1);
    return right != -1 && right - left <= 100;
}

TEST_P(QuietZoneRoads, ShortStretchAsThePlainWalksGiveIt)
{
    std::mt19937 rng(1227);
    lectorin::QuietZoneCache zones;
    // Random lines, then lines of one grey level (all light or all dark at any threshold).
    std::vector<std::vector<unsigned char>> plain;
    for (int count : {25, 34, 60, 101, 135, 300})
        for (unsigned char level : {0, 128, 255})
            plain.push_back(std::vector<unsigned char>(size_t(count), level));
    int shorts = 0;
    for (int lineNo = 0; lineNo < 1500 + int(plain.size()); ++lineNo) {
        SCOPED_TRACE(lineNo);
        std::vector<unsigned char> values;
        LineView line;
        if (lineNo < 1500) {
            line = randomLine(rng, lineNo, 600, values);
        } else {
            values = plain[size_t(lineNo - 1500)];
            line.values = values.data();
            line.count = int(values.size());
            line.lo = 0;
            line.hi = line.count;
        }
        zones.startLine();
        for (int p = -30; p < line.count + 30; p += std::uniform_int_distribution<int>(1, 25)(rng)) {
            const int t = std::uniform_int_distribution<int>(lineNo % 7 == 0 ? 0 : 100, 255)(rng);
            const bool whole = p >= line.lo && p + 25 <= line.hi;
            const bool expected = whole && referenceShortStretch(line, p, t);
            ASSERT_EQ(zones.shortStretch(line, p, t), expected) << "p " << p << " T " << t;
            shorts += expected;
            // Interleaved with walks, as the scan does.
            if (whole) {
                ASSERT_EQ(zones.find(line, +1, p + 25, t, 1), referenceQuietZone(line, +1, p + 25, t, 1));
            }
        }
    }
    EXPECT_GT(shorts, 100);
    // Thresholds outside the grey range and lines before the first start: no answer.
    std::vector<unsigned char> values(200, 255);
    LineView line{values.data(), 200, 0, 200};
    lectorin::QuietZoneCache fresh;
    EXPECT_FALSE(fresh.shortStretch(line, 80, 100));
    fresh.startLine();
    EXPECT_TRUE(fresh.shortStretch(line, 80, 100));
    for (int t : {-1, 256})
        EXPECT_FALSE(fresh.shortStretch(line, 80, t));
}

TEST_P(QuietZoneRoads, LightMinimaAndTheirTopAsThePlainMinima)
{
    std::mt19937 rng(122712);
    lectorin::QuietZoneCache zones;
    for (int lineNo = 0; lineNo < 1200; ++lineNo) {
        SCOPED_TRACE(lineNo);
        std::vector<unsigned char> values;
        LineView line;
        if (lineNo < 200) {
            // Every length up to 100 and the ends of the vector loops, all dark, all light or random.
            const int count = lineNo < 100 ? lineNo + 1 : 2480 + lineNo % 45;
            values.assign(size_t(count), lineNo % 3 == 0 ? 0 : 255);
            if (lineNo % 3 == 2)
                for (unsigned char& v : values)
                    v = static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(rng));
            line = LineView{values.data(), count, 0, count};
        } else {
            line = randomLine(rng, lineNo, 3000, values);
        }
        zones.startLine();
        const unsigned char* minima = zones.lightMinima(line);
        ASSERT_NE(minima, nullptr);
        int top = 0;
        for (int i = line.lo; i + 10 <= line.hi; ++i) {
            const int expected = *std::min_element(line.values + i, line.values + i + 10);
            ASSERT_EQ(int(minima[i]), expected) << "i " << i;
            top = std::max(top, expected);
        }
        ASSERT_EQ(zones.lineLightTop(line), top);
        // Walks after a dark run of 1 answer from the windows of 13 too.
        for (int i = 0; i < 8; ++i) {
            const int d = i % 2 ? +1 : -1;
            const int s = std::uniform_int_distribution<int>(line.lo - 3, line.hi + 3)(rng);
            const int t = std::uniform_int_distribution<int>(0, 255)(rng);
            const int m = std::uniform_int_distribution<int>(1, 3)(rng);
            ASSERT_EQ(zones.find(line, d, s, t, m), referenceQuietZone(line, d, s, t, m))
                << "d " << d << " s " << s << " T " << t << " m " << m;
        }
    }
}

TEST(QuietZoneCache, ThresholdsOutsideTheGreyRangeWalkPlainly)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> values = makeLine(rng, Texture::Mixed, 300);
    LineView line;
    line.values = values.data();
    line.count = 300;
    line.lo = 0;
    line.hi = 300;
    lectorin::QuietZoneCache zones;
    zones.startLine();
    for (int t : {-1, 256, 1000})
        for (int d : {-1, +1})
            EXPECT_EQ(zones.find(line, d, 150, t, 2), referenceQuietZone(line, d, 150, t, 2)) << t;
}

TEST_P(QuietZoneRoads, WholePassesGiveTheSameCandidates)
{
    std::mt19937 rng(99);
    std::normal_distribution<double> noise(0.0, 8.0);
    std::vector<Grey> pictures;
    // Noise alone: nearly every window passes and the walks are long.
    pictures.push_back(Grey(420, 380, 235));
    // zint codes, straight and turned, under the same noise.
    if (testsupport::haveTool("zint")) {
        const Grey code = zintPicture(13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"});
        pictures.push_back(code);
        pictures.push_back(rotate(code, 45));
        pictures.push_back(stack(code, zintPicture(13, "400638133393", 3, {"--whitesp=10", "--vwhitesp=10"}), 20));
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        Grey g = pictures[i];
        for (unsigned char& v : g.px)
            v = static_cast<unsigned char>(std::clamp(int(std::lround(v + noise(rng))), 0, 255));
        lectorin::enhanceImage(g.px.data(), g.width, g.height);
        lectorin::ImageView view;
        view.width = g.width;
        view.height = g.height;
        view.pixels = g.px.data();
        for (int step : {1, 3}) {
            std::vector<lectorin::BarcodeCandidate> ours, reference;
            for (int pass = 0; pass < 4; ++pass) {
                lectorin::scanPass(pass, ours, view, step);
                referenceScanPass(pass, reference, view, step);
            }
            lectorintest::expectSameCandidates(ours, reference);
            if (i == 1 && step == 1) {
                // The straight code under noise is still found (zint's check digit 7 for 590123412345).
                EXPECT_NE(lectorintest::u8(lectorin::acceptedCodes(ours)).find("5901234123457"), std::string::npos);
            }
        }
    }
}
