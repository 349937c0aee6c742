// deflate-levels: for 1-bit barcode pictures drawn by libzint, by the add-in's GetBarcode and at
// random, the zlib size and time of every libdeflate level against the size of LodePNG's
// default deflate of the same scanlines, and whether our own PNG (PImage::save) is larger than
// LodePNG's PNG of the same pixels. A table per class of picture goes to stdout; --tsv writes
// one line per picture.
//   deflate-levels [--per-size N] [--tsv FILE] [--addin LIBRARY]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <lodepng.h>
#include <zint.h>

#include "AddInHost.h"
#include "PImage.h"

namespace {

// Arrays indexed by level have kLevels + 1 elements, so that level 1 is element 1; element 0 stays
// unused.
const int kLevels = 9;

// Grey pixels, 0 dark and 255 light, with where they come from.
struct Picture {
    std::string source; // zint, zint+text, ours, ours+text, random
    std::string kind;   // symbology or random shape
    unsigned width = 0;
    unsigned height = 0;
    // One byte a pixel, row after row without padding, so pixel (x, y) is at y * width + x.
    std::vector<unsigned char> grey;
};

struct Measure {
    size_t lodepng = 0;            // zlib bytes of LodePNG's default deflate
    size_t size[kLevels + 1] = {}; // zlib bytes per libdeflate level
    double time[kLevels + 1] = {}; // median ns per libdeflate level
    // Sizes of the whole PNG files, where 0 means that encoding failed.
    size_t oursPng = 0;
    size_t lodepngPng = 0;
};

// PNG scanlines of a 1-bit picture: filter byte 0, then the row padded with zero bits.
std::vector<unsigned char> scanlines(const Picture& p)
{
    // A width of 10 needs 2 bytes, so with the filter byte each row takes 3. Pixel 9 then falls in
    // byte 1 + 9 / 8 = 2 of its row, with mask 0x80 >> 1 = 0x40.
    const size_t rowBytes = (p.width + 7) / 8;
    std::vector<unsigned char> out(p.height * (rowBytes + 1), 0);
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x)
            if (p.grey[size_t(y) * p.width + x] >= 128)
                out[y * (rowBytes + 1) + 1 + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return out;
}

// The picture as the 1-bit image the renderers paint: rows unpadded, set bits white.
PImage mono1(const Picture& p)
{
    // Bits run on across row ends, unlike in scanlines(). At 10 x 3 pixels there are 30 bits in 4
    // bytes, and the first pixel of the second row is bit 10: byte 1, mask 0x20. The size is
    // computed in 64 bits so that width times height cannot wrap.
    PByteArray bits(static_cast<unsigned char>(0), static_cast<unsigned long>((uint64_t(p.width) * p.height + 7) / 8));
    for (size_t i = 0; i < p.grey.size(); ++i)
        if (p.grey[i] >= 128)
            bits.data()[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return PImage(p.width, p.height, bits, PImage::Mono1);
}

// Encodes the image with LodePNG and returns just the file size, or 0 on failure. LodePNG also
// takes raw 1-bit rows without padding, so the image's data can be passed as it is.
size_t lodepngPngSize(const PImage& image)
{
    LodePNGState state;
    lodepng_state_init(&state);
    // Input and output are both fixed to 1-bit grey, and auto_convert is off so that LodePNG does
    // not choose another colour type. Otherwise the two PNG sizes could differ for reasons other
    // than compression.
    state.info_raw.colortype = LCT_GREY;
    state.info_raw.bitdepth = 1;
    state.info_png.color.colortype = LCT_GREY;
    state.info_png.color.bitdepth = 1;
    state.encoder.auto_convert = 0;
    unsigned char* encoded = nullptr;
    size_t size = 0;
    if (lodepng_encode(&encoded, &size, image.data().constData(), image.width(), image.height(), &state) != 0)
        size = 0;
    std::free(encoded);
    lodepng_state_cleanup(&state);
    return size;
}

// Median over batches of at least 0.2 ms each.
double medianNs(libdeflate_compressor* c, const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
                size_t* size)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    // The first batch is a single call that sets the repeat count and is then discarded: 5000 ns a
    // call gives 200000 / 5000 = 40 repeats. A call slower than 0.2 ms runs once a batch, and the
    // inner max avoids a division by zero.
    int reps = 1;
    for (int batch = 0; batch < 8; ++batch) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < reps; ++i)
            *size = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / reps;
        if (batch == 0)
            reps = std::max(1, static_cast<int>(200000.0 / std::max(ns, 1.0)));
        else
            times.push_back(ns);
    }
    std::sort(times.begin(), times.end());
    // Seven batches were kept, so this is element 3 of the sorted times, which a few slow outliers
    // do not move.
    return times[times.size() / 2];
}

