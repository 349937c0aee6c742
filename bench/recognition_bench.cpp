// EAN-13 recognition from image files: our engine against zbar and zxing-cpp on the same files.
//
// The symbols are zint's (libzint draws each code with its quiet zones and digits); before
// timing they are laid on A4 pages at 300 dpi and on small labels at several positions,
// module sizes and small turns, with text, blur and noise as a scan has them, and every page
// is written once as a grey PNG and once as a grey TIFF into a temporary folder. Every reader
// then works from the file: ours is `recognizeFile` (its loaders, stb_image or libtiff);
// zbar and zxing-cpp each decode the same file with stb_image (PNG, the decoder ZXingReader
// uses) or libtiff's scanline reader (TIFF) before their own scan. zbar scans for all EAN-13
// symbols, zxing-cpp is asked for all of them too (ReadBarcodes, as ZXingReader -noscale).
//
// For every file and round the three readers run one after another, their order turning each
// round; per file the median of the rounds is kept. Printed: per A4 page and per group, the
// codes found, false codes, the median time per file and the ratio of our median to each peer's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <zint.h>

#ifdef HAVE_ZBAR
#include <zbar.h>
#endif
#ifdef HAVE_ZXING
// Must stand before the ZXing header, which reads the macro: with it Result::text() answers a
// UTF-8 std::string, the type readZxing puts into its list.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include "RecognitionEngine.h"

namespace {

// --- the pictures --------------------------------------------------------------------

// zint's picture of one code: 4 pixels a module, bars 70 modules high, digits below.
struct ZintSymbol {
    // Size in bitmap pixels, quiet zones and digit line included; dark holds width * height
    // entries, row by row from the top.
    int width = 0;
    int height = 0;
    std::vector<unsigned char> dark;  // 1 dark, 0 light
    // Tied to the scale set in drawWithZint: 2 pixels a module at scale 1, times 2.0, is 4. Change
    // one without the other and placeSymbol draws every module at the wrong width.
    static constexpr double pixelsPerModule = 4;
};

// Takes the twelve digits without the check digit and hands back the full code in `code`:
// 123456789012 comes back as 1234567890128. That string is what the readers' results are later
// compared with, so it is taken from zint and not worked out here.
bool drawWithZint(const std::string& twelve, ZintSymbol& out, std::string* code)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = BARCODE_EANX;
    symbol->scale = 2.0f;  // zint draws 2 pixels a module at scale 1
    symbol->height = 70.0f;
    // The intermediate buffer holds one character a pixel, '0' for light, instead of three colour
    // bytes; the copy loop below depends on that.
    symbol->output_options = BARCODE_QUIET_ZONES | OUT_BUFFER_INTERMEDIATE;
    // Results below ZINT_ERROR are success or a mere warning, and both leave a usable bitmap.
    const bool ok = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(twelve.data()),
                                               static_cast<int>(twelve.size()), 0) < ZINT_ERROR;
    if (ok) {
        out.width = symbol->bitmap_width;
        out.height = symbol->bitmap_height;
        out.dark.resize(size_t(out.width) * size_t(out.height));
        for (size_t i = 0; i < out.dark.size(); ++i)
            out.dark[i] = symbol->bitmap[i] != '0';
        // zint's text line holds the 13 digits with the check digit it added.
        *code = reinterpret_cast<const char*>(symbol->text);
    }
    // Frees the bitmap and the text along with the symbol, so both have to be copied out before
    // this call.
    ZBarcode_Delete(symbol);
    return ok && code->size() == 13;
}

// A grey page, 0 black to 255 white, stored row by row without padding, so px holds width * height
// bytes. at() does not check its arguments; callers clip to the page first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> px;

    unsigned char& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// Half-open: x1 and y1 lie one past the last pixel. Boxes that only share an edge do not overlap,
