#pragma once
// Scan lines of the four passes over a grey image: rows, columns, diagonals, anti-diagonals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// AVX2 code beside the SSE2 code, taken when the processor has it.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LECTORIN_AVX2_ROAD 1
#endif

namespace lectorin {

// Whether the scan takes its AVX2 roads: true where the processor has AVX2, unless turned
// off (the tests compare the roads). The SSE2 and plain roads give the same values.
bool wideVectors();
void useWideVectors(bool on);

struct ImageView {
    int width = 0;
    int height = 0;
    const unsigned char* pixels = nullptr;  // width * height, row after row
};

// First line number and end (exclusive) of each pass; the diagonals leave out the 100
// shortest lines at each corner.
inline int firstLine(const ImageView& im, int pass)
{
    switch (pass) {
    case 2: return 100 - im.width;
    case 3: return 100;
    default: return 0;
    }
}

inline int lineEnd(const ImageView& im, int pass)
{
    switch (pass) {
    case 0: return im.height;
    case 1: return im.width;
    case 2: return im.height - 100;
    default: return im.width + im.height - 100;
    }
}

// Position count of a pass: the upper bound of p.
inline int positionCount(const ImageView& im, int pass)
{
    return pass == 1 ? im.height : im.width;
}

// One line f of a pass. Position p is the pixel base + p * stride, for lo <= p < hi; the
// in-image positions of every line are one unbroken stretch, so the others are simply left out.
struct LineGeometry {
    int count = 0;
    int lo = 0;
    int hi = 0;
    std::ptrdiff_t base = 0;
    std::ptrdiff_t stride = 0;
};

inline LineGeometry lineGeometry(const ImageView& im, int pass, int f)
{
    const std::ptrdiff_t w = im.width;
    const int h = im.height;
    LineGeometry g;
    g.count = positionCount(im, pass);
    switch (pass) {
    case 0:  // x = p, y = f
        g.base = f * w;
        g.stride = 1;
        if (f >= 0 && f < h) {
            g.lo = 0;
            g.hi = im.width;
        }
        break;
    case 1:  // x = f, y = p
        g.base = f;
        g.stride = w;
        if (f >= 0 && f < im.width) {
            g.lo = 0;
            g.hi = h;
        }
        break;
    case 2:  // x = p, y = p + f
        g.base = f * w;
        g.stride = w + 1;
        g.lo = std::max(0, -f);
        g.hi = std::min(im.width, h - f);
        break;
    default:  // x = p, y = f - p
        g.base = f * w;
        g.stride = 1 - w;
        g.lo = std::max(0, f - h + 1);
        g.hi = std::min(im.width, f + 1);
        break;
    }
    if (g.hi < g.lo)
        g.hi = g.lo;
    return g;
}

// The grey values of one line by position: values[p] holds the pixel of position p for
// lo <= p < hi, nothing else is to be read.
struct LineView {
    const unsigned char* values = nullptr;
    int count = 0;
    int lo = 0;
    int hi = 0;
};

// Copies the line's pixels into `buffer` (rows are used in place).
inline LineView gatherLine(const ImageView& im, const LineGeometry& g, std::vector<unsigned char>& buffer)
{
    LineView v;
    v.count = g.count;
    v.lo = g.lo;
    v.hi = g.hi;
    if (g.stride == 1 && g.lo < g.hi && g.base >= 0) {
        v.values = im.pixels + g.base;
        return v;
    }
    if (buffer.size() < size_t(g.count))
        buffer.resize(size_t(g.count));
    std::ptrdiff_t at = g.base + g.lo * g.stride;
    for (int p = g.lo; p < g.hi; ++p, at += g.stride)
        buffer[size_t(p)] = im.pixels[at];
    v.values = buffer.data();
    return v;
}

// Up to kLines lines f0, f0 + step, ... of one pass at once, each as gatherLine gives it.
// Columns and diagonals are copied in bands of rows, so that the lines of a block share the
// cache lines and pages they read instead of each walking the whole image on its own.
class LineBlock {
public:
    static constexpr int kLines = 64;

    // Gathers the lines from f0 below `end`; answers how many (0 when f0 is not below end).
    int gather(const ImageView& im, int pass, int64_t f0, int step, int64_t end);

    const LineGeometry& geometry(int k) const { return geometries[k]; }

    LineView line(int k) const
    {
        const LineGeometry& g = geometries[k];
        LineView v;
        v.count = g.count;
        v.lo = g.lo;
        v.hi = g.hi;
        if (rowsInPlace)
            v.values = g.lo < g.hi && g.base >= 0 ? pixels + g.base : nullptr;
        else
            v.values = buffer.data() + width * size_t(k);
        return v;
    }

private:
    static constexpr int kBand = 32;
    // Rows of group g (lines 16 g .. 16 g + 15) already copied 16 x 16 at a time.
    int fastFrom[kLines / 16] = {};
    int fastTo[kLines / 16] = {};
    void gatherSquares(const ImageView& im, int pass, int64_t f0);
    LineGeometry geometries[kLines];
    int lines = 0;
    bool rowsInPlace = false;
    const unsigned char* pixels = nullptr;
    size_t width = 0;
    std::vector<unsigned char> buffer;
};

} // namespace lectorin
