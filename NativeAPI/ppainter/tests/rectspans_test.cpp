// Rectangles and fills painted in whole spans against a pixel-by-pixel model of the same
// rules: clipping to the image, rectangles that only touch drawing nothing, the 1-bit
// pixel rule and the unpadded most-significant-bit-first rows of a 1-bit image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PImage.h"
#include "PPainter.h"

namespace {

const unsigned int kMaxBytes = 16777215;

// A device that keeps one 32-bit value a pixel and fills rectangles one pixel at a time.
class PixelModel : public PAbstractPaintDevice
{
public:
    PixelModel(unsigned int w, unsigned int h) : w_(w), h_(h), pixels_(size_t(w) * h, 0) {}

    unsigned int width() const override { return w_; }
    unsigned int height() const override { return h_; }
    unsigned int bitsPerPixel() const override { return 32; }
    unsigned int pitch() const override { return 4 * w_; }
    unsigned char* pixelData() override { return nullptr; }
    const unsigned char* pixelData() const override { return nullptr; }
    void fill(unsigned int color) override { std::fill(pixels_.begin(), pixels_.end(), color); }
    void setPixel(int x, int y, unsigned int color) override
    {
        if (x >= 0 && y >= 0 && unsigned(x) < w_ && unsigned(y) < h_)
            pixels_[size_t(y) * w_ + unsigned(x)] = color;
    }
    unsigned int getPixel(int x, int y) const override
    {
        if (x >= 0 && y >= 0 && unsigned(x) < w_ && unsigned(y) < h_)
            return pixels_[size_t(y) * w_ + unsigned(x)];
        return 0;
    }
    void drawRect(int x, int y, unsigned int w, unsigned int h, unsigned int, unsigned int brush) override
    {
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, w_), y1 = std::min<int64_t>(int64_t(y) + h, h_);
        for (int64_t row = y0; row < y1; ++row)
            for (int64_t col = x0; col < x1; ++col)
                setPixel(static_cast<int>(col), static_cast<int>(row), brush);
    }

private:
    unsigned int w_, h_;
    std::vector<unsigned int> pixels_;
};

// The 1-bit rule: white for a nonzero alpha with a nonzero colour part.
bool white(unsigned int color)
{
    return color >= 0x01000000u && (color & 0x00FFFFFFu) != 0;
}

// The model's pixels packed as a 1-bit image stores them: row after row, no padding. The
// unused low bits of the last byte are set, as the white fill of a new image leaves them.
std::vector<unsigned char> packed(const PixelModel& model)
{
    const uint64_t count = uint64_t(model.width()) * model.height();
    std::vector<unsigned char> out(static_cast<size_t>((count + 7) / 8), 0);
    for (uint64_t i = 0; i < 8 * uint64_t(out.size()); ++i)
        if (i >= count || white(model.getPixel(static_cast<int>(i % model.width()), static_cast<int>(i / model.width()))))
            out[i / 8] = static_cast<unsigned char>(out[i / 8] | (0x80u >> (i % 8)));
    return out;
}

std::vector<unsigned char> bytesOf(const PImage& image)
{
    const PByteArray data = image.data();
    return std::vector<unsigned char>(data.constData(), data.constData() + data.size());
}

// The low bytes of a value, as an image of that depth keeps a pixel.
unsigned int lowBytes(unsigned int value, unsigned int bitsPerPixel)
{
    return bitsPerPixel >= 32 ? value : (value & ((1u << bitsPerPixel) - 1));
}

struct Rect {
    int x, y;
    unsigned int w, h;
};

// Fixed-seed generator, so a failing case can be replayed.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int between(int lo, int hi) { return lo + static_cast<int>(next() % uint32_t(hi - lo + 1)); }
};

