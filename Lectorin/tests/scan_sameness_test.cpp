// The fast scan against the plain one it replaced: sharpening, line gathering, window test,
// quiet-zone walk and whole passes kept here in their simple pixel-by-pixel form, and compared
// with the engine on many pictures (noise, stripes, codes; blurred, turned), every candidate
// field and the accepted codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "LectorinTestImages.h"
#include "RecognitionEngine.h"

using namespace lectorintest;
using lectorin::BarcodeCandidate;
using lectorin::LineView;

namespace {

// Edge map from the unchanged picture, then the blend in float and double as it was written.
void referenceEnhance(std::vector<unsigned char>& px, int w, int h)
{
    // Pixels the loop below does not reach keep edge 0, so the blend only scales them down: a
    // border pixel of 200 becomes 159, since 200 * (1 - double(0.2f)) is a hair under 160 and is
    // truncated.
    std::vector<unsigned char> edges(px.size(), 0);
    // Both ends are inclusive, so the rows with edges are 5 to h - 5 and the columns 5 to w - 5. A
    // side of 10 has exactly one such row or column, a side of 9 has none, and the neighbour at x
    // + 1 or y + 1 stays inside the picture.
    for (int y = 5; y <= h - 5; ++y)
        for (int x = 5; x <= w - 5; ++x) {
            auto g = [&](int xx, int yy) { return int(px[size_t(yy) * size_t(w) + size_t(xx)]); };
            const int s = 4 * g(x, y) - g(x - 1, y) - g(x + 1, y) - g(x, y - 1) - g(x, y + 1);
            // The edge is the low byte of the absolute value, not a clamped one: s = -300 gives
            // 300 & 0xFF = 44 and s = 256 gives 0. A saturating version would differ at every
            // strong edge.
            edges[size_t(y) * size_t(w) + size_t(x)] = static_cast<unsigned char>(std::abs(s) & 0xFF);
        }
    for (size_t i = 0; i < px.size(); ++i) {
        // The precision of each step is part of the formula, because the sum is truncated and a
        // tiny rounding difference moves the result by one. Grey 255 with edge 255 gives 51 +
        // 203.9999992, hence 254 and not 255.
        const float a = 0.2f * float(edges[i]);
        const double v = std::trunc(double(a) + double(px[i]) * (1.0 - double(0.2f)));
        px[i] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
    }
}

// The pixel of position p on line f of a pass, or -1 outside the picture.
int referencePixel(const lectorin::ImageView& im, int pass, int f, int p)
{
    // The position p is x in passes 0, 2 and 3 and y in pass 1. Pass 0 takes rows, pass 1 columns,
    // pass 2 the diagonals on which y grows with x, pass 3 those on which it falls. On pass 2 the
    // line number f may be negative: f = -3 begins at pixel (3, 0).
    int x = p, y = 0;
    switch (pass) {
    case 0: y = f; break;
    case 1: x = f; y = p; break;
    case 2: y = p + f; break;
    default: y = f - p; break;
    }
    // Diagonals leave the picture at one or both ends, so positions outside are expected here. A
    // grey value is 0 to 255, which leaves -1 free to mark them.
    if (x < 0 || y < 0 || x >= im.width || y >= im.height)
        return -1;
    return im.pixels[size_t(y) * size_t(im.width) + size_t(x)];
}

// A line in the plain form together with the view the engine's functions take. The view points
// into the vector beside it: a move keeps that pointer good, while a copy would still point at the
// source's buffer.
struct ReferenceLine {
    std::vector<unsigned char> values;
    LineView view;
};

// Gathers line f by asking referencePixel for each position, and notes the stretch lo to hi (hi
// not included) that lies inside the picture. With count 10 on a picture of 10 by 5, pass 2 and f
// = -3 give positions 3 to 7, so lo is 3 and hi is 8.
ReferenceLine referenceLine(const lectorin::ImageView& im, int pass, int f)
{
    ReferenceLine line;
    const int count = lectorin::positionCount(im, pass);
    // Positions outside the picture keep the value 0, which would read as black. Code that walks a
    // line therefore has to stay between lo and hi.
    line.values.assign(size_t(std::max(count, 0)), 0);
    // Starting from the reversed range count to 0 makes the first pixel found set both ends, and
    // leaves lo >= hi when there is none.
    int lo = count, hi = 0;
    for (int p = 0; p < count; ++p) {
        const int v = referencePixel(im, pass, f, p);
        if (v < 0)
            continue;
        line.values[size_t(p)] = static_cast<unsigned char>(v);
        lo = std::min(lo, p);
        hi = std::max(hi, p + 1);
    }
    line.view.values = line.values.data();
    line.view.count = count;
    // A line that misses the picture gets the empty range 0 to 0, so callers need to test only lo
    // >= hi.
    line.view.lo = lo < hi ? lo : 0;
    line.view.hi = lo < hi ? hi : 0;
    return line;
}

// The window's ratios in single precision.
bool referenceRunsPass(int shortest, int longest, int darkSum, int darkRuns, int innerLight)
{
    // Guards the division by darkRuns. A shortest of 0 needs no guard of its own: the ratios
    // become infinite or NaN in floating point, the comparisons below fail and the answer is
    // false.
    if (darkRuns == 0)
        return false;
    const float m = float(shortest);
    // Both ratios are measured in shortest dark runs. With shortest 2, longest 4, darkSum 6 over 2
    // runs and innerLight 6, the spread is 2, the mean 1.5 and the gap 3, which passes; a longest
    // of 3 gives a spread of 1.5 and fails.
    const float spread = float(longest) / m, meanRatio = (float(darkSum) / float(darkRuns)) / m;
    const float gap = float(innerLight) / m;
    return spread >= 2.0f && spread <= 8.0f && meanRatio >= 1.0f && meanRatio <= 4.0f && gap <= 9.0f;
}

// The run test of n pixels taken one at a time (dark(i) for pixel i): fewer than four runs
// fail; otherwise shortest is the shortest dark run and the ratios decide.
template <typename Dark>
bool referenceRunTest(int n, Dark dark, int& shortest)
{
    // Runs are built first and judged afterwards: lengths and darks grow together, one entry per
    // run, and neighbouring entries differ in colour.
    std::vector<int> lengths;
    std::vector<bool> darks;
    for (int i = 0; i < n; ++i) {
        const bool d = dark(i);
        if (!darks.empty() && darks.back() == d) {
            ++lengths.back();
        } else {
            lengths.push_back(1);
            darks.push_back(d);
        }
    }
    const int runs = int(lengths.size());
    // On this way out shortest is left untouched, and further down it is written even when the
    // ratios then fail. Callers may use it only after true.
    if (runs < 4)
        return false;
    int longest = 0, darkSum = 0, darkRuns = 0, innerLight = 0;
    shortest = std::numeric_limits<int>::max();
    for (int r = 0; r < runs; ++r) {
        // Dark runs count wherever they stand, at their visible length even if the end of the
        // window cuts them. The runs 3 light, 2 dark, 6 light, 4 dark, 10 light give shortest 2,
        // longest 4, darkSum 6 and darkRuns 2.
        if (darks[size_t(r)]) {
            shortest = std::min(shortest, lengths[size_t(r)]);
            longest = std::max(longest, lengths[size_t(r)]);
            darkSum += lengths[size_t(r)];
            // The light runs at the two ends are left out of innerLight, as the window may cut
            // them and their real length is unknown. In the example above only the 6 counts, not
            // the 10.
            ++darkRuns;
        } else if (r > 0 && r < runs - 1) {
            innerLight = std::max(innerLight, lengths[size_t(r)]);
        }
    }
    return referenceRunsPass(shortest, longest, darkSum, darkRuns, innerLight);
}

// The window test run by run over the pixels.
bool referenceTestWindow(const LineView& line, int p, lectorin::WindowTest& out)
{
    // The window is the 25 pixels from p, cut to the part inside the picture. p may lie before the
    // line or past its end; hi - lo then turns small or negative and the next test refuses the
    // window.
    const int lo = std::max(p, line.lo);
    const int hi = std::min(p + 25, line.hi);
    // Fewer than four pixels cannot hold the four runs that referenceRunTest asks for.
    if (hi - lo < 4)
        return false;
    int lowest = std::numeric_limits<int>::max(), highest = 0;
    for (int q = lo; q < hi; ++q) {
        lowest = std::min(lowest, int(line.values[q]));
        highest = std::max(highest, int(line.values[q]));
    }
    // On a single grey level the threshold would equal that level and every pixel would count as
    // dark.
    if (lowest == highest)
        return false;
    // The halving rounds down and a pixel equal to the threshold is dark, so two different levels
    // always part: 90 and 91 give 90, with 90 dark and 91 light.
    const int t = (lowest + highest) / 2;
    int shortest = 0;
    if (!referenceRunTest(hi - lo, [&](int i) { return line.values[lo + i] <= t; }, shortest))
        return false;
    // The result is filled in only when the window passes, so a comparison of thresholds makes
    // sense only after true.
    out.threshold = t;
    out.shortestDark = shortest;
    return true;
}

// The quiet-zone walk pixel by pixel.
int referenceQuietZone(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    // Walks from s in direction d (-1 or +1) and returns the position at which a light run first
    // grows longer than the limit, or -1 if the line ends before that. The position lies inside
    // the quiet zone, not at its border with the bars.
    int m = shortestDark;
    // The limit starts at nine times the window's shortest dark run. It is kept in 64 bits, so a
    // large run length cannot overflow the product.
    int64_t limit = 9 * int64_t(m), run = 0;
    bool prevDark = false;
    // The start is pulled back to the near end of the in-image part. If s lies past the far end,
    // the loop does not run at all and the walk reports -1.
    int q = d > 0 ? std::max({s, line.lo, 0}) : std::min({s, line.hi - 1, line.count - 1});
    for (; q >= line.lo && q < line.hi; q += d) {
        const bool dark = line.values[q] <= threshold;
        // run is 0 only on the first pixel, where prevDark does not yet describe a pixel and must
        // not count as a change.
        if (run > 0 && dark != prevDark) {
            // A finished dark run shorter than the shortest so far tightens the limit, now with
            // the factor 12. With m = 3 the limit is 27; after a dark run of 2 it is 24, and the
            // 25th light pixel in a row ends the walk.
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

// Two thresholds, one per half, and the runs taken pixel by pixel.
bool referenceStretchRuns(const LineView& line, int start, int end, std::vector<lectorin::Run>& runs)
{
    const int lo = std::max(start, line.lo), hi = std::min(end, line.hi);
    // The middle comes from start and end as given, not from the clipped lo and hi, so a stretch
    // that reaches out of the picture keeps the same dividing position. The sum is taken in 64
    // bits against overflow.
    const int mid = int((int64_t(start) + int64_t(end)) / 2);
    int minL = std::numeric_limits<int>::max(), maxL = 0, minR = std::numeric_limits<int>::max(), maxR = 0;
    for (int p = lo; p < hi; ++p) {
        const int v = line.values[p];
        if (p < mid) {
            minL = std::min(minL, v);
            maxL = std::max(maxL, v);
        } else {
            minR = std::min(minR, v);
            maxR = std::max(maxR, v);
        }
    }
    // A half without pixels still has its minimum at the largest int. The 64-bit sum keeps that
    // harmless, and no pixel is compared with the resulting threshold.
    const int tL = int((int64_t(minL) + maxL) / 2), tR = int((int64_t(minR) + maxR) / 2);
    runs.clear();
    for (int p = lo; p < hi; ++p) {
        // Each pixel is judged by the threshold of its own half, yet a run may cross the middle:
        // if both sides come out the same colour, the length simply goes on.
        const bool dark = line.values[p] <= (p < mid ? tL : tR);
        if (!runs.empty() && runs.back().dark == dark) {
            runs.back().length += 1;
            continue;
        }
        // The pixel that would open a 62nd run ends the work with false, and runs then holds only
        // the first part of the stretch. An empty or reversed stretch, by contrast, returns true
        // with no runs.
        if (runs.size() == 61)
            return false;
        lectorin::Run r;
        r.length = 1;
        r.dark = dark;
        runs.push_back(r);
    }
    return true;
}

// Turns a stretch into runs the plain way and passes them to the engine's own decodeRuns and
// mergeCandidate. What the comparisons check is therefore which runs reach the decoder and what is
// stored with the code, not the decoding itself.
void referenceDecodeStretch(std::vector<BarcodeCandidate>& list, const LineView& line, int start, int end, int f,
                            int pass)
{
    std::vector<lectorin::Run> runs;
    if (!referenceStretchRuns(line, start, end, runs))
        return;
    lectorin::DecodedCode code;
    if (!lectorin::decodeRuns(runs, code))
        return;
    BarcodeCandidate found;
    // The ends are stored as the quiet-zone walks gave them, without clipping to the line, because
    // expected and actual candidates are compared with these fields.
    found.start = start;
    found.end = end;
    found.line = f;
    found.pass = pass;
    found.text = code.text;
    found.score = code.score;
    lectorin::mergeCandidate(list, found);
}

// Matches of four runs against a set, kept within 1.3 times the best plus 0.3, in stable order.
std::vector<lectorin::DigitMatch> referenceScoreDigitGroup(const lectorin::Run* group,
                                                           const std::vector<lectorin::DigitPattern>& set)
{
    // The score is the sum of the squared width differences over four runs, smaller being better.
    // Widths 2.5, 2, 1.5, 1 against a pattern of 3, 2, 1, 1 give 0.25 + 0.25 = 0.5.
    std::vector<lectorin::DigitMatch> kept;
    for (const lectorin::DigitPattern& pattern : set) {
        bool sameColours = true;
        for (int i = 0; i < 4; ++i)
            sameColours = sameColours && group[i].dark == pattern.elements[i].dark;
        if (!sameColours)
            continue;
        float score = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const float d = group[i].width - float(pattern.elements[i].width);
            score += d * d;
        }
        // The limit itself still counts. Matches enter in the order of the set, which is the order
        // that equal scores keep after the sort.
        if (score <= 2.0f)
            kept.push_back({pattern.digit, pattern.parity, score});
    }
    if (kept.empty())
        return kept;
    // An unstable sort could swap patterns with equal scores, and the comparison of digits by
    // index would then depend on the library's sort.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const lectorin::DigitMatch& x, const lectorin::DigitMatch& y) { return x.score < y.score; });
    // With a best score of 0.5 the cut is 0.95, so 0.9 stays and 1.0 goes. The added 0.3 keeps the
    // best match itself even at score 0, where 1.3 times the best alone would drop it.
    const double cut = double(kept.front().score) * 1.3 + 0.3;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [cut](const lectorin::DigitMatch& m) { return double(m.score) >= cut; }),
               kept.end());
    return kept;
}

// One pass in its plain form: test a window, walk left and then right for the quiet zones, decode
// what lies between. The list is handed on from pass to pass, so the order of lines and passes
// decides what mergeCandidate finds there already.
void referenceScanPass(int pass, std::vector<BarcodeCandidate>& list, const lectorin::ImageView& im, int step)
{
    // The line number is 64 bits wide so that adding a large step near the end cannot overflow.
    for (int64_t f = lectorin::firstLine(im, pass); f < lectorin::lineEnd(im, pass); f += step) {
        const ReferenceLine line = referenceLine(im, pass, int(f));
        if (line.view.lo >= line.view.hi)
            continue;
        int p = 0;
        while (p < line.view.count) {
            // p may have jumped past the in-image part after a stretch, and no window from there
            // on could hold a pixel.
            if (p >= line.view.hi)
                break;
            lectorin::WindowTest window;
            if (!referenceTestWindow(line.view, p, window)) {
                // A failed window moves on by its own width, so tested windows do not overlap. The
                // same step follows a failed walk or a short stretch.
                p += 25;
                continue;
            }
            // The left walk starts on the window's first pixel and the right one on the first
            // pixel after it. Both use the threshold and shortest dark run of this window; what
            // one walk learns about shorter runs does not pass to the other.
            const int left = referenceQuietZone(line.view, -1, p, window.threshold, window.shortestDark);
            if (left == -1) {
                p += 25;
                continue;
            }
            const int right = referenceQuietZone(line.view, +1, p + 25, window.threshold, window.shortestDark);
            // The stretch must be longer than 100 pixels: left 40 with right 140 is refused, right
            // 141 goes on to the decoder.
            if (right == -1 || right - left <= 100) {
                p += 25;
                continue;
            }
            referenceDecodeStretch(list, line.view, left, right, int(f), pass);
            // The scan continues beyond the right quiet-zone position whether or not a code was
            // read. From here on the windows no longer start at multiples of 25.
            p = right + 26;
        }
    }
}

void addNoise(Grey& g, std::mt19937& rng, double sigma)
{
    std::normal_distribution<double> noise(0.0, sigma);
    // The sum is rounded and clamped before the cast; otherwise a light pixel pushed over 255
    // would wrap round to nearly black.
    for (unsigned char& v : g.px)
        v = static_cast<unsigned char>(std::clamp(int(std::lround(v + noise(rng))), 0, 255));
}

Grey boxBlur(const Grey& g)
{
    // The averages go into a second picture, since writing them back would mix blurred values into
    // the neighbours still to be computed.
    Grey out(g.width, g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // At the borders the mean is taken over the neighbours that exist, 4 in a
                    // corner and 6 along a side, so the edges do not darken.
                    if (xx >= 0 && yy >= 0 && xx < g.width && yy < g.height) {
                        sum += g.at(xx, yy);
                        ++n;
                    }
                }
            out.at(x, y) = static_cast<unsigned char>(sum / n);
        }
    return out;
}

