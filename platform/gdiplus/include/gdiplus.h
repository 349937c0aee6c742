#ifndef GDIPLUS_STANDIN_H
#define GDIPLUS_STANDIN_H

// The GDI+ bitmap calls of the suite, on POSIX: TIFF pages through libtiff, other pictures
// through stb_image. Pixels are kept as 24-bit rows, blue, green, red, each row padded to
// 4 bytes, the first row at the top (PixelFormat24bppRGB's memory order); a 32-bit lock
// hands out blue, green, red and an unused byte per pixel (PixelFormat32bppRGB).

#include <cstdint>
#include <memory>
#include <vector>

#include <ole2.h>
#include <winclipboard.h>

namespace Gdiplus {

typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t PixelFormat;

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, Win32Error = 7, WrongState = 8, FileNotFound = 10,
              UnknownImageFormat = 13, NotImplemented = 6, GdiplusNotInitialized = 18 };

const PixelFormat PixelFormat24bppRGB = 0x00021808;
const PixelFormat PixelFormat32bppRGB = 0x00022009;
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2 };

extern const GUID FrameDimensionPage;

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

struct BitmapData {
    UINT Width = 0;
    UINT Height = 0;
    INT Stride = 0;
    PixelFormat PixelFormat_ = 0;
    void* Scan0 = nullptr;
    uintptr_t Reserved = 0;
};

Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(uintptr_t token);

typedef struct HPALETTE__* HPALETTE;
struct EncoderParameters;

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    uint32_t Flags;
    uint32_t Version;
    uint32_t SigCount;
    uint32_t SigSize;
    const uint8_t* SigPattern;
    const uint8_t* SigMask;
};

// The encoders: "image/png" on LodePNG. The size is of the records and the texts they point to.
Status GetImageEncodersSize(UINT* count, UINT* size);
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

struct BitmapPrivate;

class Bitmap {
public:
    // A file that cannot be read gives a bitmap whose status is not Ok and whose sides are 0.
    explicit Bitmap(const WCHAR* path);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    Status GetLastStatus() const;
    UINT GetFrameCount(const GUID* dimension) const;
    Status SelectActiveFrame(const GUID* dimension, UINT index);
    UINT GetWidth() const;
    UINT GetHeight() const;
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);

    // Loading from bytes in memory, for the fuzz target: TIFF when the bytes say so.
    static std::unique_ptr<Bitmap> fromBytes(const std::vector<unsigned char>& bytes);

    // A copy of a device-dependent bitmap; the palette is not looked at. Null only when
    // memory runs out; a bitmap that cannot be read has a status that is not Ok.
    static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette);
    // The active page through an encoder of GetImageEncoders; the file is replaced.
    Status Save(const WCHAR* path, const CLSID* encoder, const EncoderParameters* parameters);

private:
    Bitmap();
    std::unique_ptr<BitmapPrivate> d;
};

// Largest page the stand-in decodes, in pixels.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 28;

// The flat interface under the classes. A file bitmap is a GpBitmap; every GpBitmap is a
// GpImage, as the flat calls take it.
typedef Status GpStatus;
struct GpImage {
    virtual ~GpImage() = default;

protected:
    GpImage() = default;
};
struct GpBitmap : GpImage {};

namespace DllExports {

// A file GDI+ cannot read answers its status and no bitmap. Needs a started GDI+.
GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
GpStatus GdipDisposeImage(GpImage* image);

} // namespace DllExports

} // namespace Gdiplus

#endif
