#include "PImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <lodepng.h>

namespace {

unsigned int depthOf(unsigned int format)
{
    if (format & PImage::Depth32)
        return 32;
    if (format & PImage::Depth24)
        return 24;
    if (format & PImage::Depth16)
        return 16;
    if (format & PImage::Depth8)
        return 8;
    if (format & PImage::Depth1)
        return 1;
    return 0;
}

// width × height × bits <= 8 × bytes, computed without overflow.
bool fits(uint64_t width, uint64_t height, uint64_t bits, uint64_t bytes)
{
    if (width == 0 || height == 0 || bits == 0)
        return true;
    const uint64_t limit = bytes > UINT64_MAX / 8 ? UINT64_MAX : bytes * 8;
    if (width > limit / height)
        return false;
    return width * height <= limit / bits;
}

bool isWhite(unsigned int color)
{
    return color >= 0x01000000u && (color & 0x00FFFFFFu) != 0;
}

void putLittleEndian(unsigned char* p, unsigned int color, unsigned int count)
{
    for (unsigned int k = 0; k < count; ++k)
        p[k] = static_cast<unsigned char>(color >> (8 * k));
}

unsigned int getLittleEndian(const unsigned char* p, unsigned int count)
{
    unsigned int v = 0;
    for (unsigned int k = 0; k < count; ++k)
        v |= unsigned(p[k]) << (8 * k);
    return v;
}

// count units of `unit` bytes, each the low bytes of value: one unit written, then the
// filled part copied onto the rest, doubling each time.
void fillUnits(unsigned char* b, unsigned int value, unsigned int unit, uint64_t count)
{
    if (count == 0)
        return;
    putLittleEndian(b, value, unit);
    const uint64_t total = count * unit;
    uint64_t done = unit;
    while (done < total) {
        const uint64_t step = std::min(done, total - done);
        std::memcpy(b + done, b, static_cast<size_t>(step));
        done += step;
    }
}

template <bool White>
inline void applyMask(unsigned char& byte, unsigned char mask)
{
    byte = static_cast<unsigned char>(White ? (byte | mask) : (byte & ~mask));
}

// Bits [first, last) of a most-significant-bit-first string: whole bytes at once, the
// partial bytes at either end masked. The caller passes first < last.
template <bool White>
inline void setBitSpan(unsigned char* b, uint64_t first, uint64_t last)
{
    const uint64_t head = first >> 3;
    const uint64_t tail = (last - 1) >> 3;
    const unsigned char headMask = static_cast<unsigned char>(0xFFu >> (first & 7));
    const unsigned char tailMask = static_cast<unsigned char>(0xFFu << (7 - ((last - 1) & 7)));
    if (head == tail) {
        applyMask<White>(b[head], static_cast<unsigned char>(headMask & tailMask));
        return;
    }
    applyMask<White>(b[head], headMask);
    if (tail > head + 1)
        std::memset(b + head + 1, White ? 0xFF : 0x00, static_cast<size_t>(tail - head - 1));
    applyMask<White>(b[tail], tailMask);
}

// Columns [x0, x1) of rows [y0, y1) of a 1-bit image w pixels wide. Rows follow each other
// without padding, so only a width of whole bytes keeps the same byte columns in every row.
template <bool White>
void fillMonoRect(unsigned char* b, uint64_t w, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1)
{
    if (x0 == 0 && x1 == w) {
        setBitSpan<White>(b, y0 * w, y1 * w);
        return;
    }
    if (w % 8 == 0) {
        const uint64_t stride = w / 8;
        const uint64_t head = x0 >> 3;
        const uint64_t tail = (x1 - 1) >> 3;
        const unsigned char headMask = static_cast<unsigned char>(0xFFu >> (x0 & 7));
        const unsigned char tailMask = static_cast<unsigned char>(0xFFu << (7 - ((x1 - 1) & 7)));
        unsigned char* row = b + y0 * stride;
        if (head == tail) {
            const unsigned char mask = static_cast<unsigned char>(headMask & tailMask);
            for (uint64_t y = y0; y < y1; ++y, row += stride)
                applyMask<White>(row[head], mask);
            return;
        }
        for (uint64_t y = y0; y < y1; ++y, row += stride) {
            applyMask<White>(row[head], headMask);
            if (tail > head + 1)
                std::memset(row + head + 1, White ? 0xFF : 0x00, static_cast<size_t>(tail - head - 1));
            applyMask<White>(row[tail], tailMask);
        }
        return;
    }
    // Row y + 8 starts 8 × w bits, that is w bytes, after row y with the same bit phase: the
    // masks of eight rows serve all others.
    const uint64_t span = x1 - x0;
    for (uint64_t k = 0; k < 8 && y0 + k < y1; ++k) {
        const uint64_t first = (y0 + k) * w + x0;
        const uint64_t head = first >> 3;
        const uint64_t tail = (first + span - 1) >> 3;
        const unsigned char headMask = static_cast<unsigned char>(0xFFu >> (first & 7));
        const unsigned char tailMask = static_cast<unsigned char>(0xFFu << (7 - ((first + span - 1) & 7)));
        unsigned char* row = b + head;
        const uint64_t last = tail - head;
        if (last == 0) {
            // Narrow bars mostly stay inside one byte.
            const unsigned char mask = static_cast<unsigned char>(headMask & tailMask);
            for (uint64_t y = y0 + k; y < y1; y += 8, row += w)
                applyMask<White>(row[0], mask);
        } else if (last == 1) {
            for (uint64_t y = y0 + k; y < y1; y += 8, row += w) {
                applyMask<White>(row[0], headMask);
                applyMask<White>(row[1], tailMask);
            }
        } else {
            for (uint64_t y = y0 + k; y < y1; y += 8, row += w) {
                applyMask<White>(row[0], headMask);
                std::memset(row + 1, White ? 0xFF : 0x00, static_cast<size_t>(last - 1));
                applyMask<White>(row[last], tailMask);
            }
        }
    }
}

// Size, format and row pitch; the pixel bytes are the caller's business.
void setGeometry(PImagePrivate& p, unsigned int width, unsigned int height, unsigned int format,
                 unsigned int depth)
{
    p.width = width;
    p.height = height;
    p.format = format;
    p.bitsPerPixel = depth;
    p.bytesPerPixel = depth / 8;
    p.pitch = static_cast<uint32_t>((uint64_t(width) * depth + 7) / 8);
}

// Levels of libdeflate for the PNG data. Level 7 is about three times as fast as LodePNG's own
// deflate and close to its output on barcode pictures (tools/deflate-levels measures both: a
// few bytes larger on about a third of them, no faster level does as well); on large matrix
// pictures it falls further behind, which level 8 does not. A grid of whole-byte modules eight
// rows high (a matrix symbol at 8 pixels a module on a byte boundary) comes out smaller than
// LodePNG's at level 4, in well under half the time: level 7 walks long hash chains of equal
// 0x00 and 0xFF bytes there. Stacked bars on the same grid (DataBar at 8 pixels) do not: level 4
// makes them up to several times larger, so the grid must look like a matrix symbol.
const int kDeflateLevel = 7;
const int kLargeDeflateLevel = 8;
const int kByteGridDeflateLevel = 4;
// Other grids of square modules (matrix symbols at other sizes and offsets): level 6 keeps their
// size within about a tenth of a percent of level 7's in about three quarters of its time; level
// 7 walks their equal rows much deeper.
const int kModuleGridDeflateLevel = 6;
const size_t kLargeDeflateInput = 128 * 1024;

struct CompressorRelease {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor costs more to make than a small picture costs to compress: each thread keeps
// one per level.
libdeflate_compressor* compressorAt(int level)
{
    thread_local std::unique_ptr<libdeflate_compressor, CompressorRelease> compressors[13];
    std::unique_ptr<libdeflate_compressor, CompressorRelease>& slot = compressors[level];
    if (!slot)
        slot.reset(libdeflate_alloc_compressor(level));
    return slot.get();
}

libdeflate_compressor* compressorFor(size_t inSize)
{
    return compressorAt(inSize >= kLargeDeflateInput ? kLargeDeflateLevel : kDeflateLevel);
}

// zlib stream of the scanlines, for LodePNG's custom_zlib hook and the 1-bit path. The buffer
// is malloc'd: LodePNG frees it with free.
unsigned compressZlib(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize,
                      const LodePNGCompressSettings*)
{
    libdeflate_compressor* compressor = compressorFor(inSize);
    if (!compressor)
        return 83;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, inSize);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(bound));
    size_t size = buffer ? libdeflate_zlib_compress(compressor, in, inSize, buffer, bound) : 0;
    if (size == 0) {
        std::free(buffer);
        return 83;
    }
    *out = buffer;
    *outSize = size;
    return 0;
}

