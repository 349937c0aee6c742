// Bitmaps from GDI bitmaps, the encoder list and saving, for the clipboard picture.
#include "gdiplus.h"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <lodepng.h>

#include "bitmap_private.h"

namespace Gdiplus {

namespace {

// Our own identifiers of the PNG encoder and of its format.
const CLSID kPngEncoder = {0x3a1f7c52, 0x94d0, 0x4b6e, {0x8f, 0x21, 0x6c, 0x0d, 0x5e, 0x77, 0x19, 0xa4}};
const GUID kPngFormat = {0x3a1f7c53, 0x94d0, 0x4b6e, {0x8f, 0x21, 0x6c, 0x0d, 0x5e, 0x77, 0x19, 0xa4}};

const WCHAR* const kTexts[] = {u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"};

size_t textBytes()
{
    size_t n = 0;
    for (const WCHAR* t : kTexts)
        n += (std::char_traits<WCHAR>::length(t) + 1) * sizeof(WCHAR);
    return n;
}

} // namespace

Status GetImageEncodersSize(UINT* count, UINT* size)
{
    if (!count || !size)
        return InvalidParameter;
    *count = 1;
    *size = static_cast<UINT>(sizeof(ImageCodecInfo) + textBytes());
    return Ok;
}

Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders)
{
    if (!encoders || count != 1 || size < sizeof(ImageCodecInfo) + textBytes())
        return InvalidParameter;
    // The texts live in the caller's block after the records, as the system lays them out.
    WCHAR* text = reinterpret_cast<WCHAR*>(encoders + 1);
    const WCHAR* copies[4];
    for (int i = 0; i < 4; ++i) {
        const size_t n = std::char_traits<WCHAR>::length(kTexts[i]) + 1;
        std::memcpy(text, kTexts[i], n * sizeof(WCHAR));
        copies[i] = text;
        text += n;
    }
    ImageCodecInfo& png = encoders[0];
    std::memset(&png, 0, sizeof png);
    png.Clsid = kPngEncoder;
    png.FormatID = kPngFormat;
    png.CodecName = copies[0];
    png.FormatDescription = copies[1];
    png.FilenameExtension = copies[2];
    png.MimeType = copies[3];
    png.Version = 1;
    return Ok;
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP handle, HPALETTE)
{
    Bitmap* bitmap = new (std::nothrow) Bitmap;
    if (!bitmap)
        return nullptr;
    BITMAP info{};
    if (GetObjectW(handle, sizeof info, &info) != sizeof info || info.bmBitsPixel != 32 || info.bmWidth <= 0 ||
        info.bmHeight <= 0) {
        bitmap->d->status = InvalidParameter;
        return bitmap;
    }
    const size_t w = static_cast<size_t>(info.bmWidth), h = static_cast<size_t>(info.bmHeight);
    std::vector<unsigned char> bits(w * h * 4);
    if (GetBitmapBits(handle, static_cast<LONG>(bits.size()), bits.data()) != static_cast<LONG>(bits.size())) {
        bitmap->d->status = InvalidParameter;
        return bitmap;
    }
    BitmapPage page;
    page.width = static_cast<UINT>(w);
    page.height = static_cast<UINT>(h);
    const size_t stride = (w * 3 + 3) & ~size_t(3);
    page.bgr.assign(stride * h, 0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::memcpy(&page.bgr[y * stride + 3 * x], &bits[(y * w + x) * 4], 3);
    bitmap->d->pages.push_back(std::move(page));
    bitmap->d->status = Ok;
    return bitmap;
}

Status Bitmap::Save(const WCHAR* path, const CLSID* encoder, const EncoderParameters*)
{
    if (!path || !encoder || *encoder != kPngEncoder)
        return InvalidParameter;
    if (d->status != Ok)
        return d->status;
    const BitmapPage& page = d->pages[d->active];
    const size_t stride = (size_t(page.width) * 3 + 3) & ~size_t(3);
    std::vector<unsigned char> rgb(size_t(page.width) * page.height * 3);
    for (size_t y = 0; y < page.height; ++y)
        for (size_t x = 0; x < page.width; ++x) {
            const unsigned char* p = &page.bgr[y * stride + 3 * x];
            unsigned char* q = &rgb[(y * page.width + x) * 3];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
    std::vector<unsigned char> png;
    if (lodepng::encode(png, rgb, page.width, page.height, LCT_RGB, 8) != 0)
        return GenericError;
    std::string narrow;
    for (const WCHAR* c = path; *c; ++c) {
        uint32_t u = *c;
        if (u >= 0xD800 && u <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (c[1] - 0xDC00);
            ++c;
        }
        winstandin::com::appendUtf8(narrow, u);
    }
    const int fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Win32Error;
    size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n <= 0) {
            ::close(fd);
            return Win32Error;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? Ok : Win32Error;
}

} // namespace Gdiplus
