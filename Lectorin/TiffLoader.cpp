#include "ImageLoader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

#include <tiffio.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lectorin {

namespace {

// libtiff's default handlers print to standard error, which belongs to the host.
int quietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct RasterFree {
    void operator()(uint32_t* raster) const { _TIFFfree(raster); }
};

TIFF* openQuietly(const std::string& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// Room for a tile larger than a small picture: tiles are at least 16 x 16, often 512 x 512, and
// may reach far past the page (4096 x 4096 of 16-bit RGBA is 128 MiB), which libtiff reads.
constexpr uint64_t kBlockSlackBytes = uint64_t(256) << 20;

// A page's raster is tens of megabytes that a fresh mapping hands out 4 KB at a time; in
// 2 MB pages it costs a few faults instead of thousands.
void adviseLargePages(void* data, size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A one-channel page of 1, 2, 4 or 8 bits in strips, top row first: the RGBA reader gives each
// pixel R = G = B = its value v scaled to 0 .. 255 as v * 255 / (2^bits - 1) (from the other end
// when white is 0), so its grey is that, bottom row first. Such a page is read strip by strip,
// without the raster. Anything else, and any strip that does not decode cleanly, is left to the
// RGBA reader.
bool readGreyStrips(TIFF* tif, uint32_t width, uint32_t height, std::vector<unsigned char>& pixels, bool& readAny)
{
    readAny = false;
    uint16_t bits = 0, samples = 0, format = 0, orientation = 0, compression = 0, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    const uint64_t rowBytes = (uint64_t(width) * bits + 7) / 8;
    if (TIFFIsTiled(tif) || (bits != 1 && bits != 2 && bits != 4 && bits != 8) || samples != 1
        || format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT || compression == COMPRESSION_OJPEG
        || (photometric != PHOTOMETRIC_MINISBLACK && !whiteIsZero) || uint64_t(TIFFScanlineSize64(tif)) != rowBytes)
        return false;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    if (rowsPerStrip == 0 || TIFFNumberOfStrips(tif) < (uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip)
        return false;
    // Below 8 bits each byte holds 8 / bits pixels, the first in its top bits.
    const int range = (1 << bits) - 1;
    const uint32_t perByte = 8u / bits;
    unsigned char spread[256][8];
    if (bits < 8)
        for (int b = 0; b < 256; ++b)
            for (uint32_t k = 0; k < perByte; ++k) {
                const int v = (b >> (8 - bits * (k + 1))) & range;
                spread[b][k] = static_cast<unsigned char>((whiteIsZero ? range - v : v) * 255 / range);
            }
    std::vector<unsigned char> strip;
    try {
        strip.resize(size_t(rowsPerStrip) * size_t(rowBytes));
        pixels.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t top = 0, s = 0; top < height; top += rowsPerStrip, ++s) {
        const uint32_t rows = std::min(rowsPerStrip, height - top);
        const tmsize_t bytes = tmsize_t(rows) * tmsize_t(rowBytes);
        readAny = true;
        if (TIFFReadEncodedStrip(tif, s, strip.data(), bytes) != bytes)
            return false;
        for (uint32_t r = 0; r < rows; ++r) {
            const unsigned char* from = strip.data() + size_t(r) * size_t(rowBytes);
            unsigned char* to = pixels.data() + size_t(height - 1 - (top + r)) * width;
            if (bits < 8) {
                uint32_t x = 0;
                for (; x + perByte <= width; x += perByte)
                    std::memcpy(to + x, spread[*from++], perByte);
                if (x < width)
                    std::memcpy(to + x, spread[*from], width - x);
            } else if (whiteIsZero) {
                for (uint32_t x = 0; x < width; ++x)
                    to[x] = static_cast<unsigned char>(255 - from[x]);
            } else {
                std::memcpy(to, from, width);
            }
        }
    }
    return true;
}

} // namespace

GreyImage TiffLoader::load(const vornstring& path)
{
    GreyImage image;
    std::unique_ptr<TIFF, TiffCloser> tif(openQuietly(toUtf8(path)));
    if (!tif) {
        image.error = fromAscii(kNoImageText);
        return image;
    }

    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) {
        image.error = fromAscii(kNoImageText);
        return image;
    }
    // The raster is width * height * 4 bytes; refuse what the engine cannot index before
    // asking for it.
    if (!imageSizeAcceptable(width, height)) {
        image.error = fromAscii(kAllocationText);
        return image;
    }
    const int64_t count = int64_t(width) * int64_t(height);
    // On i386 libtiff's sizes are 32-bit: a raster past 2^31 - 1 bytes cannot even be asked for.
    if (count > int64_t(std::numeric_limits<tmsize_t>::max() / tmsize_t(sizeof(uint32_t)))
        || uint64_t(count) > uint64_t(std::numeric_limits<size_t>::max() / sizeof(uint32_t))) {
        image.error = fromAscii(kAllocationText);
        return image;
    }
    // libtiff reads a whole strip or tile at a time into a buffer of its own, sized from the
    // declared samples per pixel and rows per strip. Sixteen-bit CMYK with alpha holds 10 bytes a
    // pixel; anything far past that for this size of picture is a file that would have libtiff
    // ask for gigabytes to fill a small raster.
    const uint64_t blockBytes = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
    if (blockBytes > uint64_t(count) * 16 + kBlockSlackBytes) {
        image.error = fromAscii(kAllocationText);
        return image;
    }
    std::unique_ptr<uint32_t, RasterFree> raster(
        static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(count) * tmsize_t(sizeof(uint32_t)))));
    if (!raster) {
        image.error = fromAscii(kAllocationText);
        return image;
    }
    // A page that needs no raster leaves it untouched: it was asked for only so that a page too
    // large for it is refused the same way.
    bool readAny = false;
    if (readGreyStrips(tif.get(), width, height, image.pixels, readAny)) {
        image.width = width;
        image.height = height;
        return image;
    }
    image.pixels.clear();
    // A strip that failed half way leaves libtiff's buffers as it decoded them, and a damaged
    // fax strip leaves lines unwritten in them: the RGBA reader starts from a fresh handle, as
    // it would without the strip road.
    if (readAny) {
        tif.reset(openQuietly(toUtf8(path)));
        if (!tif) {
            image.error = fromAscii(kReadFailedText);
            return image;
        }
    }
    adviseLargePages(raster.get(), size_t(count) * sizeof(uint32_t));
    if (TIFFReadRGBAImage(tif.get(), width, height, raster.get(), 0) == 0) {
        image.error = fromAscii(kReadFailedText);
        return image;
    }