// Fills m for one picture. The compressors are indexed by level from 1 to kLevels. On false the
// caller must drop the picture, as m may be only partly filled.
bool measure(const Picture& p, libdeflate_compressor* const* compressors, Measure* m)
{
    const std::vector<unsigned char> in = scanlines(p);
    unsigned char* zlib = nullptr;
    if (lodepng_zlib_compress(&zlib, &m->lodepng, in.data(), in.size(), &lodepng_default_compress_settings) != 0)
        return false;
    std::free(zlib);
    // Deflate stores incompressible data with a small overhead, so this leaves ample room.
    // libdeflate returns 0 when the output does not fit, which would pass for a tiny result.
    std::vector<unsigned char> out(in.size() * 2 + 1024);
    for (int level = 1; level <= kLevels; ++level)
        m->time[level] = medianNs(compressors[level], in, out, &m->size[level]);
    // Both PNG encoders get this same image, so their sizes are comparable.
    const PImage image = mono1(p);
    PByteArray png;
    image.save(png, PString("png"));
    m->oursPng = png.size();
    m->lodepngPng = lodepngPngSize(image);
    return m->oursPng > 0 && m->lodepngPng > 0;
}

// The fixed seed repeats the same number sequence in every run. All generators draw from this one
// engine, so an added or removed draw changes every picture made after it.
std::mt19937 rng(20261227);

// The alphabet must not be empty, since its length is the divisor below.
std::string randomText(const char* alphabet, size_t length)
{
    const size_t n = std::strlen(alphabet);
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += alphabet[rng() % n];
    return s;
}

const char* const kDigits = "0123456789";
const char* const kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char* const kText = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -./:?=&";

// A value each symbology takes, in the syntax libzint wants (GS1 in brackets) or ours (in
// parentheses).
std::string valueFor(const std::string& kind, bool zintSyntax)
{
    // With these, ai("01") gives "[01]" for libzint and "(01)" for our side.
    const char* open = zintSyntax ? "[" : "(";
    const char* close = zintSyntax ? "]" : ")";
    auto ai = [&](const char* code) { return std::string(open) + code + close; };
    if (kind == "QR" || kind == "Aztec")
        return randomText(kText, 5 + rng() % 150);
    if (kind == "Data Matrix")
        return randomText(kUpper, 3 + rng() % 120);
    if (kind == "PDF417")
        return randomText(kText, 10 + rng() % 200);
    if (kind == "Code 128" || kind == "Code 16K")
        return randomText(kText, 3 + rng() % 40);
    // The thirteenth digit of an EAN-13 is a check digit and is left out here.
    if (kind == "EAN-13")
        return randomText(kDigits, 12);
    // The 14-digit number is fixed because its last digit is a check digit, which a random number
    // would get right one time in ten. The variation comes from the second element, 1 to 15
    // characters long.
    if (kind == "GS1-128")
        return ai("01") + "04006381333931" + ai("10") + randomText(kUpper, 1 + rng() % 15);
    // Application identifier 3202 takes exactly six digits, made here of a zero and five random
    // ones.
    if (kind == "DataBar Exp. Stacked")
        return ai("01") + "98898765432106" + ai("3202") + "0" + randomText(kDigits, 5) + ai("15") + "991231";
    if (kind == "Code 39")
        return randomText(kUpper, 3 + rng() % 20);
    // Interleaved 2 of 5 encodes digits in pairs, so the length must be even: 2 to 20.
    if (kind == "ITF")
        return randomText(kDigits, 2 * (1 + rng() % 10));
    return randomText(kDigits, 8);
}

struct Symbology {
    const char* kind;
    int zint; // 0: not drawn by libzint here
    int ours; // CodeType, -1: not ours
    // Linear symbols get a random height and may carry text below the bars.
    bool linear;
};

