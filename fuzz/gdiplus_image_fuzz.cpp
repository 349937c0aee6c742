// Image files as the OCR wrapper's bitmaps read them: every page, locked as 24-bit rows.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <stb/stb_image.h>
#include <tiffio.h>

#include <gdiplus.h>

namespace {

// Every page is decoded at once and kept, at 7 bytes a pixel: declared sizes above this in
// all make a real host's memory, not the fuzzer's limit, the question.
constexpr uint64_t kFuzzPixels = uint64_t(1) << 22;

void quiet(const char*, const char*, va_list) {}

uint64_t declaredTiffPixels(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/gdiplus_image_fuzz_" + std::to_string(getpid()) + ".tif";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    uint64_t pixels = 0;
    if (TIFF* tif = TIFFOpen(path.c_str(), "rm")) {
        int pages = 0;
        do {
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            pixels += uint64_t(w) * h;
        } while (++pages < 10000 && pixels <= kFuzzPixels && TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    std::remove(path.c_str());
    return pixels;
}

bool declaredSizeFits(const uint8_t* data, size_t size)
{
    if (size >= 4 && (data[0] == 'I' || data[0] == 'M'))
        return declaredTiffPixels(data, size) <= kFuzzPixels;
    int w = 0, h = 0, n = 0;
    return !(size > 0 && size <= 0x7FFFFFFF && stbi_info_from_memory(data, int(size), &w, &h, &n) &&
             uint64_t(w) * uint64_t(h) > kFuzzPixels);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!declaredSizeFits(data, size))
        return 0;
    std::unique_ptr<Gdiplus::Bitmap> bitmap = Gdiplus::Bitmap::fromBytes(std::vector<unsigned char>(data, data + size));
    const Gdiplus::UINT pages = bitmap->GetFrameCount(&Gdiplus::FrameDimensionPage);
    for (Gdiplus::UINT i = 0; i < pages && i < 8; ++i) {
        bitmap->SelectActiveFrame(&Gdiplus::FrameDimensionPage, i);
        Gdiplus::Rect rect(0, 0, static_cast<Gdiplus::INT>(bitmap->GetWidth()), static_cast<Gdiplus::INT>(bitmap->GetHeight()));
        // The OCR wrapper's 24-bit lock and the recognition loader's 32-bit one.
        for (Gdiplus::PixelFormat format : {Gdiplus::PixelFormat24bppRGB, Gdiplus::PixelFormat32bppRGB}) {
            Gdiplus::BitmapData locked;
            if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, format, &locked) == Gdiplus::Ok) {
                const auto* rows = static_cast<const volatile unsigned char*>(locked.Scan0);
                (void)rows[static_cast<size_t>(locked.Stride) * locked.Height - 1];
                bitmap->UnlockBits(&locked);
            }
        }
    }
    return 0;
}
