#include "ScanLine.h"

#include <atomic>

#if defined(LECTORIN_AVX2_ROAD)
#include <immintrin.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lectorin {

namespace {

std::atomic<bool> wideTurnedOff{false};

bool processorHasAvx2()
{
#if defined(LECTORIN_AVX2_ROAD)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

bool wideVectors()
{
    static const bool have = processorHasAvx2();
    return have && !wideTurnedOff.load(std::memory_order_relaxed);
}

void useWideVectors(bool on)
{
    wideTurnedOff.store(!on, std::memory_order_relaxed);
}

namespace {

#if defined(__SSE2__)
// 16 x 16 bytes turned over: out[j] byte i = in[i] byte j. Each round of unpacking moves the
// top bit of the row number to the bottom of the column number; four rounds swap the two.
// One round, written out so that the rounds pass their values without copies.
inline void unpackRound(const __m128i in[16], __m128i out[16])
{
    out[0] = _mm_unpacklo_epi8(in[0], in[8]);
    out[1] = _mm_unpackhi_epi8(in[0], in[8]);
    out[2] = _mm_unpacklo_epi8(in[1], in[9]);
    out[3] = _mm_unpackhi_epi8(in[1], in[9]);
    out[4] = _mm_unpacklo_epi8(in[2], in[10]);
    out[5] = _mm_unpackhi_epi8(in[2], in[10]);
    out[6] = _mm_unpacklo_epi8(in[3], in[11]);
    out[7] = _mm_unpackhi_epi8(in[3], in[11]);
    out[8] = _mm_unpacklo_epi8(in[4], in[12]);
    out[9] = _mm_unpackhi_epi8(in[4], in[12]);
    out[10] = _mm_unpacklo_epi8(in[5], in[13]);
    out[11] = _mm_unpackhi_epi8(in[5], in[13]);
    out[12] = _mm_unpacklo_epi8(in[6], in[14]);
    out[13] = _mm_unpackhi_epi8(in[6], in[14]);
    out[14] = _mm_unpacklo_epi8(in[7], in[15]);
    out[15] = _mm_unpackhi_epi8(in[7], in[15]);
}

inline void transpose16(__m128i v[16])
{
    __m128i t[16];
    unpackRound(v, t);
    unpackRound(t, v);
    unpackRound(v, t);
    unpackRound(t, v);
}
#endif

#if defined(LECTORIN_AVX2_ROAD)
// unpackRound on two squares at once, one in each 128-bit lane.
__attribute__((target("avx2"))) inline void unpackRoundWide(const __m256i in[16], __m256i out[16])
{
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm256_unpacklo_epi8(in[i], in[i + 8]);
        out[2 * i + 1] = _mm256_unpackhi_epi8(in[i], in[i + 8]);
    }
}

// Two neighbouring 16 x 16 squares turned over: rows i of both are the 32 bytes from
// src + i * rowStep; row j of the first (lower addresses) goes to toLow + j * stepLow, of the
// second to toHigh + j * stepHigh.
__attribute__((target("avx2"))) void transposePairWide(const unsigned char* src, std::ptrdiff_t rowStep,
                                                       std::ptrdiff_t ahead, bool prefetch, unsigned char* toLow,
                                                       std::ptrdiff_t stepLow, unsigned char* toHigh,
                                                       std::ptrdiff_t stepHigh)
{
    __m256i v[16], t[16];
    for (int i = 0; i < 16; ++i) {
        if (prefetch) {
            _mm_prefetch(reinterpret_cast<const char*>(src + ahead + i * rowStep), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(src + ahead + i * rowStep + 31), _MM_HINT_T0);
        }
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * rowStep));
    }
    unpackRoundWide(v, t);
    unpackRoundWide(t, v);
    unpackRoundWide(v, t);
    unpackRoundWide(t, v);
    for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(toLow + j * stepLow), _mm256_castsi256_si128(v[j]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(toHigh + j * stepHigh), _mm256_extracti128_si256(v[j], 1));
    }
}
#endif

int ceilDiv16(int a)
{
    return a >= 0 ? (a + 15) / 16 : -((-a) / 16);
}

int floorDiv16(int a)
{
    return a >= 0 ? a / 16 : -((-a + 15) / 16);
}

} // namespace