// The names must match the comparisons in valueFor; a kind it does not know gets eight random
// digits. Names also become part of the class names in the final table.
const Symbology kSymbologies[] = {
    {"QR", BARCODE_QRCODE, 16, false},         {"Data Matrix", BARCODE_DATAMATRIX, 18, false},
    {"Aztec", BARCODE_AZTEC, -1, false},       {"PDF417", BARCODE_PDF417, 6, false},
    {"Code 16K", BARCODE_CODE16K, 5, false},   {"DataBar Exp. Stacked", BARCODE_DBAR_EXPSTK, 17, false},
    {"Code 128", BARCODE_CODE128, 4, true},    {"EAN-13", BARCODE_EANX, 1, true},
    {"GS1-128", BARCODE_GS1_128, 2, true},     {"Code 39", BARCODE_CODE39, 3, true},
    {"ITF", BARCODE_C25INTER, 8, true},
};

// libzint's raster at 1 to 12 pixels a module, with and without text under linear symbols, and
// once more shifted off the byte boundary.
void zintPictures(int perSize, std::vector<Picture>* out)
{
    for (const Symbology& s : kSymbologies)
        for (int k = 1; k <= 12; ++k)
            for (int i = 0; i < perSize; ++i) {
                // The deleter frees the symbol and its bitmap on every way out of the loop body,
                // including the continue below.
                std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
                symbol->symbology = s.zint;
                // libzint draws two pixels a module at scale 1, so k = 1 needs scale 0.5 and k =
                // 12 needs 6.
                symbol->scale = k / 2.0f;
                symbol->show_hrt = s.linear ? static_cast<int>(rng() % 2) : 0;
                symbol->whitespace_width = static_cast<int>(rng() % 4);
                if (s.linear)
                    symbol->height = static_cast<float>(10 + rng() % 70);
                if (s.zint == BARCODE_GS1_128 || s.zint == BARCODE_DBAR_EXPSTK)
                    symbol->input_mode = GS1_MODE;
                if (s.zint == BARCODE_DBAR_EXPSTK)
                    symbol->option_2 = 1 + static_cast<int>(rng() % 4);
                const std::string value = valueFor(s.kind, true);
                // Results below ZINT_ERROR are success or warnings, and their bitmap is still
                // used. A value that is refused gives no picture, so a class can end up with fewer
                // than planned.
                if (ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(value.data()),
                                               static_cast<int>(value.size()), 0) >= ZINT_ERROR ||
                    !symbol->bitmap)
                    continue;
                const unsigned bw = symbol->bitmap_width, bh = symbol->bitmap_height;
                // The first pass has no shift. The second adds 1 to 7 white columns on each side,
                // so edges that lay on byte boundaries no longer do: a symbol 80 wide with shift 3
                // gives a picture 86 wide.
                for (unsigned shift : {0u, 1u + static_cast<unsigned>(rng() % 7)}) {
                    Picture p;
                    p.source = std::string("zint") + (symbol->show_hrt ? "+text" : "");
                    p.kind = std::string(s.kind) + (shift ? ", shifted" : "");
                    p.width = bw + 2 * shift;
                    p.height = bh;
                    p.grey.assign(size_t(p.width) * p.height, 255);
                    // The bitmap has three bytes a pixel. Looking at the first is enough for a
                    // black and white symbol.
                    for (unsigned y = 0; y < bh; ++y)
                        for (unsigned x = 0; x < bw; ++x)
                            p.grey[size_t(y) * p.width + x + shift] = symbol->bitmap[3 * (size_t(y) * bw + x)] < 128 ? 0 : 255;
                    out->push_back(std::move(p));
                }
            }
}

