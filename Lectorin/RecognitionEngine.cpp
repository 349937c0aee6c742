#include "RecognitionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(LECTORIN_AVX2_ROAD)
#include <immintrin.h>
#endif

namespace lectorin {

namespace {

constexpr int kWindow = 25;

// blend[E][g]: trunc(0.2f * E + g * (1 - 0.2f)), the sum in double; 255 becomes 203.
struct BlendTable {
    unsigned char value[256][256];
    BlendTable()
    {
        const double grey = 1.0 - double(0.2f);  // 0.7999999970197678
        for (int e = 0; e < 256; ++e) {
            const float a = 0.2f * float(e);
            for (int g = 0; g < 256; ++g) {
                const double v = std::trunc(double(a) + double(g) * grey);
                value[e][g] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
            }
        }
    }
};

const BlendTable& blendTable()
{
    static const BlendTable table;
    return table;
}

#if defined(__SSE2__)
// The blend of 16 pixels with their edges as the table has it, in the same operations:
// 0.2f * E in single precision, widened, plus g * 0.7999999970197678 in double, truncated.
inline __m128i blendWithEdges(const __m128i e, const __m128i g)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128 fifth = _mm_set1_ps(0.2f);
    const __m128d grey = _mm_set1_pd(1.0 - double(0.2f));
    auto four = [&](const __m128i e32, const __m128i g32) {
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(e32), fifth);
        const __m128d gLow = _mm_cvtepi32_pd(g32);
        const __m128d gHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(g32, 0x0E));
        const __m128d low = _mm_add_pd(_mm_cvtps_pd(a), _mm_mul_pd(gLow, grey));
        const __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_mul_pd(gHigh, grey));
        // Whole values of 0 .. 255: truncation, two and two.
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    };
    const __m128i e16lo = _mm_unpacklo_epi8(e, zero), e16hi = _mm_unpackhi_epi8(e, zero);
    const __m128i g16lo = _mm_unpacklo_epi8(g, zero), g16hi = _mm_unpackhi_epi8(g, zero);
    const __m128i v0 = four(_mm_unpacklo_epi16(e16lo, zero), _mm_unpacklo_epi16(g16lo, zero));
    const __m128i v1 = four(_mm_unpackhi_epi16(e16lo, zero), _mm_unpackhi_epi16(g16lo, zero));
    const __m128i v2 = four(_mm_unpacklo_epi16(e16hi, zero), _mm_unpacklo_epi16(g16hi, zero));
    const __m128i v3 = four(_mm_unpackhi_epi16(e16hi, zero), _mm_unpackhi_epi16(g16hi, zero));
    // At most 255 (the table's clamp), so the saturating packs keep them.
    return _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
}
#endif

#if defined(LECTORIN_AVX2_ROAD)
// Eight pixels of blendWithEdges, four doubles at a time: the same operations in the same order.
__attribute__((target("avx2"))) inline __m128i blendEightWide(const __m128i e8, const __m128i g8)
{
    const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(e8)), _mm256_set1_ps(0.2f));
    const __m256i g32 = _mm256_cvtepu8_epi32(g8);
    const __m256d grey = _mm256_set1_pd(1.0 - double(0.2f));
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(g32)), grey));
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)),
                                       _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(g32, 1)), grey));
    return _mm_packs_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
}

__attribute__((target("avx2"))) inline __m128i blendWithEdgesWide(const __m128i e, const __m128i g)
{
    return _mm_packus_epi16(blendEightWide(e, g), blendEightWide(_mm_srli_si128(e, 8), _mm_srli_si128(g, 8)));
}
#endif

// Blends one row with its edges (nullptr: all 0). Where a stretch has no edges the blend is
// trunc(g * 0.7999999970197678), which is (4 g - 1) / 5 in whole numbers (0 for g = 0).
void blendRow(unsigned char* row, const unsigned char* edges, size_t w, const BlendTable& blend)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i fifth = _mm_set1_epi16(13108);  // (x * 13108) >> 16 is x / 5 up to 1019
#if defined(LECTORIN_AVX2_ROAD)
    const bool wide = edges && wideVectors();
#endif
    auto noEdges = [&](const __m128i g) {
        const __m128i lo = _mm_subs_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(g, zero), 2), one);
        const __m128i hi = _mm_subs_epu16(_mm_slli_epi16(_mm_unpackhi_epi8(g, zero), 2), one);
        return _mm_packus_epi16(_mm_mulhi_epu16(lo, fifth), _mm_mulhi_epu16(hi, fifth));
    };
    for (; i + 16 <= w; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(row + i);
        if (edges) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edges + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(e, zero)) != 0xFFFF) {
#if defined(LECTORIN_AVX2_ROAD)
                if (wide) {
                    _mm_storeu_si128(at, blendWithEdgesWide(e, _mm_loadu_si128(at)));
                    continue;
                }
#endif
                _mm_storeu_si128(at, blendWithEdges(e, _mm_loadu_si128(at)));
                continue;
            }
        }
        _mm_storeu_si128(at, noEdges(_mm_loadu_si128(at)));
    }
#endif
    for (; i < w; ++i)
        row[i] = blend.value[edges ? edges[i] : 0][row[i]];
}

#if defined(LECTORIN_AVX2_ROAD)
// The edges of row `mid` from x while 16 pixels and their right neighbour remain up to
// width - 5, 16 at a time (the same sums in 16 bits); answers where it stopped.
__attribute__((target("avx2"))) int edgeRowWide(const unsigned char* up, const unsigned char* mid,
                                                const unsigned char* down, unsigned char* edges, int x, int width)
{
    const __m256i low8 = _mm256_set1_epi16(0xFF);
    for (; x + 16 <= width - 4; x += 16) {
        const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x)));
        const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x - 1)));
        const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x + 1)));
        const __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)));
        const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x)));
        const __m256i s = _mm256_sub_epi16(_mm256_slli_epi16(c, 2), _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_add_epi16(u, d)));
        const __m256i a = _mm256_and_si256(_mm256_abs_epi16(s), low8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(edges + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
    }
    return x;
}
#endif

} // namespace