// as x ranges 0 to 10 and 10 to 20 show: 10 < 10 fails.
struct Box {
    int x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Lays zint's picture on the page with its modules `module` pixels wide, turned by `degrees`
// about its centre at (cx, cy). Sampling by area (4 x 4 sub-samples) gives grey edges as a
// scan does; `ink` is the grey of a fully dark pixel. Answers the box it touched.
Box placeSymbol(Picture& page, const ZintSymbol& sym, double module, double degrees, double cx, double cy, int ink)
{
    // With modules 2 pixels wide on the page this is 4 / 2 = 2: one step on the page crosses two
    // symbol pixels.
    const double zoom = ZintSymbol::pixelsPerModule / module;  // symbol pixels per page pixel
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // Half the symbol's diagonal in page pixels plus a margin of 2, so the square around the
    // centre holds the symbol at any turn. A 400 x 300 symbol at zoom 2 gives 500 / 2 / 2 + 2 =
    // 127.
    const double reach = std::hypot(sym.width, sym.height) / zoom / 2 + 2;
    // Clipped to the page because at() is unchecked. The box is wider than the turned symbol
    // itself, and scatterText keeps its strokes out of the whole of it, quiet zones included.
    Box box{std::max(0, int(cx - reach)), std::max(0, int(cy - reach)), std::min(page.width, int(cx + reach) + 1),
            std::min(page.height, int(cy + reach) + 1)};
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            int dark = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Sub-samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel. Each one is
                    // turned back by the angle into the symbol's own axes, so every page pixel is
                    // visited once and no holes appear. As y grows downwards, a positive angle
                    // turns the symbol clockwise: at 90 degrees a point below the centre reads
                    // from the symbol's right half.
                    const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                    const double u = (c * dx + s * dy) * zoom + sym.width / 2.0;
                    const double v = (-s * dx + c * dy) * zoom + sym.height / 2.0;
                    // Tested on the doubles, before the conversion to size_t: truncation would
                    // turn -0.5 into column 0.
                    if (u < 0 || v < 0 || u >= sym.width || v >= sym.height)
                        continue;
                    dark += sym.dark[size_t(v) * size_t(sym.width) + size_t(u)];
                }
            }
            // Pixels without a dark sample keep what the page had, so light parts of the symbol,
            // its quiet zones too, show the page's own grey.
            if (dark) {
                unsigned char& p = page.at(x, y);
                // Weighted by the dark samples out of 16: on a page of 240 with ink 25, 8 dark
                // samples give (240 * 8 + 25 * 8) / 16 = 132.
                p = static_cast<unsigned char>((p * (16 - dark) + ink * dark) / 16);
            }
        }
    }
    return box;
}

// Dark strokes of text-like size in lines across the page, left out where they would touch
// one of `keepClear`.
void scatterText(Picture& pic, std::mt19937& rng, int top, int bottom, const std::vector<Box>& keepClear)
{
    std::uniform_int_distribution<int> glyphW(8, 22), gap(4, 14), stroke(3, 5);
    // Lines are 30 pixels high and start every 60, which leaves 30 blank pixels between them.
    for (int y = top; y + 30 < bottom; y += 60) {
        for (int x = 200; x < pic.width - 200;) {
            const int w = glyphW(rng), h = 30, t = stroke(rng);
            // Grown by 20 pixels on each side, so a stroke stays at least that far from the boxes
            // in keepClear.
            const Box glyph{x - 20, y - 20, x + w + 20, y + h + 20};
            const bool clear = std::none_of(keepClear.begin(), keepClear.end(),
                                            [&](const Box& b) { return b.overlaps(glyph); });
            // A glyph that is not clear is skipped as a whole, but x still moves past it, so the
            // line goes on behind the code.
            for (int yy = y; clear && yy < y + h && yy < pic.height; ++yy)
                for (int xx = x; xx < x + w && xx < pic.width; ++xx)
                    if (xx - x < t || yy - y < t || (rng() % 9 == 0))
                        pic.at(xx, yy) = 30;
            x += w + gap(rng);
        }
    }
}

// A 3 x 3 box blur, `passes` times.
void blur(Picture& pic, int passes)
{
    std::vector<unsigned char> src;
    for (int k = 0; k < passes; ++k) {
        // Each pass reads from a copy; working in place would feed pixels already blurred into
        // their right and lower neighbours.
        src = pic.px;
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                int sum = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        // Neighbours off the page are left out and n counts the rest: 4 in a
                        // corner, 6 along an edge, 9 inside. Dividing by n keeps the border from
                        // turning darker.
                        if (xx < 0 || yy < 0 || xx >= pic.width || yy >= pic.height)
                            continue;
                        sum += src[size_t(yy) * size_t(pic.width) + size_t(xx)];
                        ++n;
                    }
                // Adding n / 2 rounds to the nearest grey: four pixels of 240 and five of 25 sum
                // to 1085, and (1085 + 4) / 9 gives 121 where plain division gives 120.
                pic.at(x, y) = static_cast<unsigned char>((sum + n / 2) / n);
            }
        }
    }
}

void addNoise(Picture& pic, double sigma, std::mt19937& rng)
{
    // Drawn anew for each pixel, so neighbouring pixels are disturbed independently. The clamp
    // comes before the cast because a double outside 0 to 255 has no defined value as unsigned
    // char: 250 plus 9.6 rounds to 260 and is stored as 255.
    std::normal_distribution<double> noise(0.0, sigma);
    for (unsigned char& p : pic.px)
        p = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(p + noise(rng)))));
}

