// Image files as the OCR wrapper's bitmaps read them: every page, locked as 24-bit rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gdiplus.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<Gdiplus::Bitmap> bitmap = Gdiplus::Bitmap::fromBytes(std::vector<unsigned char>(data, data + size));
    const Gdiplus::UINT pages = bitmap->GetFrameCount(&Gdiplus::FrameDimensionPage);
    for (Gdiplus::UINT i = 0; i < pages && i < 8; ++i) {
        bitmap->SelectActiveFrame(&Gdiplus::FrameDimensionPage, i);
        Gdiplus::Rect rect(0, 0, static_cast<Gdiplus::INT>(bitmap->GetWidth()), static_cast<Gdiplus::INT>(bitmap->GetHeight()));
        Gdiplus::BitmapData locked;
        if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &locked) == Gdiplus::Ok) {
            const auto* rows = static_cast<const volatile unsigned char*>(locked.Scan0);
            (void)rows[static_cast<size_t>(locked.Stride) * locked.Height - 1];
            bitmap->UnlockBits(&locked);
        }
    }
    return 0;
}