// Hand-picked rectangles for an image w × h: byte edges, single bytes, full-width bands that
// run across row ends, clipping on every side, touching edges, empty and huge extents.
std::vector<Rect> edgeRects(unsigned int w, unsigned int h)
{
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    std::vector<Rect> rects = {
        {0, 0, w, h},           {0, 0, 1, 1},           {iw - 1, ih - 1, 1, 1}, {0, 0, w, 1},
        {0, ih - 1, w, 1},      {0, 1, w, h / 2},       {1, 0, w - 1, h},       {0, 0, w - 1, h},
        {-3, -2, 5, 4},         {iw - 2, ih - 2, 9, 9}, {-100, 1, 1000, 1},     {2, -100, 3, 1000},
        {iw, 0, 5, 5},          {0, ih, 5, 5},          {-5, 0, 5, 5},          {0, -5, 5, 5},
        {1, 1, 0, 3},           {1, 1, 3, 0},           {3, 0, 1, h},           {7, 0, 1, h},
        {8, 0, 1, h},           {7, 0, 2, h},           {8, 1, 8, 2},           {6, 2, 11, 3},
        {1, 0, 6, h},           {9, 1, 15, 1},          {-2147483647 - 1, 0, 4294967295u, 2},
        {2147483600, 0, 4000000000u, 1},
    };
    return rects;
}

std::vector<Rect> randomRects(unsigned int w, unsigned int h, uint32_t seed, int count)
{
    Lcg rng{seed};
    std::vector<Rect> rects;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    for (int i = 0; i < count; ++i)
        rects.push_back({rng.between(-4, iw + 2), rng.between(-4, ih + 2), static_cast<unsigned int>(rng.between(0, iw + 6)),
                         static_cast<unsigned int>(rng.between(0, ih + 6))});
    return rects;
}

const unsigned int kBrushes[] = {0xFFFFFFFFu, 0xFF000000u, 0x00FFFFFFu, 0xFF000001u, 0x12345678u, 0x01000100u};

TEST(RectSpans, Mono1RectanglesMatchThePixelModel)
{
    const unsigned int sizes[][2] = {{1, 1}, {1, 9}, {7, 3}, {8, 4}, {9, 5}, {13, 7}, {16, 3}, {17, 6}, {63, 4}, {64, 3}, {65, 5}};
    for (const auto& s : sizes) {
        const unsigned int w = s[0], h = s[1];
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<Rect> rects = edgeRects(w, h);
        const std::vector<Rect> more = randomRects(w, h, w * 131u + h, 200);
        rects.insert(rects.end(), more.begin(), more.end());

        PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, kMaxBytes);
        PixelModel model(w, h);
        model.fill(0xFFFFFFFFu);
        for (size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            const unsigned int brush = kBrushes[i % (sizeof kBrushes / sizeof kBrushes[0])];
            SCOPED_TRACE("rect " + std::to_string(i) + ": " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                         std::to_string(r.w) + "x" + std::to_string(r.h));
            image.drawRect(r.x, r.y, r.w, r.h, 0u, brush);
            model.drawRect(r.x, r.y, r.w, r.h, 0u, brush);
            ASSERT_EQ(bytesOf(image), packed(model));
        }
    }
}