bool writePng(const Picture& pic, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    // libpng reports an error by jumping back here with a non-zero value, so this has to be set
    // before the calls that write. Either way control goes on to the clean-up below, which frees
    // the structs and closes the file.
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(pic.width), png_uint_32(pic.height), 8, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // 300 dots an inch divided by 0.0254 metres is 11811 pixels a metre, the only metric unit
        // the chunk knows.
        png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
        png_write_info(png, info);
        for (int y = 0; y < pic.height; ++y)
            png_write_row(png, const_cast<png_bytep>(&pic.px[size_t(y) * size_t(pic.width)]));
        png_write_end(png, info);
    }
    // Accepts null structs, so it also serves the case where creating one of them failed.
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// 8-bit grey, LZW, top row first, 300 dpi: a scanner's grey page.
bool writeTiff(const Picture& pic, const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(pic.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(pic.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Has to follow the size, sample and compression tags: libtiff works out the rows in a strip
    // from the length of a scanline.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    bool ok = true;
    // Rows go in ascending order, as LZW data within a strip can only be written in sequence. The
    // first failed row ends the loop, and the file is still closed.
    for (int y = 0; ok && y < pic.height; ++y)
        ok = TIFFWriteScanline(t, const_cast<unsigned char*>(&pic.px[size_t(y) * size_t(pic.width)]), uint32_t(y), 0) == 1;
    TIFFClose(t);
    return ok;
}

// One code on a page: module width in pixels, turn in degrees, centre as a fraction of the page.
struct Placement {
    // A positive turn is clockwise on the page, and the symbol turns about the centre given by fx
    // and fy, so a change of angle does not move it.
    double module;
    double degrees;
    double fx, fy;
};

struct PageSpec {
    // Null for labels, whose name labelName builds from the other fields.
    const char* name;
    int width, height;
    std::vector<Placement> codes;
    bool text;
    int blurPasses;
    double noise;  // standard deviation in grey levels, 0 for none
};

// One file to read and the codes to expect from it. An A4 page yields two entries, PNG and TIFF,
// with the same name and codes. The group text is more than a heading: main gathers results under
// it and picks the A4 files by its first two letters.
struct File {
    std::string group;
    std::string name;
    std::string path;
    std::vector<std::string> codes;  // what it holds
};

// A4 at 300 dpi is 2480 x 3508; 0.33 mm, the module of an EAN-13 code at 100 %, is 3.9 px.
std::vector<PageSpec> a4Pages()
{
    // The last three values of a row are text, blur passes and noise. EAN-13 has 95 modules from
    // guard to guard, so at 3.9 px its bars span about 370 pixels. The last two pages hold no
    // code: whatever a reader answers there counts as false. A quick run takes the first two rows,
    // so their place in the list matters.
    const int w = 2480, h = 3508;
    return {
        {"one code top left, 3.9 px", w, h, {{3.9, 0, 0.25, 0.12}}, true, 0, 0},
        {"one code centre, 3.1 px, +2 deg, blur", w, h, {{3.1, 2, 0.5, 0.5}}, true, 1, 0},
        {"one code bottom right, 5 px, -3 deg, blur+noise", w, h, {{5.0, -3, 0.72, 0.88}}, true, 1, 8},
        {"two codes, 3.9 px, 0 and +1 deg", w, h, {{3.9, 0, 0.28, 0.85}, {3.9, 1, 0.72, 0.85}}, true, 0, 0},
        {"three codes, 2.6 / 3.9 / 5.8 px, noise", w, h,
         {{2.6, 0, 0.2, 0.1}, {3.9, -1, 0.7, 0.45}, {5.8, 2, 0.4, 0.9}}, true, 0, 6},
        {"one code upside down, 3.9 px, blur+noise", w, h, {{3.9, 180, 0.5, 0.8}}, true, 1, 8},
        {"one code sideways, 4 px, +2 deg, noise", w, h, {{4.0, 92, 0.85, 0.5}}, true, 0, 6},
        {"one code, 3.3 px, -5 deg, blur", w, h, {{3.3, -5, 0.35, 0.65}}, true, 2, 0},
        {"one small code, 2.6 px", w, h, {{2.6, 0, 0.6, 0.2}}, true, 0, 0},
        {"one large code, 7.8 px, +4 deg, blur+noise", w, h, {{7.8, 4, 0.5, 0.3}}, true, 2, 8},
        {"text only", w, h, {}, true, 0, 0},
        {"blank, noise", w, h, {}, false, 0, 8},
    };
}

// Labels of 700 x 500 pixels with one code each.
std::vector<PageSpec> labels()
{
    // Three module sizes, four turns, each with and without blur and noise: 24 labels, 8 to a
    // size.
    std::vector<PageSpec> out;
    for (double module : {1.5, 2.0, 3.0})
        for (double turn : {0.0, 4.0, 90.0, 180.0})
            for (bool noisy : {false, true}) {
                // The long side is 200 pixels more than the short one: 700 x 500 up to 2 px a
                // module, 900 x 700 at 3 px. At 90 degrees width and height change places so that
                // the turned symbol has its length along the long side.
                const int side = module <= 2.0 ? 500 : 700;
                out.push_back({nullptr, side + (turn == 90 ? 0 : 200), side + (turn == 90 ? 200 : 0),
                               {{module, turn, 0.5, 0.5}}, false, noisy ? 1 : 0, noisy ? 8.0 : 0.0});
            }
    return out;
}

std::string labelName(const PageSpec& p)
{
    char text[96];
    std::snprintf(text, sizeof text, "label, %.1f px, %g deg%s", p.codes[0].module, p.codes[0].degrees,
                  p.noise > 0 ? ", blur+noise" : "");
    return text;
}

// `quick` keeps two A4 pages and the labels of one size, for a smoke run.
bool makeFiles(const std::string& folder, bool quick, std::vector<File>& files)
{
    // A fixed seed gives the same digits, strokes and noise on every run with the same standard
    // library. One generator serves all pages in turn, so adding, dropping or reordering a page
    // changes every later one; the labels of a quick run therefore carry other codes than those of
    // a full run.
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<int> digit(0, 9);
    // Codes first, as their boxes tell the text where not to go, then blur, then noise. Noise put
    // on before the blur would be averaged away by it. A page with an empty px means zint failed;
    // the caller stops on it.
    auto render = [&](const PageSpec& spec, const std::string& name, std::vector<std::string>& codes) {
        Picture page;
        page.width = spec.width;
        page.height = spec.height;
        // Paper at 240 and not 255 leaves room for noise to brighten a pixel as well as darken it.
        page.px.assign(size_t(page.width) * size_t(page.height), 240);
        std::vector<Box> boxes;
        for (const Placement& pl : spec.codes) {
            std::string twelve;
            for (int i = 0; i < 12; ++i)
                twelve.push_back(char('0' + digit(rng)));
            ZintSymbol sym;
            std::string code;
            if (!drawWithZint(twelve, sym, &code)) {
                std::fprintf(stderr, "error: zint cannot draw %s\n", twelve.c_str());
                return Picture();
            }
            boxes.push_back(placeSymbol(page, sym, pl.module, pl.degrees, pl.fx * page.width, pl.fy * page.height, 25));
            codes.push_back(code);
        }
        if (spec.text)
            scatterText(page, rng, 250, page.height - 250, boxes);
        if (spec.blurPasses)
            blur(page, spec.blurPasses);
        if (spec.noise > 0)
            addNoise(page, spec.noise, rng);
        (void)name;
        return page;
    };
    int index = 0;
    for (const PageSpec& spec : a4Pages()) {
        // index counts the pages done, so a quick run ends after pages 0 and 1.
        if (quick && index == 2)
            break;
        std::vector<std::string> codes;
        const Picture page = render(spec, spec.name, codes);
        if (page.px.empty())
            return false;
        // The number runs on through the labels below: after the twelve A4 pages of a full run the
        // first label is label_12.png.
        const std::string stem = folder + "/a4_" + std::to_string(index++);
        if (!writePng(page, stem + ".png") || !writeTiff(page, stem + ".tif")) {
            std::fprintf(stderr, "error: cannot write %s\n", stem.c_str());
            return false;
        }
        files.push_back({"A4 page, PNG", spec.name, stem + ".png", codes});
        files.push_back({"A4 page, TIFF", spec.name, stem + ".tif", codes});
    }
    for (const PageSpec& spec : labels()) {
        // An exact comparison works here because the modules come unchanged from the literals in
        // labels().
        if (quick && spec.codes[0].module != 2.0)
            continue;
        std::vector<std::string> codes;
        const Picture page = render(spec, labelName(spec), codes);
        if (page.px.empty())
            return false;
        const std::string path = folder + "/label_" + std::to_string(index++) + ".png";
        if (!writePng(page, path)) {
            std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
            return false;
        }
        char group[32];
        // The group names the module size alone, so all turns, plain and noisy, are summed up
        // together.
        std::snprintf(group, sizeof group, "label, %.1f px", spec.codes[0].module);
        files.push_back({group, labelName(spec), path, codes});
    }
    return true;
}

// --- the readers ---------------------------------------------------------------------

// What a peer decodes the file to: grey, top row first.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> px;
};

bool endsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    // The length test comes first: for a string shorter than the tail, s.size() - n would wrap
    // round to a huge position.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The peers' loader: stb_image for PNG asked for one grey channel, libtiff's scanlines for an
// 8-bit grey TIFF and its RGBA reader for any other.
bool loadForPeer(const std::string& path, Grey& g)
{
    // Only the exact ending ".tif", the one makeFiles writes, goes to libtiff; all else is handed
    // to stb_image.
    if (!endsWith(path, ".tif")) {
        int n = 0;
        unsigned char* data = stbi_load(path.c_str(), &g.width, &g.height, &n, 1);
        if (!data)
            return false;
        // Copied into the vector so that stb's buffer can be released here. The copy is part of
        // the time measured for a peer.
        g.px.assign(data, data + size_t(g.width) * size_t(g.height));
        stbi_image_free(data);
        return true;
    }
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    // Start at zero because TIFFGetField leaves its argument untouched when the tag is absent.
    // Bits and samples are asked for with the Defaulted call, which fills in the standard's value
    // instead.
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    g.width = int(w);
    g.height = int(h);
    g.px.resize(size_t(w) * size_t(h));
    bool ok = true;
    // Only in this layout are the stored bytes already grey levels with 0 as black, so scanlines
    // can go straight into px.
    if (bits == 8 && samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) {
        for (uint32_t y = 0; ok && y < h; ++y)
            ok = TIFFReadScanline(t, &g.px[size_t(y) * w], y, 0) == 1;
    } else {
        std::vector<uint32_t> raster(size_t(w) * size_t(h));
        // The orientation is named because libtiff's plain RGBA call puts the bottom row first.
        // Each pixel then becomes the mean of its three channels.
        ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
        for (size_t i = 0; ok && i < raster.size(); ++i)
            g.px[i] = static_cast<unsigned char>(
                (TIFFGetR(raster[i]) + TIFFGetG(raster[i]) + TIFFGetB(raster[i])) / 3);
    }
    TIFFClose(t);
    return ok;
}

// Runs of white space count as one separator, and an empty text gives an empty list, which stands
// for no codes found.
std::vector<std::string> splitSpaces(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A failed read is reported on stderr and the run goes on; the codes that did not come back lower
// the count of those found. step is passed straight to recognizeFile, and the comparison with the
// peers uses 1.
std::vector<std::string> readOurs(const std::string& path, int step = 1)
{
    lectorin::vornstring result, error;
    lectorin::recognizeFile(lectorin::fromUtf8(path), step, result, error);
    if (!error.empty())
        std::fprintf(stderr, "error: ours cannot read %s: %s\n", path.c_str(), lectorin::toUtf8(error).c_str());
    return splitSpaces(lectorin::toUtf8(result));
}

#ifdef HAVE_ZBAR
// Holds one scanner for the whole run, so creating it is not part of any file's time.
struct ZbarReader {
    zbar::zbar_image_scanner_t* scanner = nullptr;
    ZbarReader()
    {
        scanner = zbar::zbar_image_scanner_create();
        // ZBAR_NONE addresses all symbologies at once, so this switches everything off and the
        // next line switches EAN-13 back on. In the other order nothing would be left enabled.
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_EAN13, zbar::ZBAR_CFG_ENABLE, 1);
    }
    ~ZbarReader() { zbar::zbar_image_scanner_destroy(scanner); }
    // The scanner is owned through a plain pointer; a copy would have it destroyed twice.
    ZbarReader(const ZbarReader&) = delete;
    ZbarReader& operator=(const ZbarReader&) = delete;

    std::vector<std::string> read(const std::string& path)
    {
        std::vector<std::string> out;
        Grey g;
        if (!loadForPeer(path, g)) {
            std::fprintf(stderr, "error: zbar's loader cannot read %s\n", path.c_str());
            return out;
        }
        zbar::zbar_image_t* im = zbar::zbar_image_create();
        zbar::zbar_image_set_format(im, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(im, unsigned(g.width), unsigned(g.height));
        // With no clean-up handler zbar leaves the pixels to g, which must therefore outlive the
        // image. It does: the image is destroyed before the function returns.
        zbar::zbar_image_set_data(im, g.px.data(), g.px.size(), nullptr);
        // Zero means nothing found and a negative value an error; both answer an empty list. The
        // symbol texts are copied into strings while the image that holds them still exists.
        if (zbar::zbar_scan_image(scanner, im) > 0) {
            for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(im); s; s = zbar::zbar_symbol_next(s))
                out.push_back(zbar::zbar_symbol_get_data(s));
        }
        zbar::zbar_image_destroy(im);
        return out;
    }
};
#endif

#ifdef HAVE_ZXING
std::vector<std::string> readZxing(const std::string& path, const ZXing::DecodeHints& hints)
{
    std::vector<std::string> out;
    Grey g;
    if (!loadForPeer(path, g)) {
        std::fprintf(stderr, "error: zxing-cpp's loader cannot read %s\n", path.c_str());
        return out;
    }
    // The view only points at g's pixels and copies nothing, so g has to live until the scan is
    // done.
    const ZXing::ImageView view(g.px.data(), g.width, g.height, ZXing::ImageFormat::Lum);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints))
        if (r.isValid())
            out.push_back(r.text());
    return out;
}
#endif