// Upright bars of random widths (1 to 4 times `module`) with a light margin: many windows
// pass and the quiet-zone walks run in both directions.
Grey stripes(std::mt19937& rng, int module, int bars, int height)
{
    std::uniform_int_distribution<int> width(1, 4);
    std::vector<int> widths;
    int total = 0;
    for (int i = 0; i < bars; ++i) {
        widths.push_back(width(rng) * module);
        total += widths.back();
    }
    // The margin is 20 modules on each side. When a window's shortest dark run is one module, a
    // walk stops after 9 modules of light, well inside that margin.
    Grey g(total + 40 * module, height, 235);
    int x = 20 * module;
    for (int i = 0; i < bars; ++i) {
        // Even bars are dark and odd ones stay at the background grey, so an odd number of bars
        // begins and ends dark: 61 bars are 31 dark and 30 light.
        if (i % 2 == 0)
            for (int y = 0; y < height; ++y)
                for (int xx = x; xx < x + widths[size_t(i)]; ++xx)
                    g.at(xx, y) = 30;
        x += widths[size_t(i)];
    }
    return g;
}

std::vector<Grey> pictures()
{
    // The generator is made afresh with a fixed seed, so each call within a run of the tests gives
    // the same pictures. Adding a picture in the middle changes the noise of those after it.
    std::mt19937 rng(31337);
    std::vector<Grey> out;
    // Sizes at the edges of the diagonals (width + height about 200) and far from square.
    for (auto [w, h] : {std::pair<int, int>{420, 380}, {97, 105}, {150, 60}, {40, 330}, {700, 120}, {9, 9}}) {
        Grey g(w, h, 235);
        addNoise(g, rng, 10.0);
        out.push_back(g);
    }
    for (int module : {1, 2, 3}) {
        const Grey s = stripes(rng, module, 61, 90);
        for (double turn : {0.0, 30.0, 45.0, 90.0, 135.0, 200.0}) {
            // The unturned picture is used as it is rather than sent through rotate, which keeps
            // one case with exact bar edges before the noise.
            Grey g = turn == 0.0 ? s : rotate(s, turn);
            addNoise(g, rng, 6.0);
            out.push_back(g);
            // Each of the 18 noisy stripe pictures is joined by its blurred copy; here the noise
            // is blurred along with the bars.
            out.push_back(boxBlur(g));
        }
    }
    // Without the tool the list is merely shorter, 42 pictures instead of 58, and the tests that
    // use it still run.
    if (testsupport::haveTool("zint")) {
        const Grey a = zintPicture(13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"});
        const Grey b = zintPicture(13, "400638133393", 3, {"--whitesp=10", "--vwhitesp=10"});
        for (double turn : {0.0, 20.0, 45.0, 90.0, 150.0, 180.0, 315.0}) {
            Grey g = turn == 0.0 ? a : rotate(a, turn);
            out.push_back(g);
            // The order is the reverse of the stripes: blur first, noise after, so the noise keeps
            // its full contrast between neighbouring pixels.
            Grey noisy = boxBlur(g);
            addNoise(noisy, rng, 8.0);
            out.push_back(noisy);
        }
        Grey two = stack(a, rotate(b, 90), 30);
        addNoise(two, rng, 5.0);
        out.push_back(two);
        out.push_back(pad(b, 60, 235));
    }
    return out;
}

// The view borrows the pixels. The picture must outlive it and its pixel vector must not be
// resized meanwhile; changed grey values are seen through it.
lectorin::ImageView viewOf(const Grey& g)
{
    lectorin::ImageView v;
    v.width = g.width;
    v.height = g.height;
    v.pixels = g.px.data();
    return v;
}

} // namespace

