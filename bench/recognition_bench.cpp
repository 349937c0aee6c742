// EAN-13 recognition: our line-scanning engine against zbar and zxing-cpp (EAN-13 only) on the
// same generated pictures, in one run. For every picture and round the three readers run one
// after another, their order turning each round; per picture the median of the rounds is
// kept. Printed per group: codes found, false codes and time per picture for each reader, and
// the ratio of our time to zbar's. zxing-cpp is asked for one symbol per picture (see below).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef HAVE_ZBAR
#include <zbar.h>
#endif
#ifdef HAVE_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include "PEAN13Generator.h"
#include "RecognitionEngine.h"

namespace {

struct Picture {
    std::string group;
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> px;
    std::vector<std::string> codes;  // what it holds

    unsigned char& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

std::string withCheckDigit(const std::string& twelve)
{
    return twelve + getEan13CS(twelve);
}

// Draws a symbol of `digits` (13) with its bars `module` pixels wide, `heightModules` tall,
// turned by `degrees` about its centre, at (cx, cy) of the picture. Light fill around it is the
// picture's own. Sampling is by area (4 x 4 sub-samples), so edges come out grey like a scan.
void drawSymbol(Picture& pic, const std::string& digits, double module, double heightModules, double degrees,
                double cx, double cy)
{
    const std::string mods = ean13Modules(digits);
    const double symW = 95 * module, symH = heightModules * module;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double reach = std::hypot(symW, symH) / 2 + 2;
    const int x0 = std::max(0, int(cx - reach)), x1 = std::min(pic.width, int(cx + reach) + 1);
    const int y0 = std::max(0, int(cy - reach)), y1 = std::min(pic.height, int(cy + reach) + 1);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            int dark = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                    const double u = c * dx + s * dy + symW / 2, v = -s * dx + c * dy + symH / 2;
                    if (u < 0 || v < 0 || u >= symW || v >= symH)
                        continue;
                    dark += mods[size_t(u / module)] == '1';
                }
            }
            if (dark)
                pic.at(x, y) = static_cast<unsigned char>(pic.at(x, y) * (16 - dark) / 16);
        }
    }
}

void blurAndNoise(Picture& pic, double sigma, std::mt19937& rng)
{
    std::vector<unsigned char> src = pic.px;
    std::normal_distribution<double> noise(0.0, sigma);
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= pic.width || yy >= pic.height)
                        continue;
                    sum += src[size_t(yy) * size_t(pic.width) + size_t(xx)];
                    ++n;
                }
            const double v = double(sum) / n + noise(rng);
            pic.at(x, y) = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(v))));
        }
    }
}

// Dark strokes of text-like size scattered over a page, away from the codes' boxes.
void scatterText(Picture& pic, std::mt19937& rng, int lines, int top, int bottom)
{
    std::uniform_int_distribution<int> glyphW(8, 22), gap(4, 14), stroke(3, 5);
    for (int l = 0; l < lines; ++l) {
        const int y = top + (bottom - top) * l / std::max(1, lines);
        for (int x = 200; x < pic.width - 200;) {
            const int w = glyphW(rng), h = 30, t = stroke(rng);
            for (int yy = y; yy < y + h && yy < pic.height; ++yy)
                for (int xx = x; xx < x + w && xx < pic.width; ++xx)
                    if (xx - x < t || yy - y < t || (rng() % 9 == 0))
                        pic.at(xx, yy) = 20;
            x += w + gap(rng);
        }
    }
}

