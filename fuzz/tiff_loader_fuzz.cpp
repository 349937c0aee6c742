// TIFF bytes through the libtiff loader (from a file, as the loader reads paths).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <tiffio.h>

#include "ImageLoader.h"

namespace {

int quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Declared sizes above this are left out: the loader would ask for width x height x 4 bytes,
// which a real host may have but the fuzzer's memory limit has not.
constexpr uint64_t kFuzzPixels = uint64_t(1) << 22;

// The file opened without messages, with its declared width and height.
TIFF* openQuietly(const std::string& path, uint32_t& w, uint32_t& h)
{
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, quiet, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", o);
    TIFFOpenOptionsFree(o);
    w = h = 0;
    if (tif) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    }
    return tif;
}

bool declaredSizeFits(const std::string& path)
{
    uint32_t w, h;
    TIFF* tif = openQuietly(path, w, h);
    if (!tif)
        return true;
    TIFFClose(tif);
    return uint64_t(w) * uint64_t(h) <= kFuzzPixels;
}

// Whether the grey image is what the RGBA reader makes of the file: (R + G + B) / 3, bottom row
// first. Grey pages in strips are read without it, and must come out the same.
bool sameAsRgbaReader(const std::string& path, const std::vector<unsigned char>& grey)
{
    uint32_t w, h;
    TIFF* tif = openQuietly(path, w, h);
    if (!tif)
        return false;
    std::vector<uint32_t> raster(size_t(w) * h);
    bool same = TIFFReadRGBAImage(tif, w, h, raster.data(), 0) != 0 && raster.size() == grey.size();
    for (size_t i = 0; same && i < raster.size(); ++i)
        same = grey[i] == (TIFFGetR(raster[i]) + TIFFGetG(raster[i]) + TIFFGetB(raster[i])) / 3;
    TIFFClose(tif);
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/tiff_loader_fuzz_" + std::to_string(getpid()) + ".tif";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (declaredSizeFits(path)) {
        const lectorin::GreyImage im = lectorin::loadGreyImage(lectorin::fromUtf8(path));
        if (im.error.empty()
            && (im.pixels.size() != size_t(im.width * im.height) || !sameAsRgbaReader(path, im.pixels)))
            __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
