#include "EmptySheet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lectorin {

const char* const kTooNarrowText = "Image too narrow for the empty-sheet test";

namespace {

// Pixels of 0 among n thresholded ones (0 or 255): n less the sum over 255.
int darkCount(const unsigned char* p, int n)
{
    int i = 0;
    uint64_t light = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                _mm_setzero_si128()));
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    light = halves[0] + halves[1];
#endif
    for (; i < n; ++i)
        light += p[i];
    return n - int(light / 255);
}

} // namespace

SheetGrid sheetGrid(int64_t width)
{
    const float s = ((float(width) / 72.0f) * 25.4f) / 200.0f;
    SheetGrid grid;
    grid.cell = int(std::trunc(s * 10.0f));
    grid.darkLimit = int(std::trunc((s * 20.0f) * s + 0.499999f));
    return grid;
}

bool isEmptySheetImage(GreyImage& image, vornstring& error)
{
    if (!imageSizeAcceptable(image.width, image.height)
        || image.pixels.size() != size_t(image.width) * size_t(image.height)) {
        error = fromAscii(kNoImageText);
        return false;
    }
    const int w = int(image.width);
    const int h = int(image.height);
    const SheetGrid grid = sheetGrid(w);
    // A cell side of 0 has no grid, a limit of 0 marks every sheet as printed.
    if (grid.cell < 1 || grid.darkLimit < 1) {
        error = fromAscii(kTooNarrowText);
        return false;
    }

    unsigned char* px = image.pixels.data();
    const size_t count = image.pixels.size();
    size_t i = 0;
#if defined(__SSE2__)
    // 128 and above are the bytes below 0 when read signed.
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(px + i);
        _mm_storeu_si128(at, _mm_cmplt_epi8(_mm_loadu_si128(at), _mm_setzero_si128()));
    }
#endif
    for (; i < count; ++i)
        px[i] = px[i] >= 128 ? 255 : 0;

    std::vector<int> first(size_t(h), -1);
    std::vector<int> last(size_t(h), -1);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = px + size_t(y) * size_t(w);
        int x = 0;
        while (x < w && row[x] == 0)
            ++x;
        if (x == w)
            continue;
        first[size_t(y)] = x;
        x = w - 1;
        while (row[x] == 0)
            --x;
        last[size_t(y)] = x;
    }

    // The cells are counted a row of cells at a time, reading the page in memory order: the
    // answer is the one of the walk cell column by cell column, false once any cell reaches the
    // limit, and a printed sheet is mostly decided within its first rows of cells.
    const int c = grid.cell;
    const int nx = w / c + 1;
    const int ny = h / c + 1;
    std::vector<int> dark(size_t(nx), 0);
    for (int cy = 0; cy < ny; ++cy) {
        const int y0 = std::max(cy * c, 2);
        const int y1 = int(std::min<int64_t>(int64_t(cy + 1) * c, int64_t(h) - 2));
        if (y0 >= y1)
            continue;
        std::fill(dark.begin(), dark.end(), 0);
        for (int y = y0; y < y1; ++y) {
            if (first[size_t(y)] < 0)
                continue;
            // Cell columns cover x = cx c .. (cx + 1) c - 1, within 2 .. w - 3 and the row's extent.
            const int a = std::max(2, first[size_t(y)]);
            const int b = std::min(w - 2, last[size_t(y)] + 1);
            const unsigned char* row = px + size_t(y) * size_t(w);
            for (int x = a, cx = a / c; x < b; ++cx) {
                const int end = int(std::min<int64_t>(int64_t(cx + 1) * c, b));
                dark[size_t(cx)] += darkCount(row + x, end - x);
                x = end;
            }
        }
        for (int count : dark)
            if (count >= grid.darkLimit)
                return false;
    }
    return true;
}

bool isEmptySheetFile(const vornstring& path, vornstring& error)
{
    GreyImage image = loadGreyImage(path);
    if (!image.error.empty()) {
        error = image.error;
        return false;
    }
    return isEmptySheetImage(image, error);
}

} // namespace lectorin