void putBigEndian32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint64_t loadBigEndian64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | p[i];
    return word;
#endif
}

void storeBigEndian64(unsigned char* p, uint64_t v)
{
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(p, &v, sizeof v);
#else
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
#endif
}

// The fewest rows after which a 1-bit picture `width` pixels wide, rows unpadded, starts a row
// at the same bit phase again.
unsigned bitPhasePeriod(uint64_t width)
{
    unsigned period = 1;
    while ((period * width) % 8 != 0)
        ++period;
    return period;
}

// Whether n bytes at a and b are equal: words compared without a call, as rows are short.
bool equalBytes(const unsigned char* a, const unsigned char* b, size_t n)
{
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    for (; i < n; ++i)
        differ |= static_cast<uint64_t>(a[i] ^ b[i]);
    return differ == 0;
}

// Scanlines [yBegin, yEnd) of a 1-bit image whose rows follow each other without padding (see
// mono1Scanlines), from `out` at row yBegin's place; the rows before it are already there.
void mono1ScanlineRows(const unsigned char* bits, unsigned width, unsigned height, unsigned yBegin, unsigned yEnd,
                       unsigned char* out)
{
    const size_t rowBytes = (size_t(width) + 7) / 8;
    const size_t totalBytes = (uint64_t(width) * height + 7) / 8;
    const unsigned char lastMask = static_cast<unsigned char>(0xFF << ((8 - width % 8) % 8));
    const size_t stride = rowBytes + 1;
    // Rows `period` apart start at the same bit phase, period × width / 8 bytes apart.
    const unsigned period = bitPhasePeriod(width);
    const size_t periodBytes = size_t(period) * width / 8;
    for (unsigned y = yBegin; y < yEnd; ++y) {
        *out++ = 0;
        const uint64_t first = uint64_t(y) * width;
        const unsigned char* src = bits + first / 8;
        const unsigned shift = static_cast<unsigned>(first % 8);
        // The same bytes at the same phase make the same scanline (bars repeat down the
        // picture): copied instead of shifted.
        if (shift != 0 && y >= period && first / 8 + rowBytes < totalBytes &&
            equalBytes(src, src - periodBytes, rowBytes + 1)) {
            std::memcpy(out, out - period * stride, rowBytes);
            out += rowBytes;
            continue;
        }
        if (shift == 0) {
            std::memcpy(out, src, rowBytes);
        } else {
            // The bytes of this row end inside the buffer; the last one may need no next byte.
            const size_t available = totalBytes - first / 8;
            size_t k = 0;
            // Eight output bytes from nine input bytes at a time, most significant byte first.
            for (; k + 8 < rowBytes && k + 9 <= available; k += 8) {
                const uint64_t word = (loadBigEndian64(src + k) << shift) | (src[k + 8] >> (8 - shift));
                storeBigEndian64(out + k, word);
            }
            for (; k < rowBytes; ++k) {
                const unsigned next = k + 1 < available ? src[k + 1] : 0;
                out[k] = static_cast<unsigned char>((src[k] << shift) | (next >> (8 - shift)));
            }
        }
        out[rowBytes - 1] &= lastMask;
        out += rowBytes;
    }
}