// Sharpening and whole scans with the AVX2 roads (where the processor has them) and without.
class ScanRoads : public ::testing::TestWithParam<bool> {
protected:
    // The switch is a setting of the engine and not of one call, so it is set before each test
    // body, once with true and once with false for every TEST_P of this class.
    void SetUp() override { lectorin::useWideVectors(GetParam()); }
    // Turning the wide road on again keeps the choice of one test from leaking into those that run
    // later in the same process, such as the plain TEST cases, which do not set it themselves.
    void TearDown() override { lectorin::useWideVectors(true); }
};

// The suffixes show in the test names which road failed, where the default would only number the
// parameters.
INSTANTIATE_TEST_SUITE_P(ScanSameness, ScanRoads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wide" : "sse2"; });

TEST_P(ScanRoads, SharpeningMatchesThePlainFormula)
{
    std::mt19937 rng(5);
    for (const Grey& original : pictures()) {
        SCOPED_TRACE(std::to_string(original.width) + "x" + std::to_string(original.height));
        // Both functions work in place, so each gets its own copy of the untouched picture.
        Grey ours = original, reference = original;
        lectorin::enhanceImage(ours.px.data(), ours.width, ours.height);
        referenceEnhance(reference.px, reference.width, reference.height);
        ASSERT_EQ(ours.px, reference.px);
    }
    // Every grey value next to every edge value: random pictures of high contrast.
    Grey wild(301, 203);
    std::uniform_int_distribution<int> any(0, 255);
    for (unsigned char& v : wild.px)
        v = static_cast<unsigned char>(any(rng));
    // The copy has to be taken before enhanceImage overwrites wild.
    Grey reference = wild;
    lectorin::enhanceImage(wild.px.data(), wild.width, wild.height);
    referenceEnhance(reference.px, reference.width, reference.height);
    EXPECT_EQ(wild.px, reference.px);
}

// Small and odd sizes, where the rows with edges begin and end next to each other or not at all.
TEST_P(ScanRoads, SharpeningMatchesThePlainFormulaAtSmallSizes)
{
    std::mt19937 rng(1228);
    std::uniform_int_distribution<int> any(0, 255);
    // The rows or columns with edges run from 5 to the side minus 5: none for a side of 9, one for
    // 10, two for 11, four for 13 and 61 for 70. This brings in counts below, at and above typical
    // vector widths.
    for (int w : {1, 2, 5, 9, 10, 11, 12, 13, 17, 33, 70}) {
        for (int h : {1, 2, 5, 9, 10, 11, 12, 13, 17, 33}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            Grey ours(w, h);
            for (unsigned char& v : ours.px)
                v = static_cast<unsigned char>(any(rng));
            Grey reference = ours;
            lectorin::enhanceImage(ours.px.data(), ours.width, ours.height);
            referenceEnhance(reference.px, reference.width, reference.height);
            ASSERT_EQ(ours.px, reference.px);
        }
    }
}

TEST_P(ScanRoads, SharpeningMatchesThePlainFormulaForEveryEdgeAndGrey)
{
    // Pixel (6 + 3 e, 6 + 3 g) has the grey g and neighbours that sum to 4 g - e (or 4 g + e
    // where that is negative), so its edge is e: every pair once, the blends of the neighbours
    // besides. Rows and columns in between stay at 200.
    Grey picture(6 + 3 * 256 + 6, 6 + 3 * 256 + 6, 200);
    // Writes straight into the pixel vector; both coordinates are widened before the
    // multiplication.
    auto at = [&](int x, int y) -> unsigned char& { return picture.px[size_t(y) * size_t(picture.width) + size_t(x)]; };
    for (int e = 0; e < 256; ++e)
        for (int g = 0; g < 256; ++g) {
            // With centres 3 apart, the right neighbour at x + 1 and the next centre's left
            // neighbour at x + 2 are different pixels, so no pair disturbs another. The last
            // centre is at 771, inside the range 5 to 775 in which edges are computed.
            const int x = 6 + 3 * e, y = 6 + 3 * g;
            // For g = 10 and e = 100, 40 - 100 is negative, so the neighbours sum to 140 and s is
            // -100, again an edge of 100. In either case a quarter of the sum fits a byte: at most
            // 255 in the first, under 128 in the second.
            const int sum = 4 * g - e >= 0 ? 4 * g - e : 4 * g + e;
            const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            // The remainder goes one by one to the first neighbours so that the sum is exact: 142
            // becomes 36, 36, 35, 35.
            for (int i = 0; i < 4; ++i)
                at(around[i][0], around[i][1]) = static_cast<unsigned char>(sum / 4 + (i < sum % 4 ? 1 : 0));
            at(x, y) = static_cast<unsigned char>(g);
        }
    // The check of the set-up runs only after all pairs are written, so a later pair that
    // overwrote an earlier one would show here and not as a puzzling gap in the comparison.
    for (int e = 0; e < 256; ++e)
        for (int g = 0; g < 256; ++g) {
            const int x = 6 + 3 * e, y = 6 + 3 * g;
            const int s = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            ASSERT_EQ(std::abs(s) & 0xFF, e) << g;
        }
    Grey reference = picture;
    lectorin::enhanceImage(picture.px.data(), picture.width, picture.height);
    referenceEnhance(reference.px, reference.width, reference.height);
    EXPECT_EQ(picture.px, reference.px);
}

TEST_P(ScanRoads, LineBlocksHoldEveryLineAsThePixelMappingGivesIt)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(0, 255);
    for (auto [w, h] : {std::pair<int, int>{1, 1}, {3, 250}, {250, 3}, {130, 90}, {90, 130}, {333, 201}, {64, 64}, {517, 263},
                        {2, 3000}, {1, 2000}, {40, 1500}}) {
        Grey g(w, h);
        for (unsigned char& v : g.px)
            v = static_cast<unsigned char>(any(rng));
        const lectorin::ImageView im = viewOf(g);
        for (int pass = 0; pass < 4; ++pass) {
            for (int step : {1, 2, 3, 7, 100}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " pass " + std::to_string(pass)
                             + " step " + std::to_string(step));
                lectorin::LineBlock block;
                // gather fills the block with lines from f onwards in steps of step and returns
                // how many it holds, 0 ending the loop. How many fit is left to the engine; the
                // test only moves f on by that number.
                const int64_t end = lectorin::lineEnd(im, pass);
                int64_t f = lectorin::firstLine(im, pass);
                while (const int lines = block.gather(im, pass, f, step, end)) {
                    for (int k = 0; k < lines; ++k) {
                        const int lineNo = int(f + int64_t(k) * step);
                        const ReferenceLine want = referenceLine(im, pass, lineNo);
                        const LineView got = block.line(k);
                        ASSERT_EQ(got.count, want.view.count) << lineNo;
                        // Only being empty has to agree for a line outside the picture; where its
                        // empty range lies is left open, hence the skip before lo and hi are
                        // compared.
                        ASSERT_EQ(got.hi - got.lo > 0, want.view.hi - want.view.lo > 0) << lineNo;
                        if (want.view.lo >= want.view.hi)
                            continue;
                        ASSERT_EQ(got.lo, want.view.lo) << lineNo;
                        ASSERT_EQ(got.hi, want.view.hi) << lineNo;
                        // Values outside lo to hi are not compared, as the reference has mere
                        // zeros there.
                        for (int p = got.lo; p < got.hi; ++p)
                            ASSERT_EQ(got.values[p], want.values[size_t(p)]) << lineNo << " at " << p;
                    }
                    f += int64_t(lines) * step;
                }
                // A gather that returned 0 too early would end the loop without a failed
                // comparison. This makes sure the lines up to the end were really visited.
                ASSERT_GE(f, end);
            }
        }
    }
}