void enhanceImage(unsigned char* pixels, int width, int height)
{
    const size_t w = size_t(std::max(width, 0));
    const size_t count = w * size_t(std::max(height, 0));
    if (count == 0)
        return;
    const BlendTable& blend = blendTable();
    // Row by row, each row blended one row late: the edges of row y need rows y - 1 and y + 1
    // as they were, so row y - 1 is blended once the edges of row y are made. The edge map
    // never needs more than those two rows.
    std::vector<unsigned char> edgeRows[2] = {std::vector<unsigned char>(w, 0), std::vector<unsigned char>(w, 0)};
    bool withEdges[2] = {false, false};
#if defined(LECTORIN_AVX2_ROAD)
    const bool wide = wideVectors();
#endif
    for (int y = 0; y <= height; ++y) {
        unsigned char* row = pixels + size_t(y) * w;
        std::vector<unsigned char>& edges = edgeRows[y & 1];
        withEdges[y & 1] = y >= 5 && y <= height - 5 && width >= 10;
        if (withEdges[y & 1]) {
            const unsigned char* up = row - w;
            const unsigned char* down = row + w;
            const unsigned char* mid = row;
            int x = 5;
#if defined(LECTORIN_AVX2_ROAD)
            if (wide)
                x = edgeRowWide(up, mid, down, edges.data(), x, width);
#endif
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            const __m128i low8 = _mm_set1_epi16(0xFF);
            auto widen = [zero](const unsigned char* p) {
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            };
            for (; x + 8 <= width - 4; x += 8) {
                const __m128i s = _mm_sub_epi16(
                    _mm_slli_epi16(widen(mid + x), 2),
                    _mm_add_epi16(_mm_add_epi16(widen(mid + x - 1), widen(mid + x + 1)),
                                  _mm_add_epi16(widen(up + x), widen(down + x))));
                const __m128i a = _mm_and_si128(_mm_max_epi16(s, _mm_sub_epi16(zero, s)), low8);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(edges.data() + x), _mm_packus_epi16(a, a));
            }
#endif
            for (; x <= width - 5; ++x) {
                const int s = 4 * mid[x] - mid[x - 1] - mid[x + 1] - up[x] - down[x];
                // Only the low 8 bits are kept.
                edges[size_t(x)] = static_cast<unsigned char>(std::abs(s) & 0xFF);
            }
        }
        if (y > 0)
            blendRow(row - w, withEdges[(y - 1) & 1] ? edgeRows[(y - 1) & 1].data() : nullptr, w, blend);
    }
}

bool windowRunsPass(int shortest, int longest, int darkSum, int darkRuns, int innerLight)
{
    if (darkRuns < 1 || darkRuns > kWindow || shortest < 1 || longest > kWindow || darkSum > kWindow
        || innerLight > kWindow) {
        const float m = float(shortest);
        const float mean = float(darkSum) / float(darkRuns);
        const float spread = float(longest) / m;
        const float meanRatio = mean / m;
        const float gap = float(innerLight) / m;
        return darkRuns != 0
               && spread >= 2.0f && spread <= 8.0f && meanRatio >= 1.0f && meanRatio <= 4.0f && gap <= 9.0f;
    }
    // Within one window the quotients of these small counts never fall close enough to a bound
    // to be rounded onto it, so the bounds hold in whole numbers.
    const int m = shortest;
    return (longest >= 2 * m) & (longest <= 8 * m) & (darkSum >= darkRuns * m) & (darkSum <= 4 * darkRuns * m)
           & (innerLight <= 9 * m);
}

namespace {

int bitCount(uint32_t v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

bool judgeStatistics(int shortest, int longest, int darkSum, int darkRuns, int innerLight, int t, WindowTest& out);

// The window's verdict from its runs, given by colour and length in order.
bool judgeRuns(const int* lengths, const bool* darks, int runs, int t, WindowTest& out)
{
    if (runs < 4)
        return false;
    int shortest = std::numeric_limits<int>::max();
    int longest = 0;
    int darkSum = 0;
    int darkRuns = 0;
    int innerLight = 0;
    for (int r = 0; r < runs; ++r) {
        if (darks[r]) {
            shortest = std::min(shortest, lengths[r]);
            longest = std::max(longest, lengths[r]);
            darkSum += lengths[r];
            ++darkRuns;
        } else if (r > 0 && r < runs - 1) {
            innerLight = std::max(innerLight, lengths[r]);
        }
    }
    return judgeStatistics(shortest, longest, darkSum, darkRuns, innerLight, t, out);
}

bool judgeStatistics(int shortest, int longest, int darkSum, int darkRuns, int innerLight, int t, WindowTest& out)
{
    if (!windowRunsPass(shortest, longest, darkSum, darkRuns, innerLight))
        return false;
    out.threshold = t;
    out.shortestDark = shortest;
    return true;
}

#if defined(__SSE2__)
// The darkest and lightest of the 25 pixels that two overlapping 16-byte loads a and b cover:
// the minimum in the low half, the inverted maximum in the high half, folded together.
inline void greyRange(__m128i a, __m128i b, int& lowest, int& highest)
{
    __m128i mn = _mm_min_epu8(a, b), mx = _mm_max_epu8(a, b);
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
    __m128i both = _mm_unpacklo_epi64(mn, _mm_xor_si128(mx, _mm_set1_epi8(char(0xFF))));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 32));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 16));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 8));
    lowest = _mm_cvtsi128_si32(both) & 0xFF;
    highest = 255 - (_mm_extract_epi16(both, 4) & 0xFF);
}

// Bit i set: pixel i of the 25 that a and b cover is dark (value <= t, that is
// min(value, t) == value).
inline uint32_t darkMask(__m128i a, __m128i b, int t)
{
    const __m128i tv = _mm_set1_epi8(char(t));
    const uint32_t darkA = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, tv), a)));
    const uint32_t darkB = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, tv), b)));
    return darkA | (darkB << (kWindow - 16));
}

// Whether a window's dark mask has four runs or more: three run ends.
inline bool hasFourRuns(uint32_t dark)
{
    const uint32_t ends = (dark ^ (dark >> 1)) & ((1u << (kWindow - 1)) - 1);
    const uint32_t oneLess = ends & (ends - 1);
    return (oneLess & (oneLess - 1)) != 0;
}

// The threshold of 25 in-image pixels from v; -1 when they all have one grey level (every
// pixel is dark then, one run: the window fails).
inline int fullWindowThreshold(const unsigned char* v)
{
    // Two overlapping 16-byte loads cover the 25 pixels.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + kWindow - 16));
    int lowest, highest;
    greyRange(a, b, lowest, highest);
    if (lowest == highest)
        return -1;
    return (lowest + highest) / 2;
}

