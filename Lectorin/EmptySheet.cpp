#include "EmptySheet.h"

#include <algorithm>
#include <cmath>

namespace lectorin {

const char* const kTooNarrowText = "Image too narrow for the empty-sheet test";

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
    for (size_t i = 0; i < count; ++i)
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

    const int c = grid.cell;
    const int nx = w / c + 1;
    const int ny = h / c + 1;
    for (int cx = 0; cx < nx; ++cx) {
        const int x0 = std::max(cx * c, 2);
        const int x1 = int(std::min<int64_t>(int64_t(cx + 1) * c, int64_t(w) - 2));
        for (int cy = 0; cy < ny; ++cy) {
            const int y0 = std::max(cy * c, 2);
            const int y1 = int(std::min<int64_t>(int64_t(cy + 1) * c, int64_t(h) - 2));
            int dark = 0;
            for (int y = y0; y < y1; ++y) {
                if (first[size_t(y)] < 0)
                    continue;
                const int a = std::max(x0, first[size_t(y)]);
                const int b = std::min(x1, last[size_t(y)] + 1);
                const unsigned char* row = px + size_t(y) * size_t(w);
                for (int x = a; x < b; ++x)
                    dark += row[x] == 0;
            }
            if (dark >= grid.darkLimit)
                return false;
        }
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