// The PNG scanlines of a 1-bit image whose rows follow each other without padding: per row
// filter byte 0 (LodePNG's choice below 8 bits), then the row shifted to a byte boundary with
// zero padding bits. Writes height × (1 + (width + 7) / 8) bytes. Answers whether the rows repeat
// every few rows all through, as those of a row of bars do.
bool mono1Scanlines(const unsigned char* bits, unsigned width, unsigned height, unsigned char* out)
{
    const size_t rowBytes = (size_t(width) + 7) / 8;
    const size_t totalBytes = (uint64_t(width) * height + 7) / 8;
    const size_t stride = rowBytes + 1;
    const unsigned period = bitPhasePeriod(width);
    const size_t periodBytes = size_t(period) * width / 8;
    // Bits that repeat every period rows all through (the bars of a linear symbol) make
    // scanlines that repeat as the row by row test would find them: the first period rows are
    // made and copied on in doubling blocks. The rows whose shifted bytes would reach past the
    // bits, which that test leaves out, are made again after.
    if (height <= 2 * period || std::memcmp(bits + periodBytes, bits, totalBytes - periodBytes) != 0) {
        mono1ScanlineRows(bits, width, height, 0, height, out);
        return false;
    }
    mono1ScanlineRows(bits, width, height, 0, period, out);
    const size_t all = size_t(height) * stride;
    for (size_t done = size_t(period) * stride; done < all;) {
        const size_t n = std::min(done, all - done);
        std::memcpy(out + done, out, n);
        done += n;
    }
    unsigned tail = height;
    while (tail > period && (uint64_t(tail - 1) * width) / 8 + rowBytes >= totalBytes)
        --tail;
    mono1ScanlineRows(bits, width, height, tail, height, out + size_t(tail) * stride);
    return true;
}

// Zero bits above the highest set bit of a word that is not zero.
int leadingZeros(uint64_t v)
{
#if defined(__GNUC__)
    return __builtin_clzll(v);
#else
    int n = 0;
    for (; !(v >> 63); v <<= 1)
        ++n;
    return n;
#endif
}

// The height of the runs of equal 1-bit scanlines (a filter byte, then rowBytes bytes per row)
// when all runs between the first and the last have one height of two rows or more and there
// are at least three runs and at least minRuns; otherwise 0.
unsigned rowRunHeight(const unsigned char* scanlines, size_t rowBytes, unsigned height, size_t minRuns)
{
    const size_t stride = rowBytes + 1;
    size_t runs = 1;
    unsigned run = 1, rowHeight = 0;
    for (unsigned y = 1; y < height; ++y) {
        if (equalBytes(scanlines + y * stride, scanlines + (y - 1) * stride, stride)) {
            // A run past the row height can only be the last one.
            if (++run > rowHeight && rowHeight != 0 && runs < minRuns)
                return 0;
            continue;
        }
        if (runs > 1) {
            if (rowHeight == 0)
                rowHeight = run;
            else if (run != rowHeight)
                return 0;
            // The rows left make at most one run a row height and a last one.
            if (runs + 2 + (height - y) / rowHeight < minRuns)
                return 0;
        }
        ++runs;
        run = 1;
    }
    return rowHeight >= 2 && runs >= 3 && runs >= minRuns ? rowHeight : 0;
}

// Whether every change of colour along the rows, in all rows, lies on one column modulo `module`.
// The first change fixes the column; the columns allowed then make a mask that each row's
// changes are held against a word at a time.
bool changesOnModuleColumns(const unsigned char* scanlines, size_t rowBytes, unsigned width, unsigned height,
                            unsigned module)
{
    const size_t stride = rowBytes + 1;
    const size_t words = (rowBytes + 7) / 8;
    std::vector<uint64_t> allowed;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* row = scanlines + y * stride + 1;
        if (y > 0 && equalBytes(row - 1, row - 1 - stride, stride))
            continue;
        uint64_t previous = row[0] >> 7; // no change before the first pixel
        for (size_t w = 0; w < words; ++w) {
            const size_t i = 8 * w;
            uint64_t word;
            if (i + 8 <= rowBytes) {
                word = loadBigEndian64(row + i);
            } else {
                unsigned char tail[8] = {};
                std::memcpy(tail, row + i, rowBytes - i);
                word = loadBigEndian64(tail);
            }
            uint64_t changes = word ^ ((word >> 1) | (previous << 63));
            previous = word & 1;
            const size_t pixels = std::min<size_t>(64, width - i * 8);
            if (pixels < 64)
                changes &= ~(~uint64_t(0) >> pixels);
            if (!changes)
                continue;
            if (allowed.empty()) {
                allowed.assign(words, 0);
                for (uint64_t column = (i * 8 + leadingZeros(changes)) % module; column < width; column += module)
                    allowed[column / 64] |= uint64_t(1) << (63 - column % 64);
            }
            if (changes & ~allowed[w])
                return false;
        }
    }
    return true;
}

// Whether every pixel byte of 1-bit scanlines is 0x00 or 0xFF. Rows that equal the one above
// need no look.
bool wholeBytesOnly(const unsigned char* scanlines, size_t rowBytes, unsigned height)
{
    const size_t stride = rowBytes + 1;
    // A word of 0x00 and 0xFF bytes is its low bits spread over each byte.
    const uint64_t lowBits = 0x0101010101010101ull;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* row = scanlines + y * stride + 1;
        if (y > 0 && equalBytes(row - 1, row - 1 - stride, stride))
            continue;
        size_t i = 0;
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            if ((word & lowBits) * 0xFF != word)
                return false;
        }
        for (; i < rowBytes; ++i)
            if (static_cast<unsigned char>(row[i] + 1) > 1)
                return false;
    }
    return true;
}

// One chunk at `p`: length, type, data, CRC over type and data. Returns the end.
unsigned char* putChunk(unsigned char* p, const char type[4], const unsigned char* data, uint32_t length)
{
    putBigEndian32(p, length);
    std::memcpy(p + 4, type, 4);
    if (length)
        std::memcpy(p + 8, data, length);
    putBigEndian32(p + 8 + length, libdeflate_crc32(0, p + 4, size_t(length) + 4));
    return p + 12 + length;
}