    try {
        image.pixels.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        image.error = fromAscii(kAllocationText);
        return image;
    }
    // Rows stay in the raster's order: bottom row first.
    const uint32_t* src = raster.get();
    unsigned char* dst = image.pixels.data();
    int64_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time; (x * 21846) >> 16 is x / 3 for every sum up to 765.
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i third = _mm_set1_epi16(21846);
    auto sums = [low](__m128i px) {
        return _mm_add_epi32(_mm_add_epi32(_mm_and_si128(px, low), _mm_and_si128(_mm_srli_epi32(px, 8), low)),
                             _mm_and_si128(_mm_srli_epi32(px, 16), low));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + i);
        const __m128i lo = _mm_mulhi_epu16(
            _mm_packs_epi32(sums(_mm_loadu_si128(in)), sums(_mm_loadu_si128(in + 1))), third);
        const __m128i hi = _mm_mulhi_epu16(
            _mm_packs_epi32(sums(_mm_loadu_si128(in + 2)), sums(_mm_loadu_si128(in + 3))), third);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t px = src[i];
        dst[i] = static_cast<unsigned char>((TIFFGetR(px) + TIFFGetG(px) + TIFFGetB(px)) / 3);
    }
    image.width = width;
    image.height = height;
    return image;
}

} // namespace lectorin