// The run test of 25 in-image pixels from v at their threshold t.
inline bool testFullWindowRuns(const unsigned char* v, int t, WindowTest& out)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + kWindow - 16));
    const uint32_t dark = darkMask(a, b, t);
    // Fewer than four runs fail, as in windowMaskPasses; most windows on text end here,
    // without the call.
    if (!hasFourRuns(dark))
        return false;
    int shortest = 0;
    if (!windowMaskPasses(dark, shortest))
        return false;
    out.threshold = t;
    out.shortestDark = shortest;
    return true;
}

// The test of 25 in-image pixels from v.
inline bool testFullWindow(const unsigned char* v, WindowTest& out)
{
    const int t = fullWindowThreshold(v);
    return t >= 0 && testFullWindowRuns(v, t, out);
}
#endif

} // namespace

bool windowMaskPasses(uint32_t dark, int& shortest)
{
    dark &= (1u << kWindow) - 1;
    // Bit i: pixels i and i + 1 differ, so a run ends at i. Fewer than four runs: fewer than
    // three ends.
    const uint32_t ends = (dark ^ (dark >> 1)) & ((1u << (kWindow - 1)) - 1);
    const uint32_t twoLess = (ends & (ends - 1)) & ((ends & (ends - 1)) - 1);
    if (twoLess == 0 || dark == 0)
        return false;
    // e holds the pixels that start k dark pixels in a row; a dark run of exactly k pixels
    // leaves a lone bit in it, so the first k with one is the shortest run m.
    uint32_t e = dark;
    int m = 1;
    while ((e & ~(e << 1) & ~(e >> 1)) == 0) {
        e &= e >> 1;
        ++m;
    }
    // Longest at least 2 m: some pixel starts 2 m dark ones.
    const uint32_t twice = e & (e >> m);
    if (twice == 0)
        return false;
    // Longest at most 8 m; a window holds no 8 m + 1 in a row once m is 3 or more.
    if (8 * m + 1 <= kWindow) {
        const uint32_t four = twice & (twice >> (2 * m));
        const uint32_t eightAndOne = four & (four >> (4 * m)) & (dark >> (8 * m));
        if (eightAndOne != 0)
            return false;
    }
    const int darkSum = bitCount(dark);
    const int darkRuns = bitCount(dark & ~(dark << 1));
    if (darkSum > 4 * darkRuns * m)
        return false;
    // Light runs inside hold at most kWindow - 2 pixels, so only m = 1 and 2 can fail them:
    // no 9 m + 1 light pixels in a row between the first and the last dark one.
    if (9 * m < kWindow - 2) {
        const uint32_t lowestDark = dark & (0u - dark);
        const uint32_t upToHighestDark = (2u << (31 - __builtin_clz(dark))) - 1;
        const uint32_t l = ~dark & upToHighestDark & ~(lowestDark - 1);
        const uint32_t l2 = l & (l >> 1);
        const uint32_t l8 = l2 & (l2 >> 2) & (l2 >> 4) & (l2 >> 6);
        const uint32_t tooLong = m == 1 ? l8 & (l2 >> 8) : l8 & (l8 >> 8) & (l2 >> 16) & (l >> 18);
        if (tooLong != 0)
            return false;
    }
    shortest = m;
    return true;
}

bool testWindow(const LineView& line, int p, WindowTest& out)
{
    const int lo = std::max(p, line.lo);
    const int hi = std::min(p + kWindow, line.hi);
    if (hi - lo < 4)
        return false;
#if defined(__SSE2__)
    if (hi - lo == kWindow)
        return testFullWindow(line.values + lo, out);
#endif
    int lowest = std::numeric_limits<int>::max();
    int highest = 0;
    for (int q = lo; q < hi; ++q) {
        lowest = std::min(lowest, int(line.values[q]));
        highest = std::max(highest, int(line.values[q]));
    }
    if (lowest == highest)
        return false;
    const int t = (lowest + highest) / 2;
    int lengths[kWindow];
    bool darks[kWindow];
    int runs = 0;
    for (int q = lo; q < hi; ++q) {
        const bool dark = line.values[q] <= t;
        if (runs > 0 && darks[runs - 1] == dark) {
            ++lengths[runs - 1];
        } else {
            lengths[runs] = 1;
            darks[runs] = dark;
            ++runs;
        }
    }
    return judgeRuns(lengths, darks, runs, t, out);
}

int findQuietZone(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    int m = shortestDark;
    int64_t limit = 9 * int64_t(m);
    int64_t run = 0;
    bool prevDark = false;
    int q = s;
    // Positions outside the image neither count nor end a run: start at the first inside one.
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

namespace {

constexpr int kBlockShift = 4;

} // namespace

void QuietZoneCache::startLine()
{
    if (++lineNumber == 0) {
        // After a wrap old notes could look current.
        for (std::vector<Note>& t : tables)
            std::fill(t.begin(), t.end(), Note());
        std::fill(spans.begin(), spans.end(), Span());
        minimaLine = 0;
        minima13Line = 0;
        lineNumber = 1;
    }
}

namespace {

// First i of from, from + 1, ... to (inclusive) with v[i] > t; -1 when none.
int firstAboveUp(const unsigned char* v, int from, int to, int t)
{
    int i = from;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i limit = _mm_set1_epi8(char(t ^ 0x80));
    // 64 bytes at a time while none is above t (their maximum is not), then 16 at a time.
    const __m128i tv = _mm_set1_epi8(char(t));
    for (; i + 63 <= to; i += 64) {
        const __m128i* at = reinterpret_cast<const __m128i*>(v + i);
        const __m128i most = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                          _mm_max_epu8(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(most, tv), _mm_setzero_si128())) != 0xFFFF)
            break;
    }
    for (; i + 15 <= to; i += 16) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)), bias);
        const int mask = _mm_movemask_epi8(_mm_cmpgt_epi8(x, limit));
        if (mask)
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i <= to; ++i) {
        if (v[i] > t)
            return i;
    }
    return -1;
}