TEST(RectSpans, Mono1RectanglesThroughTransformedPainters)
{
    // Quarter turns and a mirror about a centre, as the renderers place symbols, plus a
    // plain shift: the painter rounds the mapped corners and hands one rectangle over.
    const PTransform<double> transforms[] = {
        PTransform<double>::translationTransform(3, -2),
        PTransform<double>(0, -1, 0, 1, 0, 0, 5, 30, 1),
        PTransform<double>(-1, 0, 0, 0, -1, 0, 40, 20, 1),
        PTransform<double>(0, 1, 0, -1, 0, 0, 20.5, -3.5, 1),
        PTransform<double>(-1, 0, 0, 0, 1, 0, 37, 0, 1),
    };
    // 40 pixels make whole bytes a row, 37 do not.
    for (unsigned int w : {37u, 40u}) {
        for (size_t t = 0; t < sizeof transforms / sizeof transforms[0]; ++t) {
            const unsigned int h = 23;
            SCOPED_TRACE("width " + std::to_string(w) + ", transform " + std::to_string(t));
            PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Mono1, kMaxBytes);
            PixelModel model(w, h);
            model.fill(0xFFFFFFFFu);
            PPainter onImage(&image);
            PPainter onModel(&model);
            onImage.setTransform(transforms[t], false);
            onModel.setTransform(transforms[t], false);
            Lcg rng{static_cast<uint32_t>(7 + t)};
            for (int i = 0; i < 300; ++i) {
                const int x = rng.between(-45, 45), y = rng.between(-45, 45);
                const int rw = rng.between(-3, 20), rh = rng.between(-3, 20);
                const PColor brush(kBrushes[i % (sizeof kBrushes / sizeof kBrushes[0])], PColor::Argb);
                onImage.setBrush(brush);
                onModel.setBrush(brush);
                onImage.drawRect(x, y, rw, rh);
                onModel.drawRect(x, y, rw, rh);
            }
            onImage.end();
            onModel.end();
            EXPECT_EQ(bytesOf(image), packed(model));
        }
    }
}

TEST(RectSpans, ByteFormatsMatchThePixelModel)
{
    struct Format {
        unsigned int code, bits;
        const char* name;
    } formats[] = {{PImage::Gray8, 8, "Gray8"}, {PImage::Rgba32, 32, "Rgba32"}, {0x400, 16, "16-bit"}};
    for (const Format& f : formats) {
        for (unsigned int w : {1u, 5u, 16u, 19u}) {
            const unsigned int h = 7;
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + " x " + std::to_string(h));
            std::vector<Rect> rects = edgeRects(w, h);
            const std::vector<Rect> more = randomRects(w, h, w + f.bits, 100);
            rects.insert(rects.end(), more.begin(), more.end());

            PImage image(w, h, PColor(0xFFFFFFFFu, PColor::Argb), f.code, kMaxBytes);
            PixelModel model(w, h);
            model.fill(lowBytes(0xFFFFFFFFu, f.bits));
            for (size_t i = 0; i < rects.size(); ++i) {
                const Rect& r = rects[i];
                const unsigned int brush = kBrushes[i % (sizeof kBrushes / sizeof kBrushes[0])] + unsigned(i);
                SCOPED_TRACE("rect " + std::to_string(i));
                image.drawRect(r.x, r.y, r.w, r.h, 0u, brush);
                model.drawRect(r.x, r.y, r.w, r.h, 0u, lowBytes(brush, f.bits));
                for (unsigned int y = 0; y < h; ++y)
                    for (unsigned int x = 0; x < w; ++x)
                        ASSERT_EQ(image.getPixel(int(x), int(y)), model.getPixel(int(x), int(y)))
                            << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(RectSpans, FillRepeatsTheUnit)
{
    // Hand computation: every unit holds the colour's low bytes, least significant first.
    for (unsigned int count : {1u, 2u, 3u, 7u, 64u, 1001u}) {
        SCOPED_TRACE(count);
        PImage rgba(count, 1, PColor(0x00000000u, PColor::Argb), PImage::Rgba32, kMaxBytes);
        rgba.fill(0x11223344u);
        std::vector<unsigned char> expected;
        for (unsigned int i = 0; i < count; ++i)
            expected.insert(expected.end(), {0x44, 0x33, 0x22, 0x11});
        EXPECT_EQ(bytesOf(rgba), expected);

        PImage sixteen(1, count, PColor(0x00000000u, PColor::Argb), 0x400, kMaxBytes);
        sixteen.fill(0xABCD1234u);
        expected.clear();
        for (unsigned int i = 0; i < count; ++i)
            expected.insert(expected.end(), {0x34, 0x12});
        EXPECT_EQ(bytesOf(sixteen), expected);
    }
}

} // namespace
