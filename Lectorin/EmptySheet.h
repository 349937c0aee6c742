#pragma once
// Blank-page test: is there any cell of the page area with enough dark pixels to count as ink?
#include "ImageLoader.h"

namespace lectorin {

// Error text for a picture too narrow for the cell grid (below 90 pixels the cell side or the
// dark limit comes out as 0).
extern const char* const kTooNarrowText;  // "Image too narrow for the empty-sheet test"

struct SheetGrid {
    int cell = 0;       // cell side in pixels
    int darkLimit = 0;  // dark pixels that make a cell count as ink
};

// Cell side trunc(10 s) and dark limit trunc(20 s^2 + 0.5), s = w / 72 * 25.4 / 200 (single precision).
SheetGrid sheetGrid(int64_t width);

// True when the file's sheet is empty; false with the loader's text in `error` when the file
// cannot be read, and false with kTooNarrowText for a picture too narrow for the grid.
bool isEmptySheetFile(const vornstring& path, vornstring& error);

// The same on a loaded image (thresholded in place).
bool isEmptySheetImage(GreyImage& image, vornstring& error);

} // namespace lectorin