TEST(ScanSameness, WindowTestMatchesTheRunByRunTest)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> level(0, 255), runLength(1, 9), count(1, 120), coin(0, 3);
    for (int lineNo = 0; lineNo < 4000; ++lineNo) {
        const int n = count(rng);
        std::vector<unsigned char> values(static_cast<size_t>(n));
        // Runs of two levels with some noise, or plain noise: both pass and fail often.
        const int dark = level(rng), light = level(rng), texture = coin(rng);
        bool isDark = coin(rng) & 1;
        for (int q = 0; q < n;) {
            const int length = runLength(rng);
            for (int i = 0; i < length && q < n; ++i, ++q) {
                int v = texture == 0 ? level(rng) : (isDark ? dark : light);
                if (texture == 1)
                    v += std::uniform_int_distribution<int>(-20, 20)(rng);
                values[size_t(q)] = static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
            isDark = !isDark;
        }
        LineView line;
        line.values = values.data();
        line.count = n;
        // Every third line gets random borders. hi may equal lo, which gives a line with nothing
        // inside the picture.
        line.lo = lineNo % 3 == 2 ? std::uniform_int_distribution<int>(0, n - 1)(rng) : 0;
        line.hi = lineNo % 3 == 2 ? std::uniform_int_distribution<int>(line.lo, n)(rng) : n;
        // The starts run from a window wholly before the line (-30 to -6) to one past its end. The
        // stride of 1 to 7 changes from line to line to keep the number of windows down.
        for (int p = -30; p < n + 5; p += 1 + lineNo % 7) {
            lectorin::WindowTest ours, reference;
            const bool passed = lectorin::testWindow(line, p, ours);
            ASSERT_EQ(passed, referenceTestWindow(line, p, reference)) << "line " << lineNo << " p " << p;
            // After a failed test the result fields carry no meaning, so only the verdict is
            // compared then.
            if (passed) {
                ASSERT_EQ(ours.threshold, reference.threshold) << "line " << lineNo << " p " << p;
                ASSERT_EQ(ours.shortestDark, reference.shortestDark) << "line " << lineNo << " p " << p;
            }
        }
    }
}