// Signature, IHDR (colour type 0, depth 1), one IDAT, IEND: the chunks LodePNG writes. The
// scanlines and the compressed stream live in buffers each thread keeps, so a picture costs
// one allocation: its bytes.
bool encodeMono1Png(const unsigned char* bits, unsigned width, unsigned height, PByteArray* png)
{
    const uint64_t scanlineBytes = uint64_t(height) * (1 + (uint64_t(width) + 7) / 8);
    thread_local std::vector<unsigned char> scanlines;
    thread_local std::vector<unsigned char> zlib;
    scanlines.resize(static_cast<size_t>(scanlineBytes));
    // A matrix symbol draws runs of equal rows one module high, with at least a quarter as many
    // runs as bytes in a row; stacked bars repeat rows far longer, or have a handful of rows of one
    // module for a wide row, and rows that repeat all through make no such runs. A grid of whole
    // bytes eight rows high is one kind of it; otherwise every change of colour must lie on the
    // module columns.
    const bool bars = mono1Scanlines(bits, width, height, scanlines.data());
    const size_t rowBytes = (size_t(width) + 7) / 8;
    const unsigned rowHeight = !bars && scanlines.size() < kLargeDeflateInput
                                   ? rowRunHeight(scanlines.data(), rowBytes, height, (rowBytes + 3) / 4)
                                   : 0;
    const bool byteGrid = rowHeight == 8 && width % 8 == 0 && wholeBytesOnly(scanlines.data(), rowBytes, height);
    const bool moduleGrid =
        !byteGrid && rowHeight != 0 && changesOnModuleColumns(scanlines.data(), rowBytes, width, height, rowHeight);
    libdeflate_compressor* compressor = byteGrid     ? compressorAt(kByteGridDeflateLevel)
                                        : moduleGrid ? compressorAt(kModuleGridDeflateLevel)
                                                     : compressorFor(scanlines.size());
    if (!compressor)
        return false;
    zlib.resize(libdeflate_zlib_compress_bound(compressor, scanlines.size()));
    const size_t zlibSize =
        libdeflate_zlib_compress(compressor, scanlines.data(), scanlines.size(), zlib.data(), zlib.size());
    if (zlibSize == 0 || zlibSize > 0x7FFFFFFF)
        return false;

    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    unsigned char header[13];
    putBigEndian32(header, width);
    putBigEndian32(header + 4, height);
    header[8] = 1;  // bit depth
    header[9] = 0;  // greyscale
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // no interlace

    PByteArray file(static_cast<unsigned long>(sizeof signature + 3 * 12 + sizeof header + zlibSize));
    unsigned char* p = file.data();
    std::memcpy(p, signature, sizeof signature);
    p = putChunk(p + sizeof signature, "IHDR", header, sizeof header);
    p = putChunk(p, "IDAT", zlib.data(), static_cast<uint32_t>(zlibSize));
    putChunk(p, "IEND", nullptr, 0);
    *png = file;
    return true;
}

} // namespace

PImage::PImage() = default;

PImage::PImage(unsigned int width, unsigned int height, const PColor& color, unsigned int format,
               unsigned int maxBytes)
{
    const unsigned int depth = depthOf(format);
    if (width == 0 || height == 0 || depth == 0 || !checkForOverFlow(width, height, depth, maxBytes))
        return;
    try {
        PImagePrivate& p = priv();
        setGeometry(p, width, height, format, depth);
        const unsigned int value = color.value(PColor::Argb);
        if ((format & Depth1) && !(format & Depth24)) {
            // Filled as it is made: fill() would set every byte again.
            p.data = PByteArray(static_cast<unsigned char>(isWhite(value) ? 0xFF : 0x00),
                                static_cast<unsigned long>((uint64_t(width) * height + 7) / 8));
            viewBits();
            return;
        }
        if (format & Depth1)
            p.data = PByteArray(static_cast<unsigned long>((uint64_t(width) * height + 7) / 8));
        else
            p.data = PByteArray(static_cast<unsigned long>(uint64_t(p.pitch) * height));
        viewBits();
        fill(value);
    } catch (...) {
        makeNull();
    }
}

PImage::PImage(unsigned int width, unsigned int height, const PByteArray& bytes, unsigned int format)
{
    const unsigned int depth = depthOf(format);
    const bool empty = width == 0 && height == 0;
    if (!empty && (width == 0 || height == 0 || depth == 0 || !fits(width, height, depth, bytes.size())))
        return;
    try {
        PImagePrivate& p = priv();
        setGeometry(p, width, height, format, depth);
        p.data = bytes;
        viewBits();
    } catch (...) {
        makeNull();
    }
}

PImage::PImage(const PImage& other) : PAbstractPaintDevice(), PSharedDataPtr<PImagePrivate>(other) {}

// The moved-from image is left without a record; priv() makes one on first use.
PImage::PImage(PImage&& other) noexcept
    : PAbstractPaintDevice(), PSharedDataPtr<PImagePrivate>(std::move(other))
{
}

PImage& PImage::operator=(const PImage& other)
{
    PSharedDataPtr<PImagePrivate>::operator=(other);
    return *this;
}

PImage& PImage::operator=(PImage&& other) noexcept
{
    if (this != &other) {
        d = std::move(other.d);
        other.d.reset();
    }
    return *this;
}

PImage::~PImage() = default;

bool PImage::checkForOverFlow(unsigned int width, unsigned int height, unsigned int bitsPerPixel,
                              unsigned int bytes)
{
    return fits(width, height, bitsPerPixel, bytes);
}

PImagePrivate& PImage::priv() const
{
    PImagePrivate* p = record();
    if (!p) {
        PImage* self = const_cast<PImage*>(this);
        self->d = std::make_shared<PImagePrivate>();
        p = record();
    }
    return *p;
}

