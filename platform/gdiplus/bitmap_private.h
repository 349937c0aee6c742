// The pages behind a GDI+ bitmap, shared by the loaders and the encoders.
#pragma once

#include <vector>

#include "gdiplus.h"

namespace Gdiplus {

struct BitmapPage {
    UINT width = 0, height = 0;
    std::vector<unsigned char> bgr; // stride * height
};

struct BitmapPrivate {
    Status status = GenericError;
    std::vector<BitmapPage> pages; // TIFF: every page; others: one
    UINT active = 0;
    bool locked = false;
    std::vector<unsigned char> converted; // a 32-bit lock's pixels
};

} // namespace Gdiplus