// GetBarcode at 1 to 12 pixels a module on canvases a little larger than the symbol, with and
// without text.
void ourPictures(const char* libraryPath, int perSize, std::vector<Picture>* out)
{
    std::string error;
    // If the library does not load, the function reports it and adds nothing; main goes on with
    // the other pictures.
    const std::shared_ptr<addinhost::AddInLibrary> library = addinhost::AddInLibrary::open(libraryPath, &error);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", libraryPath, error.c_str());
        return;
    }
    for (const Symbology& s : kSymbologies) {
        if (s.ours < 0)
            continue;
        for (int k = 1; k <= 12; ++k)
            for (int i = 0; i < perSize; ++i) {
                // A new object for each picture, so properties set for one do not carry over to
                // the next.
                std::unique_ptr<addinhost::AddInObject> object(library->create("CBarcode"));
                // Leaves the function, not just this round; the pictures gathered so far stay in
                // out.
                if (!object || !object->connected())
                    return;
                const bool text = rng() % 2;
                object->setProp("TextVisible", addinhost::Value::fromBool(text));
                object->setProp("CodeType", addinhost::Value::fromInt(s.ours));
                object->setProp("CodeValue", addinhost::Value::fromText(valueFor(s.kind, false)));
                // The minimum size is read after text, type and value are set, and the canvas is
                // then chosen from it.
                addinhost::Value minWidth, minHeight;
                object->getProp("CodeMinWidth", &minWidth);
                object->getProp("CodeMinHeight", &minHeight);
                if (minWidth.integer <= 0 || minHeight.integer <= 0)
                    continue;
                // The surplus is 0 to k + 7 pixels: a minimum of 21 at k = 4 gives 84 to 95.
                const int width = static_cast<int>(minWidth.integer) * k + static_cast<int>(rng() % (k + 8));
                // Types 16 and 18, QR and Data Matrix in the table, get a square canvas. Linear
                // symbols are 20 to 219 high, and the rest scale their minimum height as the width
                // does.
                const int height = s.ours == 16 || s.ours == 18 ? width
                                   : s.linear ? 20 + static_cast<int>(rng() % 200)
                                              : static_cast<int>(minHeight.integer) * k + static_cast<int>(rng() % (k + 8));
                // Multiplied in 64 bits to avoid overflow. A canvas of 2000 x 2000 is exactly at
                // the limit and still drawn.
                if (int64_t(width) * height > 4000000)
                    continue;
                object->setProp("Width", addinhost::Value::fromInt(width));
                object->setProp("Height", addinhost::Value::fromInt(height));
                const addinhost::CallResult call = object->call("GetBarcode", {});
                if (call.status != addinhost::Status::Ok || !call.hasResult || call.result.type != TV_BLOB)
                    continue;
                unsigned char* pixels = nullptr;
                Picture p;
                // The blob is decoded to one grey byte a pixel, so these pictures take the same
                // path through measure() as the others. The buffer comes from LodePNG and is freed
                // on both branches; free accepts null.
                if (lodepng_decode_memory(&pixels, &p.width, &p.height,
                                          reinterpret_cast<const unsigned char*>(call.result.bytes.data()),
                                          call.result.bytes.size(), LCT_GREY, 8) != 0) {
                    std::free(pixels);
                    continue;
                }
                p.grey.assign(pixels, pixels + size_t(p.width) * p.height);
                std::free(pixels);
                p.source = std::string("ours") + (text ? "+text" : "");
                p.kind = s.kind;
                out->push_back(std::move(p));
            }
    }
}