void PImage::makeNull()
{
    try {
        d = std::make_shared<PImagePrivate>();
    } catch (...) {
        d.reset();
    }
}

// The view looks into the shared block, so bit writes reach every holder of the bytes.
void PImage::viewBits()
{
    PImagePrivate& p = priv();
    if (!(p.format & Depth1))
        return;
    p.bits = PBitset(p.data.writeThroughData(), p.data.size());
    p.bits.setOrder(1);
}

// Writes go into the shared block: callers that handed us their array see them.
unsigned char* PImage::bytes() const
{
    return priv().data.writeThroughData();
}

unsigned long PImage::byteCount() const
{
    return priv().data.size();
}

unsigned int PImage::width() const { return priv().width; }
unsigned int PImage::height() const { return priv().height; }
unsigned int PImage::bitsPerPixel() const { return priv().bitsPerPixel; }
unsigned int PImage::pixelFofmat() const { return priv().format; }
unsigned int PImage::pitch() const { return priv().pitch; }
int PImage::type() const { return 15; }

unsigned char* PImage::pixelData()
{
    return bytes();
}

const unsigned char* PImage::pixelData() const
{
    return priv().data.constData();
}

PByteArray PImage::data() const
{
    return priv().data;
}

void PImage::setPixel(int x, int y, unsigned int color)
{
    const PImagePrivate& p = priv();
    if (x < 0 || y < 0 || unsigned(x) >= p.width || unsigned(y) >= p.height)
        return;
    unsigned char* b = bytes();
    if (!b)
        return;
    if (p.format & Depth1) {
        const uint64_t index = uint64_t(y) * p.width + unsigned(x);
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (index & 7));
        unsigned char& byte = b[index >> 3];
        byte = static_cast<unsigned char>(isWhite(color) ? (byte | mask) : (byte & ~mask));
        return;
    }
    putLittleEndian(b + uint64_t(y) * p.pitch + uint64_t(unsigned(x)) * p.bytesPerPixel, color, p.bytesPerPixel);
}