// First i of from, from - 1, ... to (inclusive) with v[i] > t; -1 when none.
int firstAboveDown(const unsigned char* v, int from, int to, int t)
{
    int i = from;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i limit = _mm_set1_epi8(char(t ^ 0x80));
    const __m128i tv = _mm_set1_epi8(char(t));
    for (; i - 63 >= to; i -= 64) {
        const __m128i* at = reinterpret_cast<const __m128i*>(v + i - 63);
        const __m128i most = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                          _mm_max_epu8(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(most, tv), _mm_setzero_si128())) != 0xFFFF)
            break;
    }
    for (; i - 15 >= to; i -= 16) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - 15)), bias);
        const int mask = _mm_movemask_epi8(_mm_cmpgt_epi8(x, limit));
        if (mask)
            return i - 15 + (31 - __builtin_clz(unsigned(mask)));
    }
#endif
    for (; i >= to; --i) {
        if (v[i] > t)
            return i;
    }
    return -1;
}

// How many positions from q in direction d (q first, within the line, at most cap) are dark
// (dark true) or light in a row.
int sameRunLength(const LineView& line, int d, int q, bool dark, int threshold, int64_t cap)
{
    const int available = d > 0 ? line.hi - q : q - line.lo + 1;
    const int most = int(std::min<int64_t>(cap, available));
    int n = 0;
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi8(char(threshold));
    const uint32_t flip = dark ? 0xFFFFu : 0u;
    for (; n + 16 <= most; n += 16) {
        const unsigned char* at = d > 0 ? line.values + q + n : line.values + q - n - 15;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Bit i: pixel at + i differs from the run's colour.
        const uint32_t differs = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, tv), x))) ^ flip;
        if (differs)
            return n + (d > 0 ? __builtin_ctz(differs) : 15 - (31 - __builtin_clz(differs)));
    }
#endif
    for (; n < most; ++n) {
        if ((line.values[q + d * n] <= threshold) != dark)
            break;
    }
    return n;
}

} // namespace

namespace {

// Largest of v[from .. to] (inclusive, not empty).
int largestOf(const unsigned char* v, int from, int to)
{
    int i = from;
    int most = 0;
#if defined(__SSE2__)
    if (to - from + 1 >= 16) {
        __m128i x = _mm_setzero_si128();
        for (; i + 15 <= to; i += 16)
            x = _mm_max_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
        // The last 16 overlap those taken, which the maximum does not mind.
        x = _mm_max_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + to - 15)));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
        return _mm_cvtsi128_si32(x) & 0xFF;
    }
#endif
    for (; i <= to; ++i)
        most = std::max(most, int(v[i]));
    return most;
}

// out[i] = max(carry, v[0 .. i]) for 0 <= i < n.
void prefixMaxima(unsigned char* out, const unsigned char* v, int n, int carry)
{
    int i = 0;
#if defined(__SSE2__)
    __m128i c = _mm_set1_epi8(char(carry));
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        x = _mm_max_epu8(x, _mm_slli_si128(x, 1));
        x = _mm_max_epu8(x, _mm_slli_si128(x, 2));
        x = _mm_max_epu8(x, _mm_slli_si128(x, 4));
        x = _mm_max_epu8(x, _mm_slli_si128(x, 8));
        x = _mm_max_epu8(x, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        // Byte 15 into every byte.
        c = _mm_shuffle_epi32(_mm_unpackhi_epi16(_mm_unpackhi_epi8(x, x), _mm_unpackhi_epi8(x, x)), 0xFF);
    }
    carry = _mm_cvtsi128_si32(c) & 0xFF;
#endif
    for (; i < n; ++i) {
        carry = std::max(carry, int(v[i]));
        out[i] = static_cast<unsigned char>(carry);
    }
}

#if defined(LECTORIN_AVX2_ROAD)
// The sweep of prepareMinima 32 first positions at a time, while 32 + 9 pixels remain; answers
// where it stopped.
__attribute__((target("avx2"))) inline __m256i load32(const unsigned char* v)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

__attribute__((target("avx2"))) int minimaSweepWide(const unsigned char* v, int n, unsigned char* m10, int& most)
{
#define at(k) load32(v + (k))
    int i = 0;
    __m256i top = _mm256_setzero_si256();
    for (; i + 32 + 9 <= n; i += 32) {
        const __m256i ten = _mm256_min_epu8(
            _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(at(i), at(i + 1)), _mm256_min_epu8(at(i + 2), at(i + 3))),
                            _mm256_min_epu8(_mm256_min_epu8(at(i + 4), at(i + 5)), _mm256_min_epu8(at(i + 6), at(i + 7)))),
            _mm256_min_epu8(at(i + 8), at(i + 9)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(m10 + i), ten);
        top = _mm256_max_epu8(top, ten);
    }
    __m128i x = _mm_max_epu8(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
    most = _mm_cvtsi128_si32(x) & 0xFF;
#undef at
    return i;
}
#endif

} // namespace

void QuietZoneCache::prepareMinima(const LineView& line)
{
    minimaLine = lineNumber;
    const size_t size = size_t(std::max(line.count, 0));
    if (minima10.size() < size) {
        minima10.resize(size);
        minima13.resize(size);
        downPrefix.resize(size);
    }
    downFrom = downEnd = line.lo;
    downTop = 0;
    downLimit = line.hi - 10;
    const int n = line.hi - line.lo;
    // The largest minimum is taken on in the same sweep (0 for a line of fewer than 10).
    lineTop = 0;
    if (n < 10)
        return;
    const unsigned char* v = line.values + line.lo;
    unsigned char* m10 = minima10.data() + line.lo;
    int i = 0;
    int most = 0;
#if defined(LECTORIN_AVX2_ROAD)
    if (wideVectors())
        i = minimaSweepWide(v, n, m10, most);
#endif
#if defined(__SSE2__)
    auto at = [v](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k)); };
    __m128i top = _mm_setzero_si128();
    auto sixteen = [&](int k) {
        const __m128i eight = _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(at(k), at(k + 1)), _mm_min_epu8(at(k + 2), at(k + 3))),
                                           _mm_min_epu8(_mm_min_epu8(at(k + 4), at(k + 5)), _mm_min_epu8(at(k + 6), at(k + 7))));
        const __m128i ten = _mm_min_epu8(eight, _mm_min_epu8(at(k + 8), at(k + 9)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m10 + k), ten);
        top = _mm_max_epu8(top, ten);
    };
    for (; i + 16 + 9 <= n; i += 16)
        sixteen(i);
    // The last 16 again, overlapping (the same values).
    if (i > 0 && i + 16 + 9 > n && i < n - 9) {
        sixteen(n - 25);
        i = n - 9;
    }
    top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
    most = std::max(most, _mm_cvtsi128_si32(top) & 0xFF);