// Keeps a result alive so the compiler cannot drop the work that made it.
volatile size_t resultSink = 0;
void benchKeep(size_t n)
{
    // Reading and writing a volatile are effects the compiler must keep, and n comes from the
    // timed call's result, so that result has to be produced.
    resultSink = resultSink + n;
}

// Takes a copy, as sorting would disturb the caller's order. An even count gives the mean of the
// middle two, 1 3 5 9 giving 4, and an empty list gives 0, which the ratio columns treat as no
// value.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sums of one reader over one group of files. The codes it missed are expected minus found.
struct Tally {
    int found = 0;
    int expected = 0;
    int falseCodes = 0;
    std::vector<double> ms;  // per-file medians
};

// The ratios of our median to each peer's, under the headers "ours/<peer>".
void printRatios(const std::vector<std::string>& names, const std::vector<double>& medians, double loadMs,
                 double peerLoadMs)
{
    // Entry 0 is ours and the divisor starts at 1. Each column is as wide as its header, the
    // peer's name plus the five characters of "ours/". A median of 0 prints a dash instead of
    // dividing by it.
    for (size_t k = 1; k < medians.size(); ++k) {
        const int width = int(names[k].size()) + 5;
        if (medians[k] > 0)
            std::printf(" | %*.2f", width, medians[0] / medians[k]);
        else
            std::printf(" | %*s", width, "-");
    }
    std::printf(" | %13.2f | %15.2f\n", loadMs, peerLoadMs);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    bool quick = false;
    bool steps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--steps") {
            steps = true;
        } else if (a.rfind("--rounds=", 0) == 0) {
            // The 9 skips "--rounds=". A text that is no number reads as 0 and is raised to one
            // round, since medians need at least one time.
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (a == "--rounds" && i + 1 < argc) {
            // A final --rounds without a value fails the test on argc and ends as an unknown
            // argument with exit code 2.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: %s [--rounds N] [--quick] [--steps]\n  EAN-13 recognition from PNG and TIFF files: ours, "
                        "zbar, zxing-cpp (default 5 rounds)\n  --quick  two A4 pages and eight labels only (a smoke run)\n"
                        "  --steps  then ours alone on the A4 pages at the scan steps 1, 2, 3, 4, 6 and 10\n"
                        "  BENCH_KEEP=<folder> keeps the files there\n",
                        argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s' (try --help)\n", argv[0], argv[i]);
            return 2;
        }
    }

    // BENCH_KEEP=<folder> writes the files there and leaves them, to look at or feed to other readers.
    std::string folder;
    const char* keep = std::getenv("BENCH_KEEP");
    // An empty BENCH_KEEP counts as not set; the removal further down repeats this test and has to
    // agree with it, or a kept folder would be emptied.
    if (keep && *keep) {
        folder = keep;
        ::mkdir(folder.c_str(), 0755);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/recognition_bench_XXXXXX";
        // mkdtemp overwrites the six X in place, so it needs a writable copy with its own
        // terminating zero.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            std::fprintf(stderr, "error: no temporary folder\n");
            return 1;
        }
        folder = buffer.data();
    }
    std::vector<File> files;
    if (!makeFiles(folder, quick, files))
        return 1;

    // The position in this list is the reader's index in all tables below. Ours must stay at 0,
    // because the dispatch and the ratios rely on it.
    std::vector<std::string> names = {"ours"};