unsigned int PImage::getPixel(int x, int y) const
{
    const PImagePrivate& p = priv();
    if (x < 0 || y < 0 || unsigned(x) >= p.width || unsigned(y) >= p.height)
        return 0;
    const unsigned char* b = p.data.constData();
    if (!b)
        return 0;
    if (p.format & Depth1) {
        const uint64_t index = uint64_t(y) * p.width + unsigned(x);
        return (b[index >> 3] & (0x80u >> (index & 7))) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    return getLittleEndian(b + uint64_t(y) * p.pitch + uint64_t(unsigned(x)) * p.bytesPerPixel, p.bytesPerPixel);
}

void PImage::fill(unsigned int color)
{
    const PImagePrivate& p = priv();
    unsigned char* b = bytes();
    if (!b || p.format == 0 || (p.format & Depth24))
        return;
    const uint64_t count = uint64_t(p.width) * p.height;
    if (p.format & Depth1) {
        std::memset(b, isWhite(color) ? 0xFF : 0x00, byteCount());
    } else if (p.format & Depth8) {
        std::memset(b, static_cast<int>(color & 0xFF), count);
    } else if (p.format & Depth16) {
        fillUnits(b, color & 0xFFFF, 2, count);
    } else if (p.format & Depth32) {
        fillUnits(b, color, 4, count);
    }
}

namespace {

// The pixels of one rectangle inside the image, or false when it covers none.
bool clipRect(const PImagePrivate& p, int x, int y, unsigned int width, unsigned int height, int64_t& x0,
              int64_t& y0, int64_t& x1, int64_t& y1)
{
    // Exact in 64 bits: every term is below 2^34.
    const int64_t iw = p.width, ih = p.height;
    const int64_t rx = x, ry = y, rw = width, rh = height;
    // Rectangles that only touch share no pixel.
    const int64_t boxW = std::max(iw, rx + rw) - std::min<int64_t>(0, rx);
    const int64_t boxH = std::max(ih, ry + rh) - std::min<int64_t>(0, ry);
    if (!(iw + rw > boxW) || !(ih + rh > boxH))
        return false;

    x0 = std::max<int64_t>(x, 0);
    y0 = std::max<int64_t>(y, 0);
    x1 = std::min<int64_t>(int64_t(x) + width, p.width);
    y1 = std::min<int64_t>(int64_t(y) + height, p.height);
    return x0 < x1 && y0 < y1;
}

void fillClipped(const PImagePrivate& p, unsigned char* b, bool white, unsigned int brush, int64_t x0, int64_t y0,
                 int64_t x1, int64_t y1)
{
    if (p.format & PImage::Depth1) {
        if (white)
            fillMonoRect<true>(b, p.width, uint64_t(x0), uint64_t(x1), uint64_t(y0), uint64_t(y1));
        else
            fillMonoRect<false>(b, p.width, uint64_t(x0), uint64_t(x1), uint64_t(y0), uint64_t(y1));
        return;
    }
    // The first row pixel by pixel, the others copied from it.
    const uint64_t unit = p.bytesPerPixel;
    unsigned char* first = b + uint64_t(y0) * p.pitch + uint64_t(x0) * unit;
    for (int64_t col = x0; col < x1; ++col)
        putLittleEndian(first + uint64_t(col - x0) * unit, brush, p.bytesPerPixel);
    const size_t span = static_cast<size_t>(uint64_t(x1 - x0) * unit);
    for (int64_t row = y0 + 1; row < y1; ++row)
        std::memcpy(b + uint64_t(row) * p.pitch + uint64_t(x0) * unit, first, span);
}


// Bits of `pattern` (row bits from x = 0, most significant bit first) painted onto the row
// that starts at bit `origin`: eight bytes at a time where the buffer allows, then by bytes.
template <bool White>
void blendRow(unsigned char* b, uint64_t byteCount, uint64_t origin, const unsigned char* pattern, size_t n)
{
    unsigned char* dst = b + origin / 8;
    const unsigned shift = static_cast<unsigned>(origin % 8);
    const uint64_t room = byteCount - origin / 8;
    size_t k = 0;
    for (; k + 8 <= n && k + 9 <= room; k += 8) {
        const uint64_t word = loadBigEndian64(pattern + k);
        if (!word)
            continue;
        const uint64_t high = word >> shift;
        const uint64_t old = loadBigEndian64(dst + k);
        storeBigEndian64(dst + k, White ? (old | high) : (old & ~high));
        if (shift)
            if (const auto low = static_cast<unsigned char>(word << (8 - shift)))
                applyMask<White>(dst[k + 8], low);
    }
    // Set pattern bits lie inside the image, so a byte they reach exists.
    for (; k < n; ++k) {
        const unsigned char v = pattern[k];
        if (!v)
            continue;
        applyMask<White>(dst[k], static_cast<unsigned char>(v >> shift));
        if (shift)
            if (const auto low = static_cast<unsigned char>(v << (8 - shift)))
                applyMask<White>(dst[k + 1], low);
    }
}

const size_t kPatternBytes = 2048;
// From this many rows on, a batch shifts its row pattern once per bit phase.
const int64_t kPhasedRows = 16;

// Rows [top, bottom) of `pattern` (n bytes, row bits from x = 0, then empty bytes to a whole word
// past n): row y starts at bit y × width, so its bit phase repeats every eight rows. The pattern
// is shifted once for each phase met, then every row takes its phase's bytes eight at a time,
// without shifting. A shifted byte past the end of the buffer is empty, since set pattern bits
// lie inside the image.
template <bool White>
void blendPhasedRows(unsigned char* b, uint64_t byteCount, uint64_t width, int64_t top, int64_t bottom,
                     const unsigned char* pattern, size_t n)
{
    // Each phase padded with empty bytes to whole words: a word past the row leaves its bytes
    // as they are.
    const size_t words = (n + 1 + 7) / 8;
    unsigned char shifted[8][kPatternBytes + 8];
    bool made[8] = {};
    for (int64_t y = top; y < bottom; ++y) {
        const uint64_t origin = uint64_t(y) * width;
        const unsigned shift = static_cast<unsigned>(origin % 8);
        unsigned char* phase = shifted[shift];
        if (!made[shift]) {
            // Eight bytes at a time, most significant first; the pattern is empty past n.
            made[shift] = true;
            for (size_t k = 0; k < words * 8; k += 8) {
                uint64_t word = loadBigEndian64(pattern + k) >> shift;
                if (shift && k > 0)
                    word |= uint64_t(pattern[k - 1]) << (64 - shift);
                storeBigEndian64(phase + k, word);
            }
        }
        unsigned char* dst = b + origin / 8;
        const uint64_t room = byteCount - origin / 8;
        size_t k = 0;
        for (; k + 8 <= room && k < words * 8; k += 8) {
            uint64_t bits, old;
            std::memcpy(&bits, phase + k, 8);
            if (!bits)
                continue;
            std::memcpy(&old, dst + k, 8);
            old = White ? (old | bits) : (old & ~bits);
            std::memcpy(dst + k, &old, 8);
        }
        for (; k < room && k < n + 1; ++k)
            if (phase[k])
                applyMask<White>(dst[k], phase[k]);
    }
}

// Whether bytes [first, last) all hold `value`: the first does and each equals the next, which
// one library comparison of the range against itself one byte on tells.
bool allBytesAre(const unsigned char* b, uint64_t first, uint64_t last, unsigned char value)
{
    if (first >= last)
        return true;
    return b[first] == value && std::memcmp(b + first, b + first + 1, static_cast<size_t>(last - first - 1)) == 0;
}

// Rows [top, bottom) of a picture `width` pixels wide start at the same bit phase every
// `period` rows (period × width bytes apart), so where the bytes that lie wholly inside those
// rows are all of the other colour, the painted bytes repeat too: the first period rows are
// blended, with the first byte of the row after them, which ends their last byte; the inner
// bytes past the first period are copied from one period before; the byte that the batch ends
// inside takes the last row's last bytes. False, with nothing drawn, where the batch is too
// short to gain or the pixels underneath are not all of one colour.
template <bool White>
bool copyPeriodicRows(unsigned char* b, uint64_t byteCount, uint64_t width, int64_t top, int64_t bottom,
                      const unsigned char* pattern, size_t n)
{
    if (width < 8)
        return false;
    const int64_t period = bitPhasePeriod(width);
    if (bottom - top < period + 3)
        return false;
    const uint64_t periodBytes = uint64_t(period) * width / 8;
    const uint64_t first = (uint64_t(top) * width + 7) / 8;
    const uint64_t last = uint64_t(bottom) * width / 8;
    if (last <= first + periodBytes || !allBytesAre(b, first, last, White ? 0x00 : 0xFF))
        return false;
    for (int64_t y = top; y < top + period; ++y)
        blendRow<White>(b, byteCount, uint64_t(y) * width, pattern, n);
    blendRow<White>(b, byteCount, uint64_t(top + period) * width, pattern, 1);
    for (uint64_t k = first + periodBytes; k < last;) {
        const uint64_t span = std::min<uint64_t>(periodBytes, last - k);
        std::memcpy(b + k, b + k - periodBytes, static_cast<size_t>(span));
        k += span;
    }
    // Pattern byte j reaches bytes j and j + 1 of the row's start: the two before `last` reach
    // it. Blending a byte again changes nothing.
    const uint64_t origin = uint64_t(bottom - 1) * width;
    if ((origin + width) % 8 != 0) {
        const uint64_t inRow = last - origin / 8;
        const size_t from = static_cast<size_t>(std::min<uint64_t>(inRow > 0 ? inRow - 1 : 0, n - 1));
        blendRow<White>(b, byteCount, origin + 8 * uint64_t(from), pattern + from, n - from);
    }
    return true;
}

// The row pattern (n bytes, then empty bytes to a whole word past n) onto rows [top, bottom).
void blendPattern(const PImagePrivate& p, unsigned char* b, bool white, int64_t top, int64_t bottom,
                  const unsigned char* pattern, size_t n)
{
    const uint64_t byteCount = p.data.size();
    if (white ? copyPeriodicRows<true>(b, byteCount, p.width, top, bottom, pattern, n)
              : copyPeriodicRows<false>(b, byteCount, p.width, top, bottom, pattern, n))
        return;
    if (bottom - top >= kPhasedRows) {
        if (white)
            blendPhasedRows<true>(b, byteCount, p.width, top, bottom, pattern, n);
        else
            blendPhasedRows<false>(b, byteCount, p.width, top, bottom, pattern, n);
        return;
    }
    for (int64_t y = top; y < bottom; ++y) {
        const uint64_t origin = uint64_t(y) * p.width;
        if (white)
            blendRow<true>(b, byteCount, origin, pattern, n);
        else
            blendRow<false>(b, byteCount, origin, pattern, n);
    }
}

// Rectangles over the same rows of a 1-bit image (a row of bars): their columns marked once
// in a row pattern, which then goes onto each row. False, with nothing drawn, when the batch
// is not of that shape or the row is too wide for the pattern.
bool fillMonoRow(const PImagePrivate& p, unsigned char* b, bool white, const PDeviceRect* rects, size_t count)
{
    const size_t n = (size_t(p.width) + 7) / 8;
    if (count < 2 || n > kPatternBytes)
        return false;
    // Zero to whole words past the row, as the phased rows read the pattern by words.
    unsigned char pattern[kPatternBytes + 8];
    std::memset(pattern, 0, (n + 1 + 7) / 8 * 8);
    bool any = false;
    int64_t top = 0, bottom = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t x0, y0, x1, y1;
        if (!clipRect(p, rects[i].x, rects[i].y, rects[i].width, rects[i].height, x0, y0, x1, y1))
            continue;
        if (!any) {
            any = true;
            top = y0;
            bottom = y1;
        } else if (y0 != top || y1 != bottom) {
            return false;
        }
        setBitSpan<true>(pattern, uint64_t(x0), uint64_t(x1));
    }
    if (any)
        blendPattern(p, b, white, top, bottom, pattern, n);
    return true;
}

// Modules up to this many pixels wide are packed into the row pattern eight at a time.
const int64_t kPackedModulePixels = 7;

// Eight module bits (first module in the top bit), each repeated `module` times: 8 × module
// bits, first module's pixels on top.
struct ModuleSpreads {
    uint64_t bits[kPackedModulePixels + 1][256];
    ModuleSpreads()
    {
        for (unsigned m = 1; m <= kPackedModulePixels; ++m)
            for (unsigned v = 0; v < 256; ++v) {
                uint64_t out = 0;
                for (int i = 7; i >= 0; --i)
                    out = (out << m) | (((v >> i) & 1) ? (uint64_t(1) << m) - 1 : 0);
                bits[m][v] = out;
            }
    }
};

const ModuleSpreads& moduleSpreads()
{
    static const ModuleSpreads spreads;
    return spreads;
}

// The dark modules among eight module bytes ('0' light, anything else dark), the first in
// the top bit.
unsigned darkModules(const unsigned char* row)
{
    uint64_t v;
    std::memcpy(&v, row, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    const uint64_t high = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = v ^ 0x3030303030303030ull;
    // The top bit of each byte of x that is not zero.
    const uint64_t nonZero = ((x & high) + high) | x;
    const uint64_t low = (nonZero >> 7) & 0x0101010101010101ull;
    return static_cast<unsigned>((low * 0x8040201008040201ull) >> 56);
}

// Modules [first, last) of `row`, `module` pixels each (at most kPackedModulePixels) from
// pixel `start`, all inside the row: their bits ORed into the zeroed pattern. Answers whether
// any was dark.
bool packModules(unsigned char* pattern, const unsigned char* row, size_t first, size_t last, uint64_t start,
                 unsigned module)
{
    const uint64_t* spread = moduleSpreads().bits[module];
    const unsigned groupBits = 8 * module;
    uint64_t acc = 0;
    unsigned bits = static_cast<unsigned>(start % 8);
    size_t at = static_cast<size_t>(start / 8);
    unsigned dark = 0;
    size_t j = first;
    for (; j + 8 <= last; j += 8) {
        const unsigned d = darkModules(row + j);
        dark |= d;
        acc = (acc << groupBits) | spread[d];
        bits += groupBits;
        while (bits >= 8) {
            bits -= 8;
            pattern[at++] |= static_cast<unsigned char>(acc >> bits);
        }
    }
    const uint64_t ones = (uint64_t(1) << module) - 1;
    for (; j < last; ++j) {
        const unsigned d = row[j] != '0';
        dark |= d;
        acc = (acc << module) | (ones & (0 - uint64_t(d)));
        bits += module;
        while (bits >= 8) {
            bits -= 8;
            pattern[at++] |= static_cast<unsigned char>(acc >> bits);
        }
    }
    if (bits)
        pattern[at] |= static_cast<unsigned char>(acc << (8 - bits));
    return dark != 0;
}

// The dark runs of modules [j, end) of `row` into the pattern, clipped to [0, width).
void drawModuleRuns(unsigned char* pattern, const unsigned char* row, size_t j, size_t end, int64_t x,
                    int64_t module, int64_t width, bool* any)
{
    while (j < end) {
        if (row[j] == '0') {
            ++j;
            continue;
        }
        const size_t start = j;
        while (j < end && row[j] != '0')
            ++j;
        const int64_t x0 = std::max<int64_t>(x + int64_t(start) * module, 0);
        const int64_t x1 = std::min<int64_t>(x + int64_t(j) * module, width);
        if (x0 < x1) {
            setBitSpan<true>(pattern, uint64_t(x0), uint64_t(x1));
            *any = true;
        }
    }
}

} // namespace

void PImage::drawRect(int x, int y, unsigned int width, unsigned int height, unsigned int /*pen*/,
                      unsigned int brush)
{
    const PImagePrivate& p = priv();
    int64_t x0, y0, x1, y1;
    if (!clipRect(p, x, y, width, height, x0, y0, x1, y1))
        return;
    unsigned char* b = bytes();
    if (!b)
        return;
    fillClipped(p, b, isWhite(brush), brush, x0, y0, x1, y1);
}

// One look-up of the pixels and the colour for a whole batch, such as a row of bars.
void PImage::drawRects(const PDeviceRect* rects, std::size_t count, unsigned int /*pen*/, unsigned int brush)
{
    if (count == 0)
        return;
    const PImagePrivate& p = priv();
    unsigned char* b = bytes();
    if (!b)
        return;
    const bool white = isWhite(brush);
    if ((p.format & Depth1) && fillMonoRow(p, b, white, rects, count))
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const PDeviceRect& r = rects[i];
        int64_t x0, y0, x1, y1;
        if (clipRect(p, r.x, r.y, r.width, r.height, x0, y0, x1, y1))
            fillClipped(p, b, white, brush, x0, y0, x1, y1);
    }
}