TEST_P(ScanRoads, WholeEngineGivesTheSameCandidatesAndCodes)
{
    bool sawCode = false;
    for (const Grey& original : pictures()) {
        SCOPED_TRACE(std::to_string(original.width) + "x" + std::to_string(original.height));
        // The scans on both sides read the picture sharpened by the plain formula, so a difference
        // in the candidates comes from the scan and not from enhanceImage.
        Grey sharpened = original;
        referenceEnhance(sharpened.px, sharpened.width, sharpened.height);
        const lectorin::ImageView view = viewOf(sharpened);
        // Steps whose blocks of neighbouring lines hold many, few or one wanted line.
        for (int step : {1, 2, 3, 5, 17, 40, 64}) {
            SCOPED_TRACE(step);
            // Both lists grow over all four passes in the same order, since merging a candidate
            // depends on those already in the list.
            std::vector<BarcodeCandidate> ours, reference;
            for (int pass = 0; pass < 4; ++pass) {
                lectorin::scanPass(pass, ours, view, step);
                referenceScanPass(pass, reference, view, step);
            }
            // Pass by pass, and all four through the buffers they share.
            for (const std::vector<BarcodeCandidate>& got : {ours, lectorin::scanImage(view, step)})
                lectorintest::expectSameCandidates(got, reference);
            // recognizeImage is given the unsharpened picture, while the reference list was
            // scanned from the sharpened copy. Equal codes therefore need the whole road to agree:
            // sharpening, scan and choice of the accepted codes.
            lectorin::GreyImage image = toGreyImage(original);
            lectorin::vornstring error;
            const lectorin::vornstring codes = lectorin::recognizeImage(image, step, error);
            EXPECT_TRUE(error.empty());
            EXPECT_EQ(u8(codes), u8(lectorin::acceptedCodes(reference)));
            // One picture with a code is enough for the check at the end, which is made only when
            // zint supplied real symbols.
            sawCode = sawCode || !codes.empty();
        }
    }
    // zint's check digit 7 for 590123412345: the comparison above covered real finds too.
    if (testsupport::haveTool("zint")) {
        EXPECT_TRUE(sawCode);
    }
}

// The stretches the plain loop hands to the decoder on one line.
std::vector<std::pair<int, int>> referenceLineStretches(const LineView& line)
{
    // The loop has to follow the same steps as referenceScanPass, or the two references would
    // disagree about where windows start after a stretch. It only collects the ends instead of
    // decoding them.
    std::vector<std::pair<int, int>> out;
    int p = 0;
    while (p < line.count && p < line.hi) {
        lectorin::WindowTest window;
        if (!referenceTestWindow(line, p, window)) {
            p += 25;
            continue;
        }
        const int left = referenceQuietZone(line, -1, p, window.threshold, window.shortestDark);
        // A missing left quiet zone is turned into a missing right one, which saves the second
        // walk and leaves a single test for both failures.
        const int right = left == -1 ? -1 : referenceQuietZone(line, +1, p + 25, window.threshold, window.shortestDark);
        if (right == -1 || right - left <= 100) {
            p += 25;
            continue;
        }
        out.emplace_back(left, right);
        p = right + 26;
    }
    return out;
}