void LineBlock::gatherSquares(const ImageView& im, int pass, int64_t f0)
{
    const int groups = lines / 16;
    for (int g = 0; g < kLines / 16; ++g)
        fastFrom[g] = fastTo[g] = 0;
#if defined(__SSE2__)
    const int w = im.width, h = im.height;
    // Per group the rows y = 16 n whose 16 x 16 squares lie wholly inside the picture.
    int firstSquare[kLines / 16], endSquare[kLines / 16];
    int allFirst = 0, allEnd = 0;
    for (int g = 0; g < groups; ++g) {
        const int f = int(f0) + 16 * g;
        int low = 0, high = h - 16;
        if (pass == 2) {
            low = std::max(low, f + 15);
            high = std::min(high, w + f - 16);
        } else if (pass == 3) {
            low = std::max(low, f + 16 - w);
            high = std::min(high, f - 15);
        }
        firstSquare[g] = ceilDiv16(low);
        endSquare[g] = std::max(firstSquare[g], floorDiv16(high) + 1);
        if (endSquare[g] > firstSquare[g]) {
            fastFrom[g] = 16 * firstSquare[g];
            fastTo[g] = 16 * endSquare[g];
            if (allEnd == allFirst) {
                allFirst = firstSquare[g];
                allEnd = endSquare[g];
            } else {
                allFirst = std::min(allFirst, firstSquare[g]);
                allEnd = std::max(allEnd, endSquare[g]);
            }
        }
    }
    const std::ptrdiff_t stride = w;
    // Where square n of group g is read (its row i at src + i * rowStep; the same two squares
    // further down at + ahead) and where its row j goes (to + j * toStep).
    struct Square {
        const unsigned char* src;
        std::ptrdiff_t rowStep, ahead;
        unsigned char* to;
        std::ptrdiff_t toStep;
    };
    auto square = [&](int g, int n) {
        const int y = 16 * n;
        const int f = int(f0) + 16 * g;
        unsigned char* out = buffer.data() + width * size_t(16 * g);
        const std::ptrdiff_t lineStep = std::ptrdiff_t(width);
        Square q;
        if (pass == 1) {
            // Row y + i, columns f .. f + 15: line j at position y + i.
            q.src = im.pixels + std::ptrdiff_t(y) * stride + f;
            q.rowStep = stride;
            q.ahead = 32 * stride;
        } else if (pass == 2) {
            // Row y + i holds line j's pixel at x = y + i - f - j: byte 15 - j from x = y + i - f - 15.
            q.src = im.pixels + std::ptrdiff_t(y) * stride + (y - f - 15);
            q.rowStep = stride + 1;
            q.ahead = 32 * (stride + 1);
        } else {
            // Row y + 15 - i holds line j's pixel at x = f + j - y - 15 + i, its position.
            q.src = im.pixels + std::ptrdiff_t(y + 15) * stride + (f - y - 15);
            q.rowStep = 1 - stride;
            q.ahead = 32 * (stride - 1);
        }
        // Row j of the square goes to line `line` from position `at`: pass 1 line j at y,
        // pass 2 line 15 - j at y - f - 15 + j, pass 3 line j at f + j - y - 15; that is a
        // first place and a step.
        if (pass == 1) {
            q.to = out + y;
            q.toStep = lineStep;
        } else if (pass == 2) {
            q.to = out + 15 * lineStep + (y - f - 15);
            q.toStep = 1 - lineStep;
        } else {
            q.to = out + (f - y - 15);
            q.toStep = lineStep + 1;
        }
        return q;
    };
#if defined(LECTORIN_AVX2_ROAD)
    const bool wide = wideVectors();
#endif
    for (int n = allFirst; n < allEnd; ++n) {
        for (int g = 0; g < groups; ++g) {
            if (n < firstSquare[g] || n >= endSquare[g])
                continue;
            const Square q = square(g, n);
            const bool prefetch = n + 2 < endSquare[g];
#if defined(LECTORIN_AVX2_ROAD)
            // The next group's square lies 16 bytes beside this one in every row: after it
            // for columns and anti-diagonals, before it for diagonals.
            if (wide && g + 1 < groups && n >= firstSquare[g + 1] && n < endSquare[g + 1]) {
                const Square next = square(g + 1, n);
                if (pass == 2)
                    transposePairWide(next.src, q.rowStep, q.ahead, prefetch, next.to, next.toStep, q.to, q.toStep);
                else
                    transposePairWide(q.src, q.rowStep, q.ahead, prefetch, q.to, q.toStep, next.to, next.toStep);
                ++g;
                continue;
            }
#endif
            __m128i v[16];
            for (int i = 0; i < 16; ++i) {
                if (prefetch)
                    _mm_prefetch(reinterpret_cast<const char*>(q.src + q.ahead + i * q.rowStep), _MM_HINT_T0);
                v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.src + i * q.rowStep));
            }
            transpose16(v);
            for (int j = 0; j < 16; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(q.to + j * q.toStep), v[j]);
        }
    }