bool PImage::drawModuleRow(const unsigned char* row, std::size_t count, int64_t x, int64_t module, int64_t top,
                           int64_t bottom, unsigned int brush)
{
    const PImagePrivate& p = priv();
    const size_t n = (size_t(p.width) + 7) / 8;
    if (!(p.format & Depth1) || n > kPatternBytes || module < 1)
        return false;
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, p.height);
    if (top >= bottom || count == 0)
        return true;
    unsigned char* b = bytes();
    if (!b)
        return true;
    unsigned char pattern[kPatternBytes + 8];
    std::memset(pattern, 0, (n + 1 + 7) / 8 * 8);
    const int64_t width = p.width;
    bool any = false;
    // The modules wholly inside the row are packed bit by bit; the ones cut by an edge, and
    // every module when they are too wide to pack, go as runs below.
    size_t j = 0;
    if (module <= kPackedModulePixels) {
        const int64_t inside = x >= 0 ? 0 : (-x + module - 1) / module;
        const int64_t fit = width - x >= 0 ? (width - x) / module : -1;
        if (inside < fit && inside < int64_t(count)) {
            const size_t first = size_t(inside);
            const size_t last = size_t(std::min<int64_t>(fit, int64_t(count)));
            any = packModules(pattern, row, first, last, uint64_t(x + inside * module), unsigned(module));
            drawModuleRuns(pattern, row, 0, first, x, module, width, &any);
            j = last;
        }
    }
    drawModuleRuns(pattern, row, j, count, x, module, width, &any);
    if (any)
        blendPattern(p, b, isWhite(brush), top, bottom, pattern, n);
    return true;
}

