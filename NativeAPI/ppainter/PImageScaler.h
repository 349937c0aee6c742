#ifndef PIMAGESCALER_H
#define PIMAGESCALER_H

#include "PByteArray.h"

// Resamples 8-bit RGBA pixels (rows back to back, 4 bytes a pixel).
class PImageScaler {
public:
    // The width x height pixels resized to newWidth x newHeight; empty when a size is 0,
    // the input is shorter than width * height * 4 bytes or the resampler fails.
    static PByteArray resizeRgba(const PByteArray& pixels, unsigned int width, unsigned int height,
                                 unsigned int newWidth, unsigned int newHeight);
};

#endif