#ifdef HAVE_ZBAR
    ZbarReader zbarReader;
    names.push_back("zbar");
#endif
#ifdef HAVE_ZXING
    names.push_back("zxing-cpp");
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::EAN13);
    // As ZXingReader -noscale: this build's merging of the downscaled passes' results stops on
    // an assertion (Result::operator==, lineCount) on pages with several or turned codes; the
    // full-size passes alone find every code of these pages, and faster.
    hints.setTryDownscale(false);
#endif
    const size_t readers = names.size();

    // groups, tallies and the two lists of loading times share one index and must grow together.
    // Groups are kept in the order they first appear, which is also the order printed.
    std::vector<std::string> groups;
    std::vector<std::vector<Tally>> tallies;  // group -> reader
    struct Line {
        std::string group, name;
        std::vector<int> found, wrong;
        int expected = 0;
        std::vector<double> ms;
        double loadMs = 0;
        double peerLoadMs = 0;
    };
    std::vector<Line> lines;
    std::vector<std::vector<double>> groupLoadMs, groupPeerLoadMs;
    for (const File& file : files) {
        auto g = std::find(groups.begin(), groups.end(), file.group);
        if (g == groups.end()) {
            groups.push_back(file.group);
            tallies.emplace_back(readers);
            groupLoadMs.emplace_back();
            groupPeerLoadMs.emplace_back();
            // Taken afresh because push_back may have moved the elements and left g dangling.
            g = groups.end() - 1;
        }
        std::vector<Tally>& t = tallies[size_t(g - groups.begin())];
        std::vector<std::vector<double>> times(readers);
        std::vector<std::vector<std::string>> results(readers);
        std::vector<double> loadTimes, peerLoadTimes;
        // Both loaders run before the first reader of the round, so the file has just been read
        // when the readers' clocks start.
        for (int r = 0; r < rounds; ++r) {
            // Our loader alone, a part of our time: not a side of the comparison.
            const auto l0 = std::chrono::steady_clock::now();
            const lectorin::GreyImage loaded = lectorin::loadGreyImage(lectorin::fromUtf8(file.path));
            loadTimes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - l0).count());
            if (!loaded.error.empty())
                std::fprintf(stderr, "error: our loader cannot read %s\n", file.path.c_str());
            // The peers' loader alone, a part of each peer's time.
            Grey peerLoaded;
            const auto p0 = std::chrono::steady_clock::now();
            if (!loadForPeer(file.path, peerLoaded))
                std::fprintf(stderr, "error: the peers' loader cannot read %s\n", file.path.c_str());
            peerLoadTimes.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
            for (size_t k = 0; k < readers; ++k) {
                // The starting reader moves on by one each round: with three readers the orders
                // are 0 1 2, then 1 2 0, then 2 0 1. No reader keeps the first or last place
                // throughout.
                const size_t which = (k + size_t(r)) % readers;
                std::vector<std::string> got;
                const auto t0 = std::chrono::steady_clock::now();
                if (which == 0)
                    got = readOurs(file.path);
#ifdef HAVE_ZBAR
                else if (names[which] == "zbar")
                    got = zbarReader.read(file.path);
#endif
#ifdef HAVE_ZXING
                else
                    got = readZxing(file.path, hints);
#endif
                times[which].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                // Stored after the clock has stopped. Each round replaces the one before, so the
                // codes counted below are those of the last round.
                results[which] = got;
            }
        }
        Line line{file.group, file.name, std::vector<int>(readers), std::vector<int>(readers), int(file.codes.size()),
                  std::vector<double>(readers)};
        for (size_t k = 0; k < readers; ++k) {
            // Sets, so a code read twice on a page counts once. With A and B wanted and A, A and C
            // read, this gives one found, one false and two expected.
            const std::set<std::string> want(file.codes.begin(), file.codes.end());
            const std::set<std::string> got(results[k].begin(), results[k].end());
            int hits = 0, wrong = 0;
            for (const std::string& c : got)
                (want.count(c) ? hits : wrong) += 1;
            t[k].found += hits;
            t[k].expected += int(want.size());
            t[k].falseCodes += wrong;
            // The median over the rounds keeps a single disturbed round out of the file's time;
            // the group figure is later the median of these values.
            t[k].ms.push_back(median(times[k]));
            line.found[k] = hits;
            line.wrong[k] = wrong;
            line.ms[k] = median(times[k]);
        }
        line.loadMs = median(loadTimes);
        line.peerLoadMs = median(peerLoadTimes);
        groupLoadMs[size_t(g - groups.begin())].push_back(line.loadMs);
        groupPeerLoadMs[size_t(g - groups.begin())].push_back(line.peerLoadMs);
        lines.push_back(line);
    }