// Lines of every kind: the whole windows are judged in batches, the plain loop takes them one
// by one. Borders (in-image stretches that start and end anywhere), short lines, one grey
// level (light or dark), flat stretches about a window long, bars, noise, two grey levels.
TEST_P(ScanRoads, LinesOfEveryKindGiveThePlainStretches)
{
    std::mt19937 rng(15011);
    std::uniform_int_distribution<int> grey(0, 255), bar(1, 6), coin(0, 1), flat(20, 80);
    size_t stretches = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        // Every tenth round may be up to 2000 pixels long, room for several stretches on one line.
        const int count = std::uniform_int_distribution<int>(1, round % 10 == 0 ? 2000 : 500)(rng);
        // Seven kinds and a border on every third round share no common factor, so each kind also
        // appears with borders.
        const int kind = round % 7;
        const int light = 150 + grey(rng) % 100, dark = grey(rng) % 100;
        std::vector<unsigned char> values(static_cast<size_t>(count));
        int x = 0;
        while (x < count) {
            // Neighbouring pieces may draw the same level and join, so bars longer than 6 pixels
            // occur too.
            int length = bar(rng), value = coin(rng) ? dark : light;
            switch (kind) {
            case 0: value = light; break;
            case 1: value = dark; break;
            case 2: break;                                                  // bars
            case 3: length = 1; value = grey(rng); break;                   // noise
            // Levels one apart are the tightest case for the threshold: it comes out as light - 1,
            // and that level itself must count as dark.
            case 4: length = 1; value = coin(rng) ? light : light - 1; break;  // two levels
            case 5:                                                         // flat stretches
                length = coin(rng) ? flat(rng) : bar(rng);
                // The length tells which draw it came from, as a bar is at most 6 pixels and a
                // flat stretch at least 20. The flat ones are light, long enough to serve as quiet
                // zones for narrow bars.
                value = length >= 20 ? light : dark;
                break;
            default:  // bars under noise with light margins
                value = std::clamp(value + grey(rng) % 21 - 10, 0, 255);
                if (x < count / 5 || x > count - count / 5)
                    value = light;
                break;
            }
            for (int i = 0; i < length && x < count; ++i, ++x)
                values[size_t(x)] = static_cast<unsigned char>(value);
        }
        LineView line;
        line.values = values.data();
        line.count = count;
        line.lo = round % 3 == 2 ? std::uniform_int_distribution<int>(0, count - 1)(rng) : 0;
        line.hi = round % 3 == 2 ? std::uniform_int_distribution<int>(line.lo, count)(rng) : count;
        const auto expected = referenceLineStretches(line);
        ASSERT_EQ(lectorin::lineStretches(line), expected) << "kind " << kind << " count " << count;
        stretches += expected.size();
    }
    // Guards against a test that passes because both sides found nothing.
    EXPECT_GT(stretches, 100u);
}

// Windows of few runs, their ends anywhere (the batches split a window at pixels 9 and 16),
// with light stretches of 10 or more between them at one of a few grey levels.
std::vector<unsigned char> fewRunsLine(std::mt19937& rng, int count)
{
    std::uniform_int_distribution<int> runs(1, 6), cut(1, 24), coin(0, 3), level(0, 4);
    // The levels hold the extremes and the neighbours 90 and 91, whose mean rounds down to 90, so
    // that a wrong comparison at the threshold changes a colour.
    const int levels[] = {0, 90, 91, 200, 255};
    std::vector<unsigned char> values(size_t(count), 255);
    // The pieces start at multiples of 25, the same positions as the windows judged by the test
    // that uses these lines.
    for (int x = 0; x < count; x += 25) {
        // About one window in four is light throughout. It gives the window after it the light
        // pixels that must come before its first position.
        if (coin(rng) == 0) {
            // A light stretch that may reach into the next window.
            const unsigned char light = static_cast<unsigned char>(levels[3 + level(rng) % 2]);
            std::fill(values.begin() + x, values.begin() + std::min(count, x + 25), light);
            continue;
        }
        // Cuts may coincide and neighbouring pieces may draw the same level, so a window can have
        // fewer runs than drawn. The cuts 0, 9, 9, 16, 25 make pieces of 9, 0, 7 and 9 pixels.
        std::vector<int> cuts{0, 25};
        for (int r = runs(rng); r > 1; --r)
            cuts.push_back(cut(rng));
        std::sort(cuts.begin(), cuts.end());
        for (size_t r = 0; r + 1 < cuts.size(); ++r) {
            const unsigned char v = static_cast<unsigned char>(levels[level(rng)]);
            for (int i = cuts[r]; i < cuts[r + 1] && x + i < count; ++i)
                values[size_t(x + i)] = v;
        }
    }
    return values;
}

// Every window the scan judges before its walks, with its threshold and shortest dark run, as
// the plain test and a light run of 10 up to its first position give them: all kinds of line,
// lengths around whole batches of 16 windows, borders.
TEST_P(ScanRoads, LineWindowsAsThePlainTestGivesThem)
{
    std::mt19937 rng(17122);
    std::uniform_int_distribution<int> grey(0, 255), bar(1, 6), coin(0, 1);
    size_t passed = 0;
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        int count = round < 100 ? round + 1 : std::uniform_int_distribution<int>(1, 3000)(rng);
        // 16 windows of 25 pixels are 400, so these lengths fall up to 30 pixels short of one to
        // five whole batches or past them. The first hundred rounds otherwise go through the
        // shortest lines, from one pixel up.
        if (round % 5 == 1)
            count = 400 * std::uniform_int_distribution<int>(1, 5)(rng) + std::uniform_int_distribution<int>(-30, 30)(rng);
        count = std::max(count, 1);
        const int kind = round % 6;
        std::vector<unsigned char> values(static_cast<size_t>(count));
        const int light = 150 + grey(rng) % 100, dark = grey(rng) % 100;
        for (int x = 0; x < count;) {
            int length = bar(rng), value = coin(rng) ? dark : light;
            switch (kind) {
            case 0: value = coin(rng) ? 0 : 255; length = 30 * length; break;  // one level for long
            case 1: length = 1; value = grey(rng); break;                       // noise
            case 2: length = 1; value = coin(rng) ? light : light - 1; break;   // two levels
            case 3: break;                                                      // bars
            // This fills the line in one go only to end the loop; the values are replaced just
            // below.
            default: length = count; break;                                     // few runs, below
            }
            for (int i = 0; i < length && x < count; ++i, ++x)
                values[size_t(x)] = static_cast<unsigned char>(value);
        }
        if (kind >= 4)
            values = fewRunsLine(rng, count);
        LineView line;
        line.values = values.data();
        line.count = count;
        line.lo = round % 3 == 2 ? std::uniform_int_distribution<int>(0, count - 1)(rng) : 0;
        line.hi = round % 3 == 2 ? std::uniform_int_distribution<int>(line.lo, count)(rng) : count;
        std::vector<std::pair<int, lectorin::WindowTest>> expected;
        // The windows stand at every multiple of 25 here. There is no jump behind a found stretch
        // as in the scan, because this concerns what is known about the windows before any walk.
        for (int p = 0; p < line.count && p < line.hi; p += 25) {
            lectorin::WindowTest window;
            if (!referenceTestWindow(line, p, window))
                continue;
            // 10 in-image pixels in a row above the threshold, up to p.
            bool lightBefore = false;
            // Ten is the least a left walk can need: with a shortest dark run of 1 the limit is 9,
            // and the run must exceed it; the later limit of 12 times a run is higher still.
            // Without ten light pixels in a row up to p the walk must end in -1, so such a window
            // may be dropped beforehand.
            for (int q = line.lo, run = 0; q <= std::min(p, line.hi - 1) && !lightBefore; ++q) {
                run = line.values[q] > window.threshold ? run + 1 : 0;
                lightBefore = run >= 10;
            }
            if (lightBefore)
                expected.emplace_back(p, window);
        }
        // The engine's windows have to come in order of position, as they are compared with the
        // expected ones index by index.
        const auto windows = lectorin::lineWindows(line);
        ASSERT_EQ(windows.size(), expected.size()) << "kind " << kind << " count " << count;
        for (size_t i = 0; i < windows.size(); ++i) {
            ASSERT_EQ(windows[i].first, expected[i].first) << "kind " << kind << " window " << i;
            ASSERT_EQ(windows[i].second.threshold, expected[i].second.threshold) << "at " << windows[i].first;
            ASSERT_EQ(windows[i].second.shortestDark, expected[i].second.shortestDark) << "at " << windows[i].first;
        }
        passed += windows.size();
    }
    EXPECT_GT(passed, 1000u);
}