void PImage::draw(int, int, unsigned int, unsigned int, PAbstractPaintDevice*, unsigned int)
{
}

PImage& PImage::changeColor(const PColor& from, const PColor& to)
{
    const unsigned int fromValue = from.value(PColor::Argb);
    const unsigned int toValue = to.value(PColor::Argb);
    const PImagePrivate& p = priv();
    if (fromValue == toValue || (p.format & Depth1) || (p.format & Depth24))
        return *this;
    const unsigned int unit = p.bytesPerPixel;
    if (unit != 1 && unit != 2 && unit != 4)
        return *this;
    unsigned char* b = bytes();
    if (!b)
        return *this;
    const unsigned int mask = unit == 4 ? 0xFFFFFFFFu : ((1u << (8 * unit)) - 1);
    const uint64_t count = uint64_t(p.width) * p.height;
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char* px = b + i * unit;
        if (getLittleEndian(px, unit) == (fromValue & mask))
            putLittleEndian(px, toValue, unit);
    }
    return *this;
}

void PImage::save(PByteArray& out, const PString& /*format*/) const
{
    const PImagePrivate& p = priv();
    if (p.width == 0 || p.height == 0)
        return;

    LodePNGColorType colorType;
    unsigned int bitDepth = 8;
    unsigned int bitsPerPngPixel;
    if (p.format & Depth1) {
        colorType = LCT_GREY;
        bitDepth = 1;
        bitsPerPngPixel = 1;
    } else if (p.format == Gray8 || (p.format != Rgba32 && p.bitsPerPixel == 8)) {
        colorType = LCT_GREY;
        bitsPerPngPixel = 8;
    } else if (p.format == Rgba32 || p.bitsPerPixel == 32) {
        colorType = LCT_RGBA;
        bitsPerPngPixel = 32;
    } else {
        return;
    }
    // The encoder reads exactly this many bytes; never let it run past the block.
    const uint64_t needed = (uint64_t(p.width) * p.height * bitsPerPngPixel + 7) / 8;
    const unsigned char* pixels = p.data.constData();
    if (!pixels || p.data.size() < needed)
        return;

    if (bitDepth == 1) {
        try {
            PByteArray png;
            if (encodeMono1Png(pixels, p.width, p.height, &png))
                out = png;
        } catch (...) {
        }
        return;
    }

    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = colorType;
    state.info_raw.bitdepth = bitDepth;
    state.info_png.color.colortype = colorType;
    state.info_png.color.bitdepth = bitDepth;
    state.encoder.auto_convert = 0;
    state.encoder.zlibsettings.custom_zlib = compressZlib;

    unsigned char* encoded = nullptr;
    size_t encodedSize = 0;
    try {
        const unsigned error = lodepng_encode(&encoded, &encodedSize, pixels, p.width, p.height, &state);
        if (!error && encoded && encodedSize > 0)
            out = PByteArray(encoded, static_cast<unsigned long>(encodedSize));
    } catch (...) {
    }
    std::free(encoded);
    lodepng_state_cleanup(&state);
}

void PImage::save(const PString& path, const PString& format) const
{
    PByteArray bytes;
    save(bytes, format);
    if (bytes.size() == 0)
        return;
    std::ofstream file(path.toStdString(), std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file)
        return;
    file.write(reinterpret_cast<const char*>(bytes.constData()), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    file.close();
}