#ifdef HAVE_ZXING
    // After loading: our engine on our loader's picture against zxing-cpp's scan of the peers'
    // loader's picture, per A4 file interleaved; each side gets a fresh copy that is not timed.
    std::vector<std::string> scanGroups;
    std::vector<std::vector<double>> scanOurs, scanZxing;  // group -> file medians
    for (const File& file : files) {
        if (file.group.rfind("A4", 0) != 0)
            continue;
        const lectorin::GreyImage ourPicture = lectorin::loadGreyImage(lectorin::fromUtf8(file.path));
        Grey peerPicture;
        // A file that either side cannot load is left out for both, so the two medians always
        // cover the same files.
        if (!ourPicture.error.empty() || !loadForPeer(file.path, peerPicture))
            continue;
        auto g = std::find(scanGroups.begin(), scanGroups.end(), file.group);
        if (g == scanGroups.end()) {
            scanGroups.push_back(file.group);
            scanOurs.emplace_back();
            scanZxing.emplace_back();
            g = scanGroups.end() - 1;
        }
        std::vector<double> ours, zxing;
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                // Ours goes first in even rounds, zxing-cpp in odd ones.
                if ((k + r) % 2 == 0) {
                    lectorin::GreyImage picture = ourPicture;
                    lectorin::vornstring error;
                    const auto t0 = std::chrono::steady_clock::now();
                    const lectorin::vornstring codes = lectorin::recognizeImage(picture, 1, error);
                    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                    benchKeep(codes.size());
                } else {
                    Grey picture = peerPicture;
                    const auto t0 = std::chrono::steady_clock::now();
                    const ZXing::ImageView view(picture.px.data(), picture.width, picture.height, ZXing::ImageFormat::Lum);
                    const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
                    zxing.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                    benchKeep(results.size());
                }
            }
        }
        scanOurs[size_t(g - scanGroups.begin())].push_back(median(ours));
        scanZxing[size_t(g - scanGroups.begin())].push_back(median(zxing));
    }