std::vector<Picture> makePictures()
{
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<int> digit(0, 9);
    auto randomCode = [&]() {
        std::string twelve;
        for (int i = 0; i < 12; ++i)
            twelve.push_back(char('0' + digit(rng)));
        return withCheckDigit(twelve);
    };
    std::vector<Picture> pictures;
    for (int scale = 1; scale <= 4; ++scale) {
        for (int turn : {0, 90, 180, 270, 45}) {
            for (bool noisy : {false, true}) {
                Picture p;
                p.group = std::to_string(scale) + " px/module";
                p.name = p.group + ", " + std::to_string(turn) + " deg" + (noisy ? ", blur+noise" : "");
                const double len = (95 + 30) * scale, tall = 60 * scale;
                const int side = int(std::hypot(len, tall)) + 40;
                p.width = side;
                p.height = side;
                p.px.assign(size_t(side) * size_t(side), 235);
                const std::string code = randomCode();
                // Square turns put the bar edges on pixel edges, as a printed code scanned
                // square on would; 45 degrees and blur give grey edges.
                const double halfW = 95 * scale / 2.0, halfH = 60 * scale / 2.0;
                const bool upright = turn == 0 || turn == 180;
                const double cx = (side / 2) + ((upright ? halfW : halfH) - std::floor(upright ? halfW : halfH));
                const double cy = (side / 2) + ((upright ? halfH : halfW) - std::floor(upright ? halfH : halfW));
                drawSymbol(p, code, scale, 60, turn, cx, cy);
                if (noisy)
                    blurAndNoise(p, 10.0, rng);
                p.codes = {code};
                pictures.push_back(std::move(p));
            }
        }
    }
    // A4 at 300 dpi: codes of 0.33 mm modules (3.9 px) and larger, some text.
    struct Page {
        const char* name;
        int codes;
        double module;
        double turn;
        bool noisy;
    } pages[] = {
        {"A4, one code", 1, 3.9, 0, false},
        {"A4, one code, blur+noise", 1, 3.9, 0, true},
        {"A4, two codes", 2, 3.9, 0, false},
        {"A4, one code upside down", 1, 3.9, 180, false},
        {"A4, one code sideways, blur+noise", 1, 4.0, 90, true},
        {"A4, one small code (2.6 px)", 1, 2.6, 0, false},
        {"A4, text only", 0, 3.9, 0, false},
        {"A4, blank, noise", 0, 3.9, 0, true},
    };
    for (const Page& pg : pages) {
        Picture p;
        p.group = "A4 page";
        p.name = pg.name;
        p.width = 2480;
        p.height = 3508;
        p.px.assign(size_t(p.width) * size_t(p.height), 240);
        if (std::string(pg.name) != "A4, blank, noise")
            scatterText(p, rng, 40, 300, 2300);
        for (int i = 0; i < pg.codes; ++i) {
            const std::string code = randomCode();
            drawSymbol(p, code, pg.module, 70, pg.turn, 700 + 1100 * i, 2900);
            p.codes.push_back(code);
        }
        if (pg.noisy)
            blurAndNoise(p, 8.0, rng);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

struct Reader {
    const char* name;
    std::function<std::vector<std::string>(const Picture&)> read;
};

std::vector<std::string> splitSpaces(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::vector<std::string> readOurs(lectorin::GreyImage& image)
{
    lectorin::vornstring error;
    return splitSpaces(lectorin::toUtf8(lectorin::recognizeImage(image, 1, error)));
}

#ifdef HAVE_ZBAR
struct ZbarReader {
    zbar::zbar_image_scanner_t* scanner = nullptr;
    ZbarReader()
    {
        scanner = zbar::zbar_image_scanner_create();
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_EAN13, zbar::ZBAR_CFG_ENABLE, 1);
    }
    ~ZbarReader() { zbar::zbar_image_scanner_destroy(scanner); }
    std::vector<std::string> read(const Picture& p)
    {
        zbar::zbar_image_t* im = zbar::zbar_image_create();
        zbar::zbar_image_set_format(im, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(im, unsigned(p.width), unsigned(p.height));
        zbar::zbar_image_set_data(im, p.px.data(), p.px.size(), nullptr);
        std::vector<std::string> out;
        if (zbar::zbar_scan_image(scanner, im) > 0) {
            for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(im); s; s = zbar::zbar_symbol_next(s))
                out.push_back(zbar::zbar_symbol_get_data(s));
        }
        zbar::zbar_image_destroy(im);
        return out;
    }
};
#endif

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Tally {
    int found = 0;
    int expected = 0;
    int falseCodes = 0;
    std::vector<double> ms;  // per-picture medians
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }

    const std::vector<Picture> pictures = makePictures();
    // BENCH_DUMP=<folder> writes every picture there as PGM, to look at or feed to other readers.
    if (const char* dump = std::getenv("BENCH_DUMP")) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::string path = std::string(dump) + "/picture_" + std::to_string(i) + ".pgm";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fprintf(f, "P5\n%d %d\n255\n", pictures[i].width, pictures[i].height);
                std::fwrite(pictures[i].px.data(), 1, pictures[i].px.size(), f);
                std::fclose(f);
            }
        }
    }
    std::vector<std::string> names = {"ours"};
