#pragma once
// Image files to grey images: GDI+ in the Windows build; in the Linux build libtiff or
// stb_image, picked by the file name's extension.
#include <cstdint>
#include <vector>

#include "LectorinText.h"

namespace lectorin {

// Loader error texts, as the host sees them.
extern const char* const kNoImageText;        // "No image file or bad format"
extern const char* const kAllocationText;     // "Memory allocation failed"
extern const char* const kReadFailedText;     // "Failed to read image"

struct GreyImage {
    int64_t width = 0;
    int64_t height = 0;
    vornstring error;                   // empty when the image was read
    std::vector<unsigned char> pixels;  // width * height, row after row, 0 black .. 255 white
};

// Largest pixel count a loader hands on: the engine indexes pixels with 32-bit integers.
constexpr int64_t kMaxImagePixels = 2147483647;
// Largest side, so that the diagonal line numbers (up to width + height) fit 32 bits too.
constexpr int64_t kMaxImageSide = (int64_t(1) << 30) - 1;

// True when both sides are positive and at most kMaxImageSide and width x height does not
// exceed kMaxImagePixels (checked without overflow).
bool imageSizeAcceptable(int64_t width, int64_t height);

// False for a PNG file whose chunk headers declare more bytes than the file holds; true for
// any other file, readable or not.
bool pngChunksFitFile(const std::string& path);

class ImageLoader {
public:
    virtual ~ImageLoader() = default;
    virtual GreyImage load(const vornstring& path) = 0;
};

#ifdef TESSARY_WINDOWS_LAYER
// GDI+ reads every format; rows come out top row first.
class GDILoader : public ImageLoader {
public:
    GreyImage load(const vornstring& path) override;
};

// Always a GDILoader.
ImageLoader* createImageLoader(const vornstring& path);
#else
class TiffLoader : public ImageLoader {
public:
    GreyImage load(const vornstring& path) override;
};

class StbiLoader : public ImageLoader {
public:
    GreyImage load(const vornstring& path) override;
};

// "tif" after the last '.' (exactly, same case) gives a TiffLoader, anything else a StbiLoader.
ImageLoader* createImageLoader(const vornstring& path);
#endif

// Loads through the loader of the path's extension.
GreyImage loadGreyImage(const vornstring& path);

} // namespace lectorin