#endif
    for (; i + 10 <= n; ++i) {
        m10[i] = *std::min_element(v + i, v + i + 10);
        most = std::max(most, int(m10[i]));
    }
    lineTop = most;
}

void QuietZoneCache::extendDown(int last)
{
    const unsigned char* minima = minima10.data();
    int from = downEnd;
    // Far ahead, the starts before `last` need only their largest minimum.
    if (last - from >= 16) {
        downTop = std::max(downTop, largestOf(minima, from, last - 1));
        from = downFrom = last;
    }
    // At least 256 at a time; the starts end at downLimit.
    const int end = std::min(downLimit + 1, std::max(last + 1, from + 256));
    prefixMaxima(downPrefix.data() + from, minima + from, end - from, downTop);
    downTop = downPrefix[size_t(end) - 1];
    downEnd = end;
}

void QuietZoneCache::prepareMinima13(const LineView& line)
{
    minima13Line = lineNumber;
    const int n = line.hi - line.lo;
    if (n < 13)
        return;
    // 10 + the three after them.
    const unsigned char* v = line.values + line.lo;
    unsigned char* m13 = minima13.data() + line.lo;
    const unsigned char* m10 = minima10.data() + line.lo;
    int i = 0;
#if defined(__SSE2__)
    auto at = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 16 <= n - 12; i += 16) {
        const __m128i three = _mm_min_epu8(at(v + i + 10), _mm_min_epu8(at(v + i + 11), at(v + i + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m13 + i), _mm_min_epu8(at(m10 + i), three));
    }
#endif
    for (; i < n - 12; ++i)
        m13[i] = std::min(m10[i], std::min(v[i + 10], std::min(v[i + 11], v[i + 12])));
}

int QuietZoneCache::findLight(const LineView& line, int d, int q0, int limit, int threshold)
{
    if (minimaLine != lineNumber)
        prepareMinima(line);
    if (limit != 9 && minima13Line != lineNumber)
        prepareMinima13(line);
    const unsigned char* minima = (limit == 9 ? minima10 : minima13).data();
    // Windows are named by their first position; the walk meets the window ending at q.
    const int first = d > 0 ? q0 : q0 - limit;
    const int last = d > 0 ? line.hi - 1 - limit : line.lo;
    if (d > 0 ? first > last : first < last)
        return -1;
    if (spans.empty())
        spans.resize(2 * 2 * 256);
    Span& span = spans[size_t(((d > 0 ? 2 : 0) + (limit == 9 ? 0 : 1)) * 256 + threshold)];
    auto before = [d](int a, int b) { return d > 0 ? a < b : a > b; };
    auto scan = [&](int from, int to) {
        return d > 0 ? firstAboveUp(minima, from, to, threshold) : firstAboveDown(minima, from, to, threshold);
    };
    int hit;
    if (span.line != lineNumber) {
        hit = scan(first, last);
    } else if (before(first, span.from)) {
        hit = scan(first, span.from - d);
        if (hit == -1)
            hit = span.hit;
    } else if (span.hit == -1 || !before(span.hit, first)) {
        hit = span.hit;
    } else {
        hit = scan(first, last);
    }
    span.line = lineNumber;
    span.from = first;
    span.hit = hit;
    if (hit == -1)
        return -1;
    return d > 0 ? hit + limit : hit;
}

bool QuietZoneCache::shortStretch(const LineView& line, int p, int threshold)
{
    if (threshold < 0 || threshold > 255 || lineNumber == 0 || p < line.lo || p + kWindow > line.hi)
        return false;
    if (minimaLine != lineNumber)
        prepareMinima(line);
    // The walk down answers the last start up to p - 9 of a window of 10 above the threshold;
    // only the last 58 are looked at, as a stretch of at most 100 needs.
    const int leftFrom = p - 9;
    const int leftTo = std::max(line.lo, p - 66);
    if (leftFrom < leftTo)
        return false;
    const unsigned char* minima = minima10.data();
    const int left = firstAboveDown(minima, leftFrom, leftTo, threshold);
    if (left < 0)
        return false;
    // The walk up answers 9 past the first start from p + 25; at most left + 91 keeps the
    // stretch within 100.
    const int rightFrom = p + kWindow;
    const int rightTo = std::min(line.hi - 10, left + 91);
    return rightFrom <= rightTo && firstAboveUp(minima, rightFrom, rightTo, threshold) >= 0;
}

std::vector<QuietZoneCache::Note>& QuietZoneCache::notes(int d, int threshold, bool tightened, int count)
{
    if (tables.empty())
        tables.resize(2 * 256 * 2);
    std::vector<Note>& t = tables[size_t((d > 0 ? 512 : 0) + threshold * 2 + (tightened ? 1 : 0))];
    const size_t blocks = (size_t(std::max(count, 0)) >> kBlockShift) + 1;
    if (t.size() < blocks)
        t.resize(blocks);
    return t;
}

int QuietZoneCache::find(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    if (threshold < 0 || threshold > 255 || lineNumber == 0)
        return findQuietZone(line, d, s, threshold, shortestDark);
    int m = shortestDark;
    int64_t limit = 9 * int64_t(m);
    bool tightened = false;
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
    visits.clear();
    if (m == 1 && q >= line.lo && q < line.hi)
        return findLight(line, d, q, int(limit), threshold);
    Note* const plainNotes = notes(d, threshold, false, line.count).data();
    Note* const tightNotes = notes(d, threshold, true, line.count).data();
    int lastBlock = q >> kBlockShift;
    int answer = -1;
    // Run by run: the walk only decides anything where a run ends.
    bool dark = q >= line.lo && q < line.hi && line.values[q] <= threshold;
    while (q >= line.lo && q < line.hi) {
        // A light run answers at the pixel that makes it longer than the limit.
        const int64_t cap = dark ? std::numeric_limits<int64_t>::max() : limit + 1;
        const int length = sameRunLength(line, d, q, dark, threshold, cap);
        if (!dark && length > limit) {
            answer = q + d * int(limit);
            break;
        }
        q += d * length;
        if (q < line.lo || q >= line.hi)
            break;
        if (dark && length < m) {
            m = length;
            limit = 12 * int64_t(length);
            tightened = true;
            if (m == 1) {
                answer = findLight(line, d, q, 12, threshold);
                break;
            }
        }
        dark = !dark;
        const int block = q >> kBlockShift;
        if (block != lastBlock) {
            // The walk came into this block from its edge, so this is the block's first
            // boundary in direction d, the same one for every such walk.
            lastBlock = block;
            const Note& note = (tightened ? tightNotes : plainNotes)[block];
            if (note.line == lineNumber && note.shortestDark == m) {
                answer = note.answer;
                break;
            }
            visits.push_back({block, tightened, m});
        }
    }
    for (const Visit& v : visits) {
        Note& note = (v.tightened ? tightNotes : plainNotes)[v.block];
        note.line = lineNumber;
        note.shortestDark = v.shortestDark;
        note.answer = answer;
    }
    return answer;
}