#ifdef HAVE_ZBAR
    ZbarReader zbarReader;
    names.push_back("zbar");
#endif
#ifdef HAVE_ZXING
    names.push_back("zxing-cpp");
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::EAN13);
#endif
    const size_t readers = names.size();

    // group -> reader -> tally, in the order groups first appear
    std::vector<std::string> groups;
    std::vector<std::vector<Tally>> tallies;
    lectorin::GreyImage scratch;
    for (const Picture& p : pictures) {
        auto g = std::find(groups.begin(), groups.end(), p.group);
        if (g == groups.end()) {
            groups.push_back(p.group);
            tallies.emplace_back(readers);
            g = groups.end() - 1;
        }
        std::vector<Tally>& t = tallies[size_t(g - groups.begin())];
        std::vector<std::vector<double>> times(readers);
        std::vector<std::vector<std::string>> results(readers);
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < readers; ++k) {
                const size_t which = (k + size_t(r)) % readers;
                std::vector<std::string> got;
                double ms = 0;
                if (which == 0) {
                    scratch.width = p.width;
                    scratch.height = p.height;
                    scratch.pixels = p.px;  // the engine sharpens in place; the copy is not timed
                    const auto t0 = std::chrono::steady_clock::now();
                    got = readOurs(scratch);
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                }
#ifdef HAVE_ZBAR
                else if (names[which] == std::string("zbar")) {
                    const auto t0 = std::chrono::steady_clock::now();
                    got = zbarReader.read(p);
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                }
#endif
#ifdef HAVE_ZXING
                else {
                    const auto t0 = std::chrono::steady_clock::now();
                    // One symbol per call: the multi-symbol reader of this zxing-cpp build stops on an
                    // assertion in its result merging for some of these pictures.
                    const ZXing::ImageView view(p.px.data(), p.width, p.height, ZXing::ImageFormat::Lum);
                    const ZXing::Result res = ZXing::ReadBarcode(view, hints);
                    if (res.isValid())
                        got.push_back(res.text());
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                }
#endif
                times[which].push_back(ms);
                results[which] = got;
            }
        }
        for (size_t k = 0; k < readers; ++k) {
            const std::set<std::string> want(p.codes.begin(), p.codes.end());
            std::set<std::string> got(results[k].begin(), results[k].end());
            int hits = 0, wrong = 0;
            for (const std::string& c : got)
                (want.count(c) ? hits : wrong) += 1;
            t[k].found += hits;
            t[k].expected += int(want.size());
            t[k].falseCodes += wrong;
            t[k].ms.push_back(median(times[k]));
            if (std::getenv("BENCH_VERBOSE"))
                std::printf("%-40s %-10s found %d/%zu false %d  %.2f ms\n", p.name.c_str(), names[k].c_str(), hits,
                            want.size(), wrong, median(times[k]));
        }
    }

    std::printf("EAN-13 recognition, %zu pictures, %d rounds each, interleaved; time = median per picture\n",
                pictures.size(), rounds);
    std::printf("%-16s", "group");
    for (const std::string& n : names)
        std::printf(" | %-10s found false  ms/pic", n.c_str());
    std::printf(" | ours/zbar\n");
    Tally total[3];
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        std::printf("%-16s", groups[gi].c_str());
        for (size_t k = 0; k < readers; ++k) {
            const Tally& t = tallies[gi][k];
            std::printf(" | %4d/%-4d %5d  %8.2f", t.found, t.expected, t.falseCodes, median(t.ms));
            total[k].found += t.found;
            total[k].expected += t.expected;
            total[k].falseCodes += t.falseCodes;
        }
        if (readers > 1 && names[1] == "zbar" && median(tallies[gi][1].ms) > 0)
            std::printf(" | %.2f", median(tallies[gi][0].ms) / median(tallies[gi][1].ms));
        std::printf("\n");
    }
    std::printf("%-16s", "all");
    for (size_t k = 0; k < readers; ++k)
        std::printf(" | %4d/%-4d %5d  %8s", total[k].found, total[k].expected, total[k].falseCodes, "");
    std::printf("\n");
    return 0;
}