#endif
    // Ours alone at other scan steps, the caller's speed control: the steps interleaved per
    // file and round, the median per file, then the median of the files of each group.
    const std::vector<int> stepList = {1, 2, 3, 4, 6, 10};
    std::vector<std::string> stepGroups;
    std::vector<std::vector<std::vector<double>>> stepMs;  // group -> step -> file medians
    std::vector<std::vector<int>> stepFound;                // group -> step -> codes found
    std::vector<int> stepExpected;
    for (const File& file : files) {
        // Without --steps every file is skipped, stepGroups stays empty and the table at the end
        // is not printed.
        if (!steps || file.group.rfind("A4", 0) != 0)
            continue;
        auto g = std::find(stepGroups.begin(), stepGroups.end(), file.group);
        if (g == stepGroups.end()) {
            stepGroups.push_back(file.group);
            stepMs.emplace_back(stepList.size());
            stepFound.emplace_back(stepList.size(), 0);
            stepExpected.push_back(0);
            g = stepGroups.end() - 1;
        }
        const size_t gi = size_t(g - stepGroups.begin());
        std::vector<std::vector<double>> times(stepList.size());
        std::vector<std::vector<std::string>> results(stepList.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < stepList.size(); ++k) {
                // The same rotation over six steps: round 0 starts with step 1, round 1 with step
                // 2. Five rounds therefore do not give every step each place once.
                const size_t which = (k + size_t(r)) % stepList.size();
                const auto t0 = std::chrono::steady_clock::now();
                results[which] = readOurs(file.path, stepList[which]);
                times[which].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
        const std::set<std::string> want(file.codes.begin(), file.codes.end());
        stepExpected[gi] += int(want.size());
        for (size_t k = 0; k < stepList.size(); ++k) {
            stepMs[gi][k].push_back(median(times[k]));
            // count is 0 or 1, so this adds the wanted codes that were read; false ones are not
            // shown in this table.
            for (const std::string& c : std::set<std::string>(results[k].begin(), results[k].end()))
                stepFound[gi][k] += int(want.count(c));
        }
    }
    // Placed after the last loop that opens the files. They go before the folder because rmdir
    // removes only an empty one.
    if (!keep || !*keep) {
        for (const File& file : files)
            std::remove(file.path.c_str());
        ::rmdir(folder.c_str());
    }

    auto header = [&](const char* first, int width) {
        std::printf("%-*s", width, first);
        for (const std::string& n : names)
            std::printf(" | %-9s found false   ms/file", n.c_str());
        // Starts at 1 to match printRatios, which fills these columns and the two loader columns
        // in the same order.
        for (size_t k = 1; k < readers; ++k)
            std::printf(" | %s", ("ours/" + names[k]).c_str());
        std::printf(" | our loader ms | peers' loader ms\n");
    };
    std::printf("EAN-13 recognition from files, %zu files (zint's symbols on A4 pages at 300 dpi and on labels), "
                "%d rounds each, interleaved;\ntime = median per file, reading the file included; "
                "zxing-cpp with ReadBarcodes (all symbols)\n\n",
                files.size(), rounds);
    std::printf("A4 pages (2480 x 3508):\n");
    header("page", 50);
    for (const Line& line : lines) {
        if (line.group.rfind("A4", 0) != 0)
            continue;
        // Both prefixes are six characters long so that the names line up. Prefix and name are cut
        // at 50 characters together, so long page names lose their end.
        const std::string kind = endsWith(line.group, "TIFF") ? "TIFF: " : "PNG:  ";
        std::printf("%-50s", (kind + line.name).substr(0, 50).c_str());
        for (size_t k = 0; k < readers; ++k)
            std::printf(" | %9d/%-3d %5d  %8.2f", line.found[k], line.expected, line.wrong[k], line.ms[k]);
        printRatios(names, line.ms, line.loadMs, line.peerLoadMs);
    }
    std::printf("\nGroups:\n");
    header("group", 20);
    // Only the counts are added up over the groups. A time over A4 pages and small labels together
    // would say little, so the last row leaves that column blank.
    std::vector<Tally> total(readers);
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        std::printf("%-20s", groups[gi].c_str());
        std::vector<double> medians(readers);
        for (size_t k = 0; k < readers; ++k) {
            const Tally& t = tallies[gi][k];
            // The group's ratio divides these medians by one another; it is not the median of the
            // ratios per file.
            medians[k] = median(t.ms);
            std::printf(" | %9d/%-3d %5d  %8.2f", t.found, t.expected, t.falseCodes, medians[k]);
            total[k].found += t.found;
            total[k].expected += t.expected;
            total[k].falseCodes += t.falseCodes;
        }
        printRatios(names, medians, median(groupLoadMs[gi]), median(groupPeerLoadMs[gi]));
    }
    std::printf("%-20s", "all");
    for (size_t k = 0; k < readers; ++k)
        std::printf(" | %9d/%-3d %5d  %8s", total[k].found, total[k].expected, total[k].falseCodes, "");
    std::printf("\nratio = our median / the peer's median per file; below 1 means ours is faster.\n"
                "our loader = the median time of our loader alone on the file (a part of our time);\n"
                "peers' loader = the same for the peers' loader (a part of each peer's time).\n");