TEST(ScanSameness, DigitScoresMatchTheStableSort)
{
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> width(1, 4), coin(0, 1), pick(0, 19);
    std::uniform_real_distribution<float> wobble(-0.7f, 0.7f);
    for (int i = 0; i < 20000; ++i) {
        // Near a real pattern, so that several patterns score and ties of rounding occur.
        const bool right = coin(rng);
        const std::vector<lectorin::DigitPattern>& set =
            right ? lectorin::rightDigitPatterns() : lectorin::leftDigitPatterns();
        const lectorin::DigitPattern& near = set[size_t(pick(rng)) % set.size()];
        lectorin::Run group[4];
        for (int k = 0; k < 4; ++k) {
            group[k].dark = near.elements[k].dark;
            // Every fifth group has whole widths, which makes exactly equal scores likely. The
            // others stay within 0.7 of the pattern per run, at most 4 * 0.49 = 1.96 in all, so
            // the pattern they came from remains under the limit of 2.
            group[k].width = i % 5 == 0 ? float(width(rng)) : float(near.elements[k].width) + wobble(rng);
        }
        const std::vector<lectorin::DigitMatch> ours = lectorin::scoreDigitGroup(group, set);
        const std::vector<lectorin::DigitMatch> reference = referenceScoreDigitGroup(group, set);
        ASSERT_EQ(ours.size(), reference.size()) << i;
        for (size_t k = 0; k < ours.size(); ++k) {
            ASSERT_EQ(ours[k].digit, reference[k].digit) << i;
            ASSERT_EQ(ours[k].parity, reference[k].parity) << i;
            // The scores are compared without tolerance, so the engine's sums must round exactly
            // as the plain ones do.
            ASSERT_EQ(ours[k].score, reference[k].score) << i;
        }
    }
}