namespace {

#if defined(__SSE2__)
// Up to 16 whole windows of a line from p, 25 apart: their thresholds and dark masks, and bit
// k set for window k when it has two grey levels, at least four runs and, before its end, 10
// pixels in a row above its threshold (what lightRunDown answers); the others fail. `top`
// holds the largest window-of-10 minimum of the first positions lo .. topEnd - 1 and is
// taken on. No branch depends on the pixels, so the many windows that fail here cost little.
constexpr int kBatch = 16;

struct LightTop {
    __m128i most = _mm_setzero_si128();  // the largest in every byte
    int end = 0;
    int line = 255;  // the largest of the whole line
};

// The grey levels and runs of the batch: bit k for the windows that pass them (and lie below
// the line's light top, 255 while it is not known yet).
inline uint32_t windowBatch(const unsigned char* v, int n, const LightTop& top, int* thresholds, uint32_t* masks)
{
    uint32_t live = 0;
    for (int k = 0; k < n; ++k, v += kWindow) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + kWindow - 16));
        int lowest, highest;
        greyRange(a, b, lowest, highest);
        const int t = (lowest + highest) / 2;
        thresholds[k] = t;
        // On noisy lines most windows end here: no 10 pixels in a row above t anywhere.
        if (t >= top.line)
            continue;
        const uint32_t dark = darkMask(a, b, t);
        // One grey level makes every pixel dark: no run ends, so it fails here too.
        live |= uint32_t(hasFourRuns(dark)) << k;
        masks[k] = dark;
    }
    return live;
}

#if defined(LECTORIN_AVX2_ROAD)
// windowBatch with AVX2 for 16 windows at once (those from n on repeat the last one, and are
// left out): each window's two overlapping loads (pixels 0 .. 15 and 9 .. 24) side by side in
// one register, the 16 registers turned over so that register i holds pixel i of every window
// beside its pixel 9 + i, and then everything of the 16 windows at once: grey range, threshold,
// darkness and the run ends 0 .. 14 (pixels 0 .. 15) and 15 .. 23 (pixels 15 .. 24), each once.
__attribute__((target("avx2"))) inline void unpackRoundWindows(const __m256i in[16], __m256i out[16])
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm256_unpacklo_epi8(in[i], in[i + 8]);
        out[2 * i + 1] = _mm256_unpackhi_epi8(in[i], in[i + 8]);
    }
}

// The 16 windows of 25 from v (those from n on repeat the last one) turned over into w: byte
// k of register i low half is pixel i of window k, of its high half pixel 9 + i.
__attribute__((target("avx2"))) inline void turnWindows(const unsigned char* v, int n, __m256i w[16])
{
    __m256i u[16];
#pragma GCC unroll 16
    for (int k = 0; k < kBatch; ++k) {
        const unsigned char* at = v + kWindow * std::min(k, n - 1);
        w[k] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kWindow - 16)), 1);
    }
    unpackRoundWindows(w, u);
    unpackRoundWindows(u, w);
    unpackRoundWindows(w, u);
    unpackRoundWindows(u, w);
}

// The largest of each of the 16 windows of 25 from v (those from n on repeat the last one).
__attribute__((target("avx2"))) inline __m128i windowMaxima(const unsigned char* v, int n)
{
    __m256i w[16];
    turnWindows(v, n, w);
    __m256i hi = w[0];
#pragma GCC unroll 16
    for (int i = 1; i < 16; ++i)
        hi = _mm256_max_epu8(hi, w[i]);
    return _mm_max_epu8(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
}

__attribute__((target("avx2"))) uint32_t windowBatchWide(const unsigned char* v, int n, int lineTop, int* thresholds,
                                                         unsigned char* thresholdBytes, uint32_t* masks)
{
    __m256i w[16];
    turnWindows(v, n, w);
    __m256i lo = w[0], hi = w[0];
#pragma GCC unroll 16
    for (int i = 1; i < 16; ++i) {
        lo = _mm256_min_epu8(lo, w[i]);
        hi = _mm256_max_epu8(hi, w[i]);
    }
    const __m128i lowest = _mm_min_epu8(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    const __m128i highest = _mm_max_epu8(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    // (l + h) / 2: (l + h + 1) / 2, less one when l + h is odd.
    const __m128i t = _mm_sub_epi8(_mm_avg_epu8(lowest, highest),
                                   _mm_and_si128(_mm_xor_si128(lowest, highest), _mm_set1_epi8(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(thresholdBytes), t);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(thresholds), _mm256_cvtepu8_epi32(t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(thresholds + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(t, 8)));
    if (lineTop <= 0)
        return 0;
    // Below the line's light top: min(t, top - 1) is t.
    const uint32_t below = uint32_t(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(char(lineTop - 1))), t)));
    const __m256i tt = _mm256_broadcastsi128_si256(t);
    // Run ends: subtracting the 0xFF of each end counts it.
    __m256i before = _mm256_cmpeq_epi8(_mm256_min_epu8(w[0], tt), w[0]);
    __m256i first = _mm256_setzero_si256(), rest = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int i = 1; i < 16; ++i) {
        const __m256i d = _mm256_cmpeq_epi8(_mm256_min_epu8(w[i], tt), w[i]);
        const __m256i end = _mm256_xor_si256(before, d);
        if (i <= 6)
            first = _mm256_sub_epi8(first, end);
        else
            rest = _mm256_sub_epi8(rest, end);
        before = d;
    }
    const __m128i ends = _mm_add_epi8(_mm_add_epi8(_mm256_castsi256_si128(first), _mm256_castsi256_si128(rest)),
                                      _mm256_extracti128_si256(rest, 1));
    const uint32_t four = uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(ends, _mm_set1_epi8(2))));
    uint32_t live = four & below & ((1u << n) - 1);
    for (uint32_t left = live; left; left &= left - 1) {
        const int k = __builtin_ctz(left);
        const unsigned char* at = v + kWindow * k;
        masks[k] = darkMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kWindow - 16)), thresholds[k]);
    }
    return live;
}
#endif

