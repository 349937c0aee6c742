// Bitmaps of the OCR wrapper: the same libraries as the recognition product's loaders.
#include "gdiplus.h"
#include "bitmap_private.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <tiffio.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace Gdiplus {

const GUID FrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};

namespace {

using Page = BitmapPage;

UINT strideOf(UINT width) { return (width * 3 + 3) & ~3u; }

bool sizeAcceptable(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= 0xFFFFFF && height <= 0xFFFFFF && width * height <= kMaxPagePixels;
}

std::string utf8Path(const WCHAR* path)
{
    std::string out;
    for (; path && *path; ++path) {
        uint32_t c = *path;
        if (c >= 0xD800 && c <= 0xDBFF && path[1] >= 0xDC00 && path[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[1] - 0xDC00);
            ++path;
        }
        winstandin::com::appendUtf8(out, c);
    }
    return out;
}

// libtiff over a byte buffer.
struct MemoryFile {
    const std::vector<unsigned char>* bytes;
    toff_t at = 0;
};
tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t size = f->bytes->size();
    if (f->at >= size || n <= 0)
        return 0;
    tsize_t k = static_cast<tsize_t>(std::min<toff_t>(static_cast<toff_t>(n), size - f->at));
    std::memcpy(buf, f->bytes->data() + f->at, static_cast<size_t>(k));
    f->at += static_cast<toff_t>(k);
    return k;
}
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes->size() : 0;
    f->at = base + off;
    return f->at;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes->size(); }
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

void quietTiff(const char*, const char*, va_list) {}

bool isTiff(const std::vector<unsigned char>& b)
{
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

bool readTiffPage(TIFF* tiff, Page& page)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) || !sizeAcceptable(w, h))
        return false;
    // libtiff reads a whole strip or tile into a buffer of its own, sized from the declared
    // samples and rows per strip: far past 16 bytes a pixel (plus room for a tile larger than a
    // small page) is a file that would have it ask for gigabytes to fill a small page.
    const uint64_t block = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    if (block > uint64_t(w) * h * 16 + (uint64_t(16) << 20))
        return false;
    std::vector<uint32_t> rgba;
    try {
        rgba.resize(size_t(w) * h);
        page.bgr.assign(size_t(strideOf(w)) * h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        return false;
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char* row = page.bgr.data() + size_t(y) * strideOf(w);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = rgba[size_t(y) * w + x];
            row[3 * x] = static_cast<unsigned char>(TIFFGetB(p));
            row[3 * x + 1] = static_cast<unsigned char>(TIFFGetG(p));
            row[3 * x + 2] = static_cast<unsigned char>(TIFFGetR(p));
        }
    }
    page.width = w;
    page.height = h;
    return true;
}

// stb_image grows its buffer to each IDAT chunk's declared length before reading the data:
// a PNG whose chunks claim more bytes than it holds would have it ask for gigabytes.
bool pngChunksFit(const std::vector<unsigned char>& b)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0)
        return true;
    size_t at = 8;
    while (b.size() - at >= 8) {
        const unsigned char* p = b.data() + at;
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
        if (length > b.size() - at - 8)
            return false;
        if (std::memcmp(p + 4, "IEND", 4) == 0)
            break;
        at += 8 + length + 4;
        if (at > b.size())
            break;
    }
    return true;
}

} // namespace

namespace {
std::atomic<int>& started()
{
    static std::atomic<int> count{0};
    return count;
}

void decode(const std::vector<unsigned char>& bytes, BitmapPrivate& d)
{
    d.pages.clear();
    if (isTiff(bytes)) {
        TIFFSetErrorHandler(quietTiff);
        TIFFSetWarningHandler(quietTiff);
        MemoryFile file{&bytes};
        TIFF* tiff = TIFFClientOpen("memory", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
        if (!tiff) {
            d.status = UnknownImageFormat;
            return;
        }
        // A page that does not decode stays in the count with sides 0, as a broken frame would.
        int guard = 0;
        do {
            Page page;
            if (!readTiffPage(tiff, page))
                page = Page();
            d.pages.push_back(std::move(page));
        } while (++guard < 10000 && TIFFReadDirectory(tiff));
        TIFFClose(tiff);
        d.status = d.pages.empty() || d.pages[0].width == 0 ? UnknownImageFormat : Ok;
        return;
    }
    if (bytes.size() > 0x7FFFFFFF) {
        d.status = OutOfMemory;
        return;
    }
    int w = 0, h = 0, n = 0;
    if (!pngChunksFit(bytes) ||
        !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n) || !sizeAcceptable(w, h)) {
        d.status = UnknownImageFormat;
        return;
    }
    unsigned char* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
    if (!rgb) {
        d.status = UnknownImageFormat;
        return;
    }
    Page page;
    page.width = static_cast<UINT>(w);
    page.height = static_cast<UINT>(h);
    page.bgr.assign(size_t(strideOf(page.width)) * page.height, 0);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = page.bgr.data() + size_t(y) * strideOf(page.width);
        const unsigned char* src = rgb + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
    }
    stbi_image_free(rgb);
    d.pages.push_back(std::move(page));
    d.status = Ok;
}
} // namespace

Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void*)
{
    if (!token || !input)
        return InvalidParameter;
    *token = static_cast<uintptr_t>(++started());
    return Ok;
}