// Square module grids, rows of bars (one row or stacked) and noise.
void randomPictures(int count, std::vector<Picture>* out)
{
    for (int i = 0; i < count; ++i) {
        // The margin is in pixels, not modules, so the grid can begin at any bit within a byte.
        // With n = 20, k = 3 and margin = 5 the side is 20 * 3 + 10 = 70.
        const unsigned n = 10 + rng() % 120, k = 1 + rng() % 12, margin = rng() % 24;
        Picture p;
        p.source = "random";
        p.kind = "grid";
        p.width = p.height = n * k + 2 * margin;
        p.grey.assign(size_t(p.width) * p.height, 255);
        // The picture starts white; about half of the modules are painted dark as k x k blocks,
        // one memset for each pixel row.
        for (unsigned my = 0; my < n; ++my)
            for (unsigned mx = 0; mx < n; ++mx)
                if (rng() & 1)
                    for (unsigned y = 0; y < k; ++y)
                        std::memset(&p.grey[size_t(margin + my * k + y) * p.width + margin + mx * k], 0, k);
        out->push_back(std::move(p));
    }
    for (int i = 0; i < count; ++i) {
        // Here the quiet zone counts modules, so it is multiplied by k along with the bars.
        const unsigned n = 50 + rng() % 300, k = 1 + rng() % 8, quiet = rng() % 12;
        // About one picture in three is stacked, with 2 to 21 rows. A single row is 10 to 209
        // pixels high, while stacked rows are 1 to 6 modules high.
        const unsigned rows = rng() % 3 == 0 ? 2 + rng() % 20 : 1;
        const unsigned rowHeight = rows == 1 ? 10 + rng() % 200 : k * (1 + rng() % 6);
        Picture p;
        p.source = "random";
        p.kind = rows == 1 ? "bars" : "stacked bars";
        p.width = (n + 2 * quiet) * k;
        p.height = rows * rowHeight;
        p.grey.assign(size_t(p.width) * p.height, 255);
        for (unsigned r = 0; r < rows; ++r) {
            std::vector<bool> dark;
            // Dark and light runs of 1 to 4 modules alternate, starting dark. The min cuts the
            // last run so that exactly n modules result: with 48 of 50 filled, a draw of 4 adds 2.
            for (bool d = true; dark.size() < n; d = !d)
                dark.insert(dark.end(), std::min<size_t>(1 + rng() % 4, n - dark.size()), d);
            for (unsigned y = r * rowHeight; y < (r + 1) * rowHeight; ++y)
                for (unsigned m = 0; m < n; ++m)
                    if (dark[m])
                        std::memset(&p.grey[size_t(y) * p.width + (quiet + m) * k], 0, k);
        }
        out->push_back(std::move(p));
    }
    // DataBar-like rows at 8 pixels a module on byte boundaries, with the three separator lines:
    // whole bytes in runs of eight rows, as in a matrix symbol.
    for (int i = 0; i < count; ++i) {
        // With k = 8 each module is one whole byte in a scanline, and the quiet zone of 0, 2 or 4
        // modules keeps that alignment.
        const unsigned n = 50 + rng() % 200, k = 8, quiet = 2 * (rng() % 3);
        const unsigned rows = 2 + rng() % 6, rowModules = rng() % 2 ? 34 : 1 + rng() % 4;
        Picture p;
        p.source = "random";
        p.kind = "stacked bars, 8 px on bytes";
        p.width = (n + 2 * quiet) * k;
        // Three separator lines, each one module high, lie between neighbouring rows: 3 rows of 34
        // modules take (102 + 6) * 8 = 864 pixels.
        p.height = (rows * rowModules + (rows - 1) * 3) * k;
        p.grey.assign(size_t(p.width) * p.height, 255);
        std::vector<bool> above;
        unsigned top = 0;
        // Paints one pattern over the next high pixel rows and moves top down, so the calls must
        // come in order from top to bottom. Their heights add up to p.height, which keeps the
        // writes inside the buffer.
        auto paint = [&](const std::vector<bool>& dark, unsigned high) {
            for (unsigned y = top; y < top + high; ++y)
                for (unsigned m = 0; m < n; ++m)
                    if (dark[m])
                        std::memset(&p.grey[size_t(y) * p.width + (quiet + m) * k], 0, k);
            top += high;
        };
        for (unsigned r = 0; r < rows; ++r) {
            std::vector<bool> dark;
            for (bool d = true; dark.size() < n; d = !d)
                dark.insert(dark.end(), std::min<size_t>(1 + rng() % 8, n - dark.size()), d);
            if (r > 0) {
                // The separators are the inverse of the row above, an alternating line and the
                // inverse of the row below. above still holds the previous row here, as it is
                // replaced only after the new row is painted.
                std::vector<bool> under = above, alternate(n), over = dark;
                under.flip();
                over.flip();
                for (unsigned m = 0; m < n; ++m)
                    alternate[m] = m % 2 == 1;
                paint(under, k);
                paint(alternate, k);
                paint(over, k);
            }
            paint(dark, rowModules * k);
            above = dark;
        }
        out->push_back(std::move(p));
    }
    // One noise picture for every five of the other shapes. Its width need not be a multiple of 8,
    // so the last byte of a row may be partly padding.
    for (int i = 0; i < count / 5; ++i) {
        Picture p;
        p.source = "random";
        p.kind = "noise";
        p.width = 8 + rng() % 400;
        p.height = 1 + rng() % 200;
        for (size_t j = 0; j < size_t(p.width) * p.height; ++j)
            p.grey.push_back((rng() & 1) ? 255 : 0);
        out->push_back(std::move(p));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int perSize = 4;
    const char* tsvPath = nullptr;
    const char* libraryPath = ADDIN_LIBRARY_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A last option without its value fails the i + 1 test and ends at the usage message. atoi
        // gives 0 for text that is no number, which is raised to 1.
        if (arg == "--per-size" && i + 1 < argc)
            perSize = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--tsv" && i + 1 < argc)
            tsvPath = argv[++i];
        else if (arg == "--addin" && i + 1 < argc)
            libraryPath = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--per-size N] [--tsv FILE] [--addin LIBRARY]\n", argv[0]);
            return 2;
        }
    }
    // The order matters, as all three draw from the same generator. If the add-in library does not
    // load, the random pictures therefore differ from those of a full run.
    std::vector<Picture> pictures;
    zintPictures(perSize, &pictures);
    ourPictures(libraryPath, perSize, &pictures);
    randomPictures(perSize * 40, &pictures);

    // Made once and reused for all pictures, so the timings leave out allocation. Element 0 stays
    // null and is skipped when they are freed.
    libdeflate_compressor* compressors[kLevels + 1] = {};
    for (int level = 1; level <= kLevels; ++level)
        compressors[level] = libdeflate_alloc_compressor(level);
    FILE* tsv = tsvPath ? std::fopen(tsvPath, "w") : nullptr;
    if (tsv) {
        std::fprintf(tsv, "source\tkind\twidth\theight\tlodepng");
        for (int level = 1; level <= kLevels; ++level)
            std::fprintf(tsv, "\tL%d bytes\tL%d ns", level, level);
        std::fprintf(tsv, "\tours png\tlodepng png\n");
    }

    struct Row {
        int pictures = 0;
        int oursLarger = 0;
        int larger[kLevels + 1] = {};
        double worst[kLevels + 1] = {};    // least (LodePNG - level) / LodePNG, in %
        std::vector<double> ratio[kLevels + 1]; // time against level 7
    };
    std::map<std::string, Row> rows;
    for (const Picture& p : pictures) {
        Measure m;
        // A picture that fails to measure is left out of both the table and the TSV file.
        if (!measure(p, compressors, &m))
            continue;
        if (tsv) {
            std::fprintf(tsv, "%s\t%s\t%u\t%u\t%zu", p.source.c_str(), p.kind.c_str(), p.width, p.height, m.lodepng);
            for (int level = 1; level <= kLevels; ++level)
                std::fprintf(tsv, "\t%zu\t%.0f", m.size[level], m.time[level]);
            std::fprintf(tsv, "\t%zu\t%zu\n", m.oursPng, m.lodepngPng);
        }
        // The part after '+' moves behind the source name: "zint+text" with Code 128 becomes
        // "zint, text: Code 128", and "ours" with QR becomes "ours: QR".
        Row& row = rows[p.source.substr(0, p.source.find('+')) + (p.source.find("+text") != std::string::npos ? ", text: " : ": ") + p.kind];
        // A new row starts with zeros, which would hide margins that are all positive. The huge
        // start value lets the first picture set the minimum.
        if (row.pictures == 0)
            std::fill(std::begin(row.worst), std::end(row.worst), 1e9);
        ++row.pictures;
        row.oursLarger += m.oursPng > m.lodepngPng;
        for (int level = 1; level <= kLevels; ++level) {
            row.larger[level] += m.size[level] > m.lodepng;
            // With 200 bytes from LodePNG, a level that needs 190 has a margin of 5 % and one that
            // needs 210 has -5 %. The smallest margin of the class is kept.
            row.worst[level] = std::min(row.worst[level], 100.0 * (double(m.lodepng) - double(m.size[level])) / double(m.lodepng));
            // Dividing picture by picture keeps large pictures from dominating the comparison. The
            // ratio for level 7 itself is 1.
            row.ratio[level].push_back(m.time[level] / m.time[7]);
        }
    }
    if (tsv)
        std::fclose(tsv);
    for (libdeflate_compressor* c : compressors)
        if (c)
            libdeflate_free_compressor(c);

    std::printf("Per class: pictures; our PNGs larger than LodePNG's; per libdeflate level: pictures larger than\n"
                "LodePNG's default deflate / least margin in %% (negative: larger) / median time against level 7.\n");
    std::printf("%-40s %5s %6s", "class", "n", "ours>");
    for (int level = 1; level <= kLevels; ++level)
        std::printf(" %16s", ("level " + std::to_string(level)).c_str());
    std::printf("\n");
    // The map gives the classes in name order. A row exists only once a picture was measured, so
    // the ratio vectors are not empty and the median can be indexed; for an even count it is the
    // upper of the two middle values.
    for (auto& [name, row] : rows) {
        std::printf("%-40s %5d %6d", name.c_str(), row.pictures, row.oursLarger);
        for (int level = 1; level <= kLevels; ++level) {
            std::vector<double>& r = row.ratio[level];
            std::sort(r.begin(), r.end());
            std::printf(" %4d/%6.1f/%4.2f", row.larger[level], row.worst[level], r[r.size() / 2]);
        }
        std::printf("\n");
    }
    return 0;
}