// Of the live windows of the batch from p, those with 10 pixels in a row above their threshold
// wholly before their end (what lightRunDown answers). `top` holds the largest window-of-10
// minimum of the first positions lo .. top.end - 1 and is taken on to the batch's last live
// window.
inline uint32_t lightBefore(const LineView& line, const unsigned char* minima, int p, uint32_t live, LightTop& top,
                            const int* thresholds)
{
    // The first positions of the windows of 10 up to the first window's reach, but the last 25.
    if (p - 34 >= top.end) {
        top.most = _mm_max_epu8(top.most, _mm_set1_epi8(char(largestOf(minima, top.end, p - 34))));
        top.end = p - 33;
    }
    const int n = 32 - __builtin_clz(live);
    uint32_t light = 0;
    for (int k = 0; k < n; ++k) {
        const int q = p + k * kWindow;
        // Windows of 10 wholly at positions up to q: first positions up to q - 9.
        if (q - 33 >= line.lo) {
            top.most = _mm_max_epu8(top.most,
                                    _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(minima + q - 33)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(minima + q - 24))));
        } else if (q - 9 >= line.lo) {
            top.most = _mm_max_epu8(top.most, _mm_set1_epi8(char(largestOf(minima, line.lo, q - 9))));
        }
        top.end = std::max(top.end, q - 8);
        // Some minimum above t: max(minimum, t) differs from t.
        const __m128i tv = _mm_set1_epi8(char(thresholds[k]));
        light |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(top.most, tv), tv)) != 0xFFFF) << k;
    }
    return live & light;
}
#endif

#if defined(LECTORIN_AVX2_ROAD)
// lightBefore with AVX2 where every window's windows of 10 lie in the line (p - 33 >= lo):
// the windows of 10 that window k adds, first positions q - 33 .. q - 9, are the 25 from
// p - 33 + 25 k, so their largest minima come as the windows' own grey levels do; then the
// largest up to each window in turn.
__attribute__((target("avx2"))) inline uint32_t lightBeforeWide(const unsigned char* minima, int p, uint32_t live,
                                                                LightTop& top, const unsigned char* thresholdBytes)
{
    if (p - 34 >= top.end) {
        top.most = _mm_max_epu8(top.most, _mm_set1_epi8(char(largestOf(minima, top.end, p - 34))));
        top.end = p - 33;
    }
    const int n = 32 - __builtin_clz(live);
    __m128i x = windowMaxima(minima + p - 33, n);
    x = _mm_max_epu8(x, _mm_slli_si128(x, 1));
    x = _mm_max_epu8(x, _mm_slli_si128(x, 2));
    x = _mm_max_epu8(x, _mm_slli_si128(x, 4));
    x = _mm_max_epu8(x, _mm_slli_si128(x, 8));
    __m128i before = top.most;
    before = _mm_max_epu8(before, _mm_srli_si128(before, 8));
    before = _mm_max_epu8(before, _mm_srli_si128(before, 4));
    before = _mm_max_epu8(before, _mm_srli_si128(before, 2));
    before = _mm_max_epu8(before, _mm_srli_si128(before, 1));
    x = _mm_max_epu8(x, _mm_broadcastb_epi8(before));
    // Above t: max(x, t) differs from t.
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholdBytes));
    const uint32_t light = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, t), t))) & 0xFFFFu;
    alignas(16) unsigned char upTo[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(upTo), x);
    top.most = _mm_set1_epi8(char(upTo[n - 1]));
    top.end = std::max(top.end, p + (n - 1) * kWindow - 8);
    return live & light;
}
#endif

// The windows of one line in scan order; `judge(p, window)` gets every window that passes the
// window test with 10 light pixels before its end, and answers the next p, or -1 to go on as
// after a failed window.
template <class Judge>
void scanLineWindows(const LineView& line, QuietZoneCache& zones, Judge&& judge)
{
    zones.startLine();
    int p = 0;
#if defined(__SSE2__)
    // Batches grow from 4 windows: a decoded stretch leaves the rest of a batch unused.
    int batch = 4;
    LightTop top;
    top.end = line.lo;
    const unsigned char* minima = nullptr;
#if defined(LECTORIN_AVX2_ROAD)
    const bool wide = wideVectors();
#endif
#endif
    while (p < line.count) {
        if (p + kWindow <= line.lo)
            p += ((line.lo - p) / kWindow) * kWindow;
        if (p >= line.hi)
            break;
        WindowTest window;
#if defined(__SSE2__)
        if (p >= line.lo && p + kWindow <= line.hi) {
            // The whole windows from p in batches; those that pass the first bounds go on one
            // by one, in order, as the plain loop takes them.
            int thresholds[kBatch];
            uint32_t masks[kBatch];
#if defined(LECTORIN_AVX2_ROAD)
            // The wide batch costs the same for any size up to 16.
            const int n = std::min(wide ? kBatch : batch, (line.hi - p) / kWindow);
            unsigned char thresholdBytes[kBatch];
            uint32_t live = wide ? windowBatchWide(line.values + p, n, top.line, thresholds, thresholdBytes, masks)
                                 : windowBatch(line.values + p, n, top, thresholds, masks);
#else
            const int n = std::min(batch, (line.hi - p) / kWindow);
            uint32_t live = windowBatch(line.values + p, n, top, thresholds, masks);
#endif
            if (live != 0) {
                // Lines of one grey level and the like never need the minima.
                if (!minima) {
                    minima = zones.lightMinima(line);
                    top.line = zones.lineLightTop(line);
                }
#if defined(LECTORIN_AVX2_ROAD)
                if (wide && p - 33 >= line.lo)
                    live = lightBeforeWide(minima, p, live, top, thresholdBytes);
                else
#endif
                    live = lightBefore(line, minima, p, live, top, thresholds);
            }
            int next = -1;
            while (live != 0 && next < 0) {
                const int k = __builtin_ctz(live);
                live &= live - 1;
                const int q = p + k * kWindow;
                int shortest = 0;
                if (!windowMaskPasses(masks[k], shortest))
                    continue;
                window.threshold = thresholds[k];
                window.shortestDark = shortest;
                next = judge(q, window);
            }
            if (next >= 0) {
                p = next;
                batch = 4;
                // Windows of the batch past the decoded one may have taken the largest minimum
                // beyond the next window's reach: take it again from the line's start.
                if (top.end > p - 8) {
                    top.most = _mm_setzero_si128();
                    top.end = line.lo;
                }
            } else {
                p += n * kWindow;
                batch = std::min(kBatch, 2 * batch);
            }
            continue;
        }
#endif
        const bool passed = testWindow(line, p, window) && zones.lightRunDown(line, p, window.threshold);
        const int next = passed ? judge(p, window) : -1;
        p = next >= 0 ? next : p + kWindow;
    }
}