#else
    (void)im;
    (void)pass;
    (void)f0;
    (void)groups;
#endif
}

int LineBlock::gather(const ImageView& im, int pass, int64_t f0, int step, int64_t end)
{
    lines = 0;
    for (int64_t f = f0; f < end && lines < kLines; f += step)
        geometries[lines++] = lineGeometry(im, pass, int(f));
    if (lines == 0)
        return 0;
    rowsInPlace = pass == 0;
    if (rowsInPlace) {
        pixels = im.pixels;
        return lines;
    }
    const int count = positionCount(im, pass);
    width = size_t(std::max(count, 0));
    if (buffer.size() < width * size_t(lines))
        buffer.resize(width * size_t(lines));
    // Neighbouring lines of step 1 are copied in squares; the rest pixel by pixel.
    if (step == 1)
        gatherSquares(im, pass, f0);
    else
        for (int g = 0; g < kLines / 16; ++g)
            fastFrom[g] = fastTo[g] = 0;
    auto copyRows = [&](int k, int rowFrom, int rowTo) {
        const LineGeometry& g = geometries[k];
        const int f = int(f0 + int64_t(k) * step);
        // Positions of line k whose pixels lie in rows rowFrom .. rowTo - 1.
        int from, to;
        switch (pass) {
        case 1: from = rowFrom; to = rowTo; break;
        case 2: from = rowFrom - f; to = rowTo - f; break;
        default: from = f - rowTo + 1; to = f - rowFrom + 1; break;
        }
        from = std::max(from, g.lo);
        to = std::min(to, g.hi);
        unsigned char* out = buffer.data() + width * size_t(k);
        std::ptrdiff_t at = g.base + std::ptrdiff_t(from) * g.stride;
        for (int p = from; p < to; ++p, at += g.stride)
            out[p] = im.pixels[at];
    };
    // Lines of whole groups: only the few rows at the ends that the squares did not cover.
    const int squaredLines = step == 1 ? 16 * (lines / 16) : 0;
    for (int k = 0; k < squaredLines; ++k) {
        const int skipFrom = fastFrom[k / 16], skipTo = fastTo[k / 16];
        if (skipTo > skipFrom) {
            copyRows(k, 0, skipFrom);
            copyRows(k, skipTo, im.height);
        } else {
            copyRows(k, 0, im.height);
        }
    }
    // The bands run over the rows the other lines reach, not the whole height: a diagonal of a
    // tall, narrow picture touches a handful of its rows.
    int rowFrom = im.height, rowTo = 0;
    for (int k = squaredLines; k < lines; ++k) {
        const LineGeometry& g = geometries[k];
        if (g.lo >= g.hi)
            continue;
        const int f = int(f0 + int64_t(k) * step);
        int first, last; // rows of positions lo and hi - 1
        switch (pass) {
        case 1: first = g.lo; last = g.hi - 1; break;
        case 2: first = g.lo + f; last = g.hi - 1 + f; break;
        default: first = f - (g.hi - 1); last = f - g.lo; break;
        }
        rowFrom = std::min(rowFrom, std::max(first, 0));
        rowTo = std::max(rowTo, std::min(last + 1, im.height));
    }
    for (int y0 = rowFrom / kBand * kBand; y0 < rowTo; y0 += kBand) {
        const int y1 = std::min(im.height, y0 + kBand);
        for (int k = squaredLines; k < lines; ++k)
            copyRows(k, y0, y1);
    }
    return lines;
}

} // namespace lectorin
