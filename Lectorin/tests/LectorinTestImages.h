/*
 * Makes grey pictures in memory for tests and moves them between a Grey, a PNG file and the
 * engine's GreyImage. A symbol is drawn by the external zint program into a temporary PNG and read
 * back; padding, stacking and turning each return a new picture, so calls can be nested. Failure
 * to make or read a picture shows as an empty result, not an exception or a test failure, so a
 * caller has to check for that before using it.
 */
#pragma once
// Pictures for the recognition tests: zint-made symbols, turned, padded and stacked, written
// as PNG through stb_image_write.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "ImageLoader.h"
#include "RecognitionEngine.h"
#include "testsupport.h"

namespace lectorintest {

// Rows run top to bottom, one byte a pixel without padding, so px must hold width * height bytes;
// code that changes one of the three fields has to keep the others in step.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> px;

    Grey() = default;
    Grey(int w, int h, unsigned char fill = 255) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}
    // Unchecked: in a picture 10 wide, at(10, 0) is index 10, the same byte as at(0, 1).
    unsigned char& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
    unsigned char at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// Every field of every candidate, in order.
inline void expectSameCandidates(const std::vector<lectorin::BarcodeCandidate>& got,
                                 const std::vector<lectorin::BarcodeCandidate>& want)
{
    // Stops here on a size mismatch, since the loop indexes both vectors; ASSERT_EQ leaves only
    // this function, and the calling test runs on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].start, want[k].start);
        EXPECT_EQ(got[k].end, want[k].end);
        EXPECT_EQ(got[k].line, want[k].line);
        EXPECT_EQ(got[k].pass, want[k].pass);
        EXPECT_EQ(got[k].text, want[k].text);
        EXPECT_EQ(got[k].score, want[k].score);
        EXPECT_EQ(got[k].count, want[k].count);
    }
}

inline lectorin::vornstring u16(const std::string& s)
{
    return lectorin::fromUtf8(s);
}

inline std::string u8(const lectorin::vornstring& s)
{
    return lectorin::toUtf8(s);
}

inline bool writePng(const std::string& path, const Grey& g)
{
    return stbi_write_png(path.c_str(), g.width, g.height, 1, g.px.data(), g.width) != 0;
}

inline Grey readPng(const std::string& path)
{
    Grey g;
    int n = 0;
    // The final 1 makes stb_image convert to one channel; n receives the file's own channel count
    // and is not used.
    unsigned char* data = stbi_load(path.c_str(), &g.width, &g.height, &n, 1);
    if (!data)
        return Grey();
    g.px.assign(data, data + size_t(g.width) * size_t(g.height));
    stbi_image_free(data);
    return g;
}

// A zint picture (PNG, grey) of a symbol; `extra` are further zint options such as --rotate=90.
// Empty when zint is missing or fails.
inline Grey zintPicture(int symbology, const std::string& data, int scale, const std::vector<std::string>& extra = {})
{
    if (!testsupport::haveTool("zint"))
        return Grey();
    // One counter for the whole process, so a later picture does not overwrite the file of an
    // earlier one.
    static int serial = 0;
    const std::string path = testsupport::tempDir() + "/zint_" + std::to_string(++serial) + ".png";
    std::vector<std::string> argv = {"zint", "-b", std::to_string(symbology), "-d", data, "--filetype=png",
                                     "--scale=" + std::to_string(scale), "-o", path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const testsupport::RunResult r = testsupport::run(argv);
    if (r.exitCode != 0)
        return Grey();
    return readPng(path);
}

// zint's module row of a linear symbol (its --dump output as '0'/'1').
inline std::string zintModules(int symbology, const std::string& data)
{
    if (!testsupport::haveTool("zint"))
        return std::string();
    const testsupport::RunResult r = testsupport::run({"zint", "-b", std::to_string(symbology), "-d", data, "--dump"});
    if (r.exitCode != 0)
        return std::string();
    std::string bits;
    for (char c : r.out) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (c == '\n')
            break;
        if (v < 0)
            continue;
        // Each hex digit is four modules, highest bit first: B2 becomes 10110010. The length is
        // thus a multiple of four.
        for (int b = 3; b >= 0; --b)
            bits.push_back((v >> b) & 1 ? '1' : '0');
    }
    return bits;
}

inline Grey pad(const Grey& g, int border, unsigned char fill = 255)
{
    Grey out(g.width + 2 * border, g.height + 2 * border, fill);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            out.at(x + border, y + border) = g.at(x, y);
    return out;
}

// Places b below a with `gap` light rows between them.
inline Grey stack(const Grey& a, const Grey& b, int gap)
{
    // Both pictures start at the left edge; the gap and the space beside the narrower one keep the
    // constructor's 255.
    Grey out(std::max(a.width, b.width), a.height + gap + b.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.at(x, y) = a.at(x, y);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            out.at(x, a.height + gap + y) = b.at(x, y);
    return out;
}

// Turned by `degrees` about the centre onto a canvas that holds all of it, bilinear, light fill.
inline Grey rotate(const Grey& g, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // The turned picture's bounding box: 100 x 100 at 45 degrees needs 141.4, so 142 each way.
    const int w = int(std::ceil(std::fabs(g.width * c) + std::fabs(g.height * s)));
    const int h = int(std::ceil(std::fabs(g.width * s) + std::fabs(g.height * c)));
    Grey out(w, h);
    const double cx = g.width / 2.0, cy = g.height / 2.0, ox = w / 2.0, oy = h / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Works backwards from each output pixel's centre to its source point, so no output
            // pixel is left unfilled; positive degrees turn clockwise on screen.
            const double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
            const double sx = c * dx + s * dy + cx - 0.5, sy = -s * dx + c * dy + cy - 0.5;
            // floor, not a plain cast: sx = -0.3 must give x0 = -1 and fx = 0.7, so edge pixels
            // blend with the light surround.
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            auto px = [&](int xx, int yy) -> double {
                return xx < 0 || yy < 0 || xx >= g.width || yy >= g.height ? 255.0 : g.at(xx, yy);
            };
            const double v = (1 - fy) * ((1 - fx) * px(x0, y0) + fx * px(x0 + 1, y0))
                             + fy * ((1 - fx) * px(x0, y0 + 1) + fx * px(x0 + 1, y0 + 1));
            out.at(x, y) = static_cast<unsigned char>(std::lround(v));
        }
    }
    return out;
}

inline lectorin::GreyImage toGreyImage(const Grey& g)
{
    lectorin::GreyImage im;
    im.width = g.width;
    im.height = g.height;
    im.pixels = g.px;
    return im;
}

} // namespace lectorintest