// The scan of one line; `stretch(left, right)` gets every stretch between two quiet zones.
template <class Stretch>
void scanLine(const LineView& line, QuietZoneCache& zones, Stretch&& stretch)
{
    // After a window has passed: the next p when its stretch is decoded, -1 when the window
    // goes on as a failed one.
    auto stretchFrom = [&](int p, const WindowTest& window) {
        // A shortest dark run of 1 is the common case on text; its walks answer from the
        // window minima, so a stretch too short to decode is seen without them.
        if (window.shortestDark == 1 && zones.shortStretch(line, p, window.threshold))
            return -1;
        const int left = zones.find(line, -1, p, window.threshold, window.shortestDark);
        if (left == -1)
            return -1;
        const int right = zones.find(line, +1, p + kWindow, window.threshold, window.shortestDark);
        if (right == -1 || right - left <= 100)
            return -1;
        stretch(left, right);
        return right + 26;
    };
    scanLineWindows(line, zones, stretchFrom);
}

} // namespace

namespace {

// One pass with the caller's line block and quiet-zone notes: their buffers serve every pass
// of a picture (the notes are told apart by line, and every line of every pass is a new one).
void scanPassWith(int pass, std::vector<BarcodeCandidate>& list, const ImageView& image, int step, LineBlock& block,
                  QuietZoneCache& zones)
{
    if (step < 1)
        step = 1;
    const int64_t end = lineEnd(image, pass);
    int64_t f = firstLine(image, pass);
    // Columns and diagonals a step apart are gathered with the lines between them while a block
    // holds two wanted lines or more: copying neighbouring lines in squares costs less than
    // copying the wanted ones alone pixel by pixel. The block ends with the square of 16 lines
    // that holds its last wanted line.
    const bool neighbours = pass != 0 && step > 1 && step < LineBlock::kLines;
    const int64_t lastWanted = neighbours ? (LineBlock::kLines - 1) / step * step : 0;
    const int64_t reach = (lastWanted + 16) / 16 * 16;
    while (f < end) {
        const int lines = neighbours ? block.gather(image, pass, f, 1, std::min(end, f + reach))
                                     : block.gather(image, pass, f, step, end);
        if (lines == 0)
            break;
        // Line k of the block is line f + k (neighbours) or f + k * step.
        int64_t k = 0;
        for (; k < lines; k += neighbours ? step : 1) {
            if (block.geometry(int(k)).lo >= block.geometry(int(k)).hi)
                continue;
            const LineView line = block.line(int(k));
            const int lineNo = int(f + (neighbours ? k : k * step));
            scanLine(line, zones,
                     [&](int left, int right) { decodeEanStretch(list, line, left, right, lineNo, pass); });
        }
        f += neighbours ? k : k * step;
    }
}

} // namespace

std::vector<std::pair<int, WindowTest>> lineWindows(const LineView& line)
{
    std::vector<std::pair<int, WindowTest>> out;
    QuietZoneCache zones;
    scanLineWindows(line, zones, [&](int p, const WindowTest& window) {
        out.emplace_back(p, window);
        return -1;
    });
    return out;
}

std::vector<std::pair<int, int>> lineStretches(const LineView& line)
{
    std::vector<std::pair<int, int>> out;
    QuietZoneCache zones;
    scanLine(line, zones, [&](int left, int right) { out.emplace_back(left, right); });
    return out;
}

void scanPass(int pass, std::vector<BarcodeCandidate>& list, const ImageView& image, int step)
{
    LineBlock block;
    QuietZoneCache zones;
    scanPassWith(pass, list, image, step, block, zones);
}

std::vector<BarcodeCandidate> scanImage(const ImageView& image, int step)
{
    std::vector<BarcodeCandidate> list;
    LineBlock block;
    QuietZoneCache zones;
    for (int pass = 0; pass < 4; ++pass)
        scanPassWith(pass, list, image, step, block, zones);
    return list;
}

vornstring acceptedCodes(const std::vector<BarcodeCandidate>& list)
{
    vornstring result;
    for (const BarcodeCandidate& c : list) {
        if (c.score <= 6.0f && (c.score <= 3.0f || c.count >= 2)) {
            if (!result.empty())
                result.push_back(' ');
            result += c.text;
        }
    }
    return result;
}

vornstring recognizeImage(GreyImage& image, int step, vornstring& error)
{
    if (!imageSizeAcceptable(image.width, image.height)
        || image.pixels.size() != size_t(image.width) * size_t(image.height)) {
        error = fromAscii(kNoImageText);
        return vornstring();
    }
    enhanceImage(image.pixels.data(), int(image.width), int(image.height));
    ImageView view;
    view.width = int(image.width);
    view.height = int(image.height);
    view.pixels = image.pixels.data();
    return acceptedCodes(scanImage(view, step));
}

void recognizeFile(const vornstring& path, int step, vornstring& result, vornstring& error)
{
    GreyImage image = loadGreyImage(path);
    if (!image.error.empty()) {
        error = image.error;
        return;
    }
    result = recognizeImage(image, step, error);
}

} // namespace lectorin
