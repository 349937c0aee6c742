/*
 * Checks the sizes and the buffer length, then has stb resample tightly packed four-channel pixels
 * into a new array; a refused input or a failed resize gives an empty one.
 */
#include "PImageScaler.h"

#include <climits>

#include <stb/stb_image_resize.h>

PByteArray PImageScaler::resizeRgba(const PByteArray& pixels, unsigned int width, unsigned int height,
                                    unsigned int newWidth, unsigned int newHeight)
{
    if (width == 0 || height == 0 || newWidth == 0 || newHeight == 0)
        return PByteArray();
    // stb takes int sizes and strides.
    const unsigned long long limit = INT_MAX;
    // The 4ull factor makes these products 64-bit: a width of 1073741824 gives 4294967296 and is
    // refused, where 32-bit arithmetic would wrap to 0.
    if (4ull * width > limit || 4ull * newWidth > limit || height > limit || newHeight > limit)
        return PByteArray();
    if (pixels.size() < 4ull * width * height || !pixels.constData())
        return PByteArray();
    const unsigned long long outSize = 4ull * newWidth * newHeight;
    if (outSize > limit)
        return PByteArray();

    PByteArray out(static_cast<unsigned long>(outSize));
    const int ok = stbir_resize_uint8(pixels.constData(), static_cast<int>(width), static_cast<int>(height), 0,
                                      out.data(), static_cast<int>(newWidth), static_cast<int>(newHeight), 0, 4);
    return ok ? out : PByteArray();
}