void GdiplusShutdown(uintptr_t token)
{
    if (token && started() > 0)
        --started();
}

Bitmap::Bitmap() : d(new BitmapPrivate) {}

Bitmap::Bitmap(const WCHAR* path) : d(new BitmapPrivate)
{
    if (started() == 0) {
        d->status = GdiplusNotInitialized;
        return;
    }
    std::vector<unsigned char> bytes;
    try {
        // A folder opens as a stream and fails only on the first read, with an exception.
        std::ifstream in(utf8Path(path), std::ios::binary);
        if (!in) {
            d->status = FileNotFound;
            return;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        d->status = Win32Error;
        return;
    }
    decode(bytes, *d);
}

Bitmap::~Bitmap() = default;

std::unique_ptr<Bitmap> Bitmap::fromBytes(const std::vector<unsigned char>& bytes)
{
    std::unique_ptr<Bitmap> bitmap(new Bitmap);
    decode(bytes, *bitmap->d);
    return bitmap;
}

Status Bitmap::GetLastStatus() const { return d->status; }

UINT Bitmap::GetFrameCount(const GUID* dimension) const
{
    if (!dimension || *dimension != FrameDimensionPage || d->status != Ok)
        return 0;
    return static_cast<UINT>(d->pages.size());
}

Status Bitmap::SelectActiveFrame(const GUID* dimension, UINT index)
{
    if (!dimension || *dimension != FrameDimensionPage || index >= d->pages.size())
        return InvalidParameter;
    if (d->locked)
        return WrongState;
    d->active = index;
    return Ok;
}

UINT Bitmap::GetWidth() const { return d->status == Ok ? d->pages[d->active].width : 0; }
UINT Bitmap::GetHeight() const { return d->status == Ok ? d->pages[d->active].height : 0; }

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    if (d->status != Ok)
        return d->status;
    Page& page = d->pages[d->active];
    if (!rect || !data || (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB) ||
        !(flags & ImageLockModeRead) || rect->X != 0 || rect->Y != 0 || rect->Width != static_cast<INT>(page.width) ||
        rect->Height != static_cast<INT>(page.height) || page.width == 0)
        return InvalidParameter; // only the whole page is served
    if (d->locked)
        return WrongState;
    if (format == PixelFormat32bppRGB) {
        try {
            d->converted.assign(size_t(page.width) * 4 * page.height, 0xFF);
        } catch (const std::bad_alloc&) {
            return OutOfMemory;
        }
        for (UINT y = 0; y < page.height; ++y) {
            const unsigned char* from = page.bgr.data() + size_t(y) * strideOf(page.width);
            unsigned char* to = d->converted.data() + size_t(y) * page.width * 4;
            for (UINT x = 0; x < page.width; ++x)
                std::memcpy(to + 4 * x, from + 3 * x, 3);
        }
        data->Stride = static_cast<INT>(page.width * 4);
        data->Scan0 = d->converted.data();
    } else {
        data->Stride = static_cast<INT>(strideOf(page.width));
        data->Scan0 = page.bgr.data();
    }
    d->locked = true;
    data->Width = page.width;
    data->Height = page.height;
    data->PixelFormat_ = format;
    return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data)
{
    if (!d->locked || !data)
        return WrongState;
    d->locked = false;
    std::vector<unsigned char>().swap(d->converted);
    return Ok;
}

namespace {
struct FileBitmap : GpBitmap {
    explicit FileBitmap(const WCHAR* path) : bitmap(path) {}
    Bitmap bitmap;
};

Bitmap* bitmapOf(GpImage* image)
{
    FileBitmap* file = dynamic_cast<FileBitmap*>(image);
    return file ? &file->bitmap : nullptr;
}
} // namespace

namespace DllExports {

GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap)
{
    if (!path || !bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    std::unique_ptr<FileBitmap> made;
    try {
        made.reset(new FileBitmap(path));
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const Status status = made->bitmap.GetLastStatus();
    if (status != Ok)
        return status;
    *bitmap = made.release();
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width)
{
    Bitmap* b = bitmapOf(image);
    if (!b || !width)
        return InvalidParameter;
    *width = b->GetWidth();
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height)
{
    Bitmap* b = bitmapOf(image);
    if (!b || !height)
        return InvalidParameter;
    *height = b->GetHeight();
    return Ok;
}

GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    Bitmap* b = bitmapOf(bitmap);
    return b ? b->LockBits(rect, flags, format, data) : InvalidParameter;
}

GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data)
{
    Bitmap* b = bitmapOf(bitmap);
    return b ? b->UnlockBits(data) : InvalidParameter;
}

GpStatus GdipDisposeImage(GpImage* image)
{
    if (!image)
        return InvalidParameter;
    delete image;
    return Ok;
}

} // namespace DllExports

} // namespace Gdiplus