#ifdef HAVE_ZXING
    if (!scanGroups.empty()) {
        std::printf("\nAfter loading (ours: the engine on our loader's picture; zxing-cpp: ReadBarcodes on the "
                    "peers' loader's picture), median ms per file:\n");
        std::printf("%-20s | %10s | %10s | %s\n", "group", "ours", "zxing-cpp", "ours/zxing-cpp");
        for (size_t gi = 0; gi < scanGroups.size(); ++gi) {
            // Medians over the group's files of each file's median over the rounds, as in the
            // tables above, but without any loading in them.
            const double o = median(scanOurs[gi]), z = median(scanZxing[gi]);
            std::printf("%-20s | %10.2f | %10.2f | %14.2f\n", scanGroups[gi].c_str(), o, z, z > 0 ? o / z : 0.0);
        }
    }
#endif
    if (!stepGroups.empty()) {
        std::printf("\nOurs alone at other scan steps (median ms per file, reading the file included; codes found):\n");
        std::printf("%-20s", "group");
        for (int step : stepList)
            std::printf(" | step %-2d   ms found", step);
        std::printf("\n");
        for (size_t gi = 0; gi < stepGroups.size(); ++gi) {
            std::printf("%-20s", stepGroups[gi].c_str());
            for (size_t k = 0; k < stepList.size(); ++k)
                std::printf(" | %9.2f  %3d/%-3d", median(stepMs[gi][k]), stepFound[gi][k], stepExpected[gi]);
            std::printf("\n");
        }
    }
    return 0;
}
