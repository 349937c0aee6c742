// The Windows build's one loader: GDI+, started and shut down around each load.
#include "ImageLoader.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <gdiplus.h>

namespace lectorin {

namespace {

// The token between start-up and shut-down of one load; loads must not overlap.
uintptr_t gGdiplusToken = 0;

} // namespace

// Errors are carried in the returned image's error text, and each failure branch falls through to
// the same clean-up at the end, so bitmap, GDI+ session and buffer are released in one place.
GreyImage GDILoader::load(const vornstring& path)
{
    GreyImage image;
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    Gdiplus::GdiplusStartup(&gGdiplusToken, &input, nullptr);

    const std::u16string widePath(path.begin(), path.end());
    Gdiplus::GpBitmap* bitmap = nullptr;
    Gdiplus::DllExports::GdipCreateBitmapFromFile(widePath.c_str(), &bitmap);
    // Starting from 0 means that a size the calls below do not fill in ends as kNoImageText.
    Gdiplus::UINT width = 0, height = 0;
    Gdiplus::DllExports::GdipGetImageWidth(bitmap, &width);
    Gdiplus::DllExports::GdipGetImageHeight(bitmap, &height);

    unsigned char* buffer = nullptr;
    if (width == 0 || height == 0 || !imageSizeAcceptable(width, height)) {
        image.error = fromAscii(kNoImageText);
    } else {
        const Gdiplus::Rect rect(0, 0, static_cast<Gdiplus::INT>(width), static_cast<Gdiplus::INT>(height));
        Gdiplus::BitmapData data;
        // The size check has passed, so both sides fit INT and the product is at most
        // kMaxImagePixels.
        const size_t count = size_t(width) * height;
        buffer = new (std::nothrow) unsigned char[count];
        if (!buffer) {
            image.error = fromAscii(kAllocationText);
        } else if (Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead,
                                                           Gdiplus::PixelFormat32bppRGB, &data) != Gdiplus::Ok) {
            image.error = fromAscii(kNoImageText);
        } else {
            for (Gdiplus::UINT y = 0; y < height; ++y) {
                // Stride is signed and negative for bottom-up bitmaps; widening y to intptr_t
                // keeps the product signed, where UINT arithmetic would wrap.
                const unsigned char* row = static_cast<const unsigned char*>(data.Scan0) + intptr_t(y) * data.Stride;
                for (Gdiplus::UINT x = 0; x < width; ++x) {
                    uint32_t pixel;
                    std::memcpy(&pixel, row + 4 * size_t(x), sizeof pixel);
                    const unsigned blue = pixel & 0xFF, green = (pixel >> 8) & 0xFF, red = (pixel >> 16) & 0xFF;
                    // The plain mean drops the remainder: red 200, green 100, blue 52 sum to 352
                    // and give 117. The top byte of the pixel is ignored.
                    buffer[size_t(y) * width + x] = static_cast<unsigned char>((red + green + blue) / 3);
                }
            }
            Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data);
            try {
                image.pixels.assign(buffer, buffer + count);
                // Set only after assign has succeeded, so a failed copy leaves both sides at 0.
                image.width = width;
                image.height = height;
            } catch (const std::bad_alloc&) {
                image.error = fromAscii(kAllocationText);
            }
        }
    }

    // The bitmap has to go before GdiplusShutdown, as GDI+ objects must not outlive their session.
    if (bitmap)
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    Gdiplus::GdiplusShutdown(gGdiplusToken);
    gGdiplusToken = 0;
    delete[] buffer;
    return image;
}

} // namespace lectorin