TEST(ScanSameness, StretchDecodingMatchesThePixelByPixelRuns)
{
    std::mt19937 rng(43);
    // Lines through real codes and through stripes, with stretches of every placement.
    std::vector<Grey> sources = {stripes(rng, 2, 61, 4), stripes(rng, 3, 59, 4), stripes(rng, 1, 70, 4)};
    if (testsupport::haveTool("zint")) {
        sources.push_back(zintPicture(13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"}));
        sources.push_back(zintPicture(13, "400638133393", 3, {"--whitesp=10", "--vwhitesp=10"}));
    }
    int decoded = 0;
    for (Grey g : sources) {
        addNoise(g, rng, 4.0);
        const int n = g.width;
        const int y = g.height / 2;
        // Copies the middle row out of the picture; the line views below point into this copy.
        std::vector<unsigned char> values(g.px.begin() + std::ptrdiff_t(y) * n, g.px.begin() + std::ptrdiff_t(y + 1) * n);
        std::uniform_int_distribution<int> edge(-20, n + 20), inset(0, 15);
        for (int i = 0; i < 3000; ++i) {
            LineView line;
            line.values = values.data();
            line.count = n;
            line.lo = i % 4 == 3 ? inset(rng) : 0;
            line.hi = i % 4 == 3 ? n - inset(rng) : n;
            // The ends may lie up to 20 pixels outside the line, and start may come after end,
            // which must give an empty stretch and not a failure.
            int start = edge(rng), end = edge(rng);
            if (i % 2 == 0) {
                // Around the whole symbol, as the quiet-zone search gives.
                start = inset(rng);
                end = n - 1 - inset(rng);
            }
            std::vector<lectorin::Run> ourRuns, referenceRuns;
            const bool whole = lectorin::stretchRuns(line, start, end, ourRuns);
            ASSERT_EQ(whole, referenceStretchRuns(line, start, end, referenceRuns)) << i;
            // When the stretch has too many runs, both sides return false and what is left in the
            // vectors is not compared.
            if (whole) {
                ASSERT_EQ(ourRuns.size(), referenceRuns.size()) << i;
                for (size_t k = 0; k < ourRuns.size(); ++k) {
                    ASSERT_EQ(ourRuns[k].length, referenceRuns[k].length) << i << " run " << k;
                    ASSERT_EQ(ourRuns[k].dark, referenceRuns[k].dark) << i << " run " << k;
                }
            }
            // New lists for each stretch keep the merge out of it: a decoded code shows as one
            // entry, not mixed with finds of earlier rounds.
            std::vector<BarcodeCandidate> ours, reference;
            lectorin::decodeEanStretch(ours, line, start, end, i, 0);
            referenceDecodeStretch(reference, line, start, end, i, 0);
            ASSERT_EQ(ours.size(), reference.size()) << i;
            for (size_t k = 0; k < ours.size(); ++k) {
                ASSERT_EQ(ours[k].text, reference[k].text) << i;
                ASSERT_EQ(ours[k].score, reference[k].score) << i;
            }
            decoded += int(ours.size());
        }
    }
    if (testsupport::haveTool("zint")) {
        EXPECT_GT(decoded, 0);
    }
}

// The runs of a stretch counted pixel by pixel, all of them.
int referenceStretchRunCount(const LineView& line, int start, int end)
{
    const int lo = std::max(start, line.lo), hi = std::min(end, line.hi);
    const int mid = int((int64_t(start) + int64_t(end)) / 2);
    int minL = std::numeric_limits<int>::max(), maxL = 0, minR = std::numeric_limits<int>::max(), maxR = 0;
    for (int p = lo; p < hi; ++p) {
        // The references pick the pair of extremes for the pixel's half, so one pair of lines
        // below serves both.
        int& lowest = p < mid ? minL : minR;
        int& highest = p < mid ? maxL : maxR;
        lowest = std::min(lowest, int(line.values[p]));
        highest = std::max(highest, int(line.values[p]));
    }
    const int tL = int((int64_t(minL) + maxL) / 2), tR = int((int64_t(minR) + maxR) / 2);
    int runs = 0;
    for (int p = lo; p < hi; ++p) {
        const bool dark = line.values[p] <= (p < mid ? tL : tR);
        // A run starts at the first pixel and wherever the colour changes. The pixel before is
        // judged by the threshold of its own half, so at the middle the two sides use different
        // ones. The test for lo comes first and keeps p - 1 from being read before the stretch.
        runs += p == lo || dark != (line.values[p - 1] <= (p - 1 < mid ? tL : tR));
    }
    return runs;
}

// The count that tells most stretches apart before their runs are made, on both roads: every
// kind of line, stretches reaching out of the line or empty, of every length; and the
// decoding that goes through it, as the plain one gives it.
TEST_P(ScanRoads, StretchRunCountsAsThePixelByPixelRuns)
{
    std::mt19937 rng(1229);
    std::vector<std::vector<unsigned char>> lines;
    std::vector<Grey> sources = {stripes(rng, 2, 61, 4), stripes(rng, 1, 61, 4), stripes(rng, 3, 80, 4)};
    if (testsupport::haveTool("zint"))
        sources.push_back(zintPicture(13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"}));
    for (Grey& g : sources) {
        addNoise(g, rng, 4.0);
        const std::ptrdiff_t y = g.height / 2;
        lines.emplace_back(g.px.begin() + y * g.width, g.px.begin() + (y + 1) * g.width);
    }
    std::uniform_int_distribution<int> grey(0, 255), bar(1, 5), coin(0, 1);
    for (int kind = 0; kind < 5; ++kind) {
        // 31, 32 and 33 lie just around a vector of 32 bytes; the other lengths are shorter or
        // leave a remainder behind the last whole one.
        for (int count : {1, 31, 32, 33, 100, 250, 777}) {
            std::vector<unsigned char> v(static_cast<size_t>(count));
            for (int x = 0; x < count;) {
                const int length = kind == 3 ? bar(rng) : 1;
                // The kinds are all black, all white, levels 100 and 101, bars of 40 and 200, and
                // plain noise. On the one-level lines every pixel equals its threshold, so each is
                // dark and a stretch that is not empty has one run.
                const int value = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 100 + coin(rng) : kind == 3 ? 40 + 160 * coin(rng) : grey(rng);
                for (int i = 0; i < length && x < count; ++i, ++x)
                    v[size_t(x)] = static_cast<unsigned char>(value);
            }
            lines.push_back(v);
        }
    }
    int frames = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        const int n = int(lines[l].size());
        std::uniform_int_distribution<int> edge(-20, n + 20), inset(0, 15);
        for (int i = 0; i < 600; ++i) {
            SCOPED_TRACE(std::to_string(l) + " " + std::to_string(i));
            LineView line;
            line.values = lines[l].data();
            line.count = n;
            // The insets can exceed a short line, so lo is held at n and hi at lo or more: n = 1
            // with insets 9 and 4 gives lo = hi = 1, an empty line and not a reversed one.
            line.lo = i % 4 == 3 ? std::min(n, inset(rng)) : 0;
            line.hi = i % 4 == 3 ? std::max(line.lo, n - inset(rng)) : n;
            int start = edge(rng), end = edge(rng);
            if (i % 2 == 0) {
                start = inset(rng);
                end = n - 1 - inset(rng);
            }
            const int runs = referenceStretchRunCount(line, start, end);
            ASSERT_EQ(lectorin::stretchRunCount(line, start, end), runs) << "from " << start << " to " << end;
            // 61 runs is the most a stretch may have and still reach decodeRuns. The check at the
            // end makes sure this boundary was met often enough.
            frames += runs == 61;
            std::vector<BarcodeCandidate> ours, reference;
            lectorin::decodeEanStretch(ours, line, start, end, i, 0);
            referenceDecodeStretch(reference, line, start, end, i, 0);
            ASSERT_EQ(ours.size(), reference.size());
            for (size_t k = 0; k < ours.size(); ++k) {
                ASSERT_EQ(ours[k].text, reference[k].text);
                ASSERT_EQ(ours[k].score, reference[k].score);
            }
        }
    }
    EXPECT_GT(frames, 100);
}

// A shortest of 0 is among the values on purpose: the floating-point form answers false through
// infinity or NaN, and the whole-number form has to agree without dividing. The limits 2, 8, 1, 4
// and 9 are also hit exactly, as with shortest 3 and longest 24.
TEST(ScanSameness, WindowRatiosInWholeNumbersMatchSinglePrecision)
{
    // Every set of run statistics one window of 25 pixels can have, and some it cannot.
    for (int shortest = 0; shortest <= 26; ++shortest)
        for (int longest = 0; longest <= 26; ++longest)
            for (int darkRuns = 0; darkRuns <= 13; ++darkRuns)
                for (int darkSum = 0; darkSum <= 26; ++darkSum)
                    for (int innerLight = 0; innerLight <= 26; ++innerLight)
                        ASSERT_EQ(lectorin::windowRunsPass(shortest, longest, darkSum, darkRuns, innerLight),
                                  referenceRunsPass(shortest, longest, darkSum, darkRuns, innerLight))
                            << shortest << " " << longest << " " << darkSum << " " << darkRuns << " " << innerLight;
    // Outside one window's range the ratios are taken in single precision as they are.
    EXPECT_EQ(lectorin::windowRunsPass(1000, 8000, 30000, 10, 9000), referenceRunsPass(1000, 8000, 30000, 10, 9000));
    // The case above sits on two limits and passes, with spread 8, mean 3 and gap 9. This one also
    // has a gap of exactly 9, but 100 / 3 is far beyond the largest spread, so it fails.
    EXPECT_EQ(lectorin::windowRunsPass(3, 100, 40, 2, 27), referenceRunsPass(3, 100, 40, 2, 27));
}

TEST(ScanSameness, WindowMaskTestMatchesTheRunByRunTest)
{
    // The runs of a mask of 25 pixels, counted one pixel at a time.
    auto reference = [](uint32_t dark, int& shortest) {
        // Bit i stands for pixel i, set meaning dark. The mask 0x7818 has bits 3, 4 and 11 to 14
        // set, the runs 3, 2, 6, 4 and 10; it passes with a shortest dark run of 2.
        return referenceRunTest(25, [dark](int i) { return ((dark >> i) & 1) != 0; }, shortest);
    };
    // Every mask of the low 18 bits under a few fixed tops, and a stride through all 2^25.
    std::vector<uint32_t> masks;
    // The 7 top bits stand above 18 low ones, 25 in all. Six tops with 2^18 low parts each make
    // about 1.57 million masks.
    for (const uint32_t top : {0u, 0x7Fu, 0x55u, 0x2Au, 0x40u, 0x01u})
        for (uint32_t low = 0; low < (1u << 18); ++low)
            masks.push_back(top << 18 | low);
    // 97 is odd, so the stride does not keep to a fixed pattern in the low bits; it adds some
    // 346,000 masks spread over the whole range.
    for (uint32_t m = 0; m < (1u << 25); m += 97)
        masks.push_back(m);
    int passed = 0;
    for (const uint32_t mask : masks) {
        // Equal starting values are enough, since the shortest run is compared only when the mask
        // passes.
        int ours = -1, theirs = -1;
        const bool p = lectorin::windowMaskPasses(mask, ours);
        ASSERT_EQ(p, reference(mask, theirs)) << std::hex << mask;
        if (p) {
            ASSERT_EQ(ours, theirs) << std::hex << mask;
            ++passed;
        }
    }
    // Bits above the window are not looked at.
    int a = 0, b = 0;
    EXPECT_EQ(lectorin::windowMaskPasses(0x0F0F0F0u | 0xFE000000u, a), lectorin::windowMaskPasses(0x0F0F0F0u, b));
    // Both sides refusing every mask would also agree, so a fair number has to pass.
    EXPECT_GT(passed, 1000);
}
