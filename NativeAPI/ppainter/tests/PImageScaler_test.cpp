// The logo scaler over stb_image_resize.
#include <gtest/gtest.h>

#include "PImageScaler.h"

namespace {

// Fills a w × h picture with one colour, four bytes a pixel in the order r, g, b, a and no padding
// between rows.
PByteArray solid(unsigned int w, unsigned int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    // The 4ull factor comes first so the whole product is computed in 64 bits.
    PByteArray bytes(static_cast<unsigned long>(4ull * w * h));
    for (unsigned long i = 0; i < bytes.size(); i += 4) {
        bytes.data()[i] = r;
        bytes.data()[i + 1] = g;
        bytes.data()[i + 2] = b;
        bytes.data()[i + 3] = a;
    }
    return bytes;
}

TEST(PImageScaler, FlatColourSurvivesBothWays)
{
    // A resampling filter whose weights sum to one keeps a flat colour exactly.
    struct Case {
        unsigned int w, h, nw, nh;
    };
    // One shrink by 12.5, one enlargement by 10, and a single pixel stretched by different factors
    // across and down.
    const Case cases[] = {{200, 100, 16, 8}, {3, 5, 30, 50}, {1, 1, 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.nw) + "x" +
                     std::to_string(c.nh));
        const PByteArray out = PImageScaler::resizeRgba(solid(c.w, c.h, 10, 200, 30, 255), c.w, c.h, c.nw, c.nh);
        // Must precede the loop: an empty result would otherwise pass without a single byte
        // compared.
        ASSERT_EQ(out.size(), 4ul * c.nw * c.nh);
        for (unsigned long i = 0; i < out.size(); i += 4) {
            ASSERT_EQ(out.constData()[i], 10) << i;
            ASSERT_EQ(out.constData()[i + 1], 200) << i;
            ASSERT_EQ(out.constData()[i + 2], 30) << i;
            ASSERT_EQ(out.constData()[i + 3], 255) << i;
        }
    }
}

TEST(PImageScaler, RefusesWhatItCannotScale)
{
    // 16 bytes, exactly enough for 2 × 2, so each case below fails only for its stated reason; 3 ×
    // 3 would need 36.
    const PByteArray four = solid(2, 2, 1, 2, 3, 4);
    struct Case {
        const char* why;
        PByteArray pixels;
        unsigned int w, h, nw, nh;
    };
    // In the last case a row takes 0x40000000 × 4 = 2^32 bytes, more than an int holds.
    const Case cases[] = {
        {"zero source width", four, 0, 2, 4, 4},
        {"zero source height", four, 2, 0, 4, 4},
        {"zero target size", four, 2, 2, 0, 4},
        {"fewer bytes than 3 x 3 pixels", four, 3, 3, 4, 4},
        {"no bytes", PByteArray(), 2, 2, 4, 4},
        {"target beyond int strides", four, 2, 2, 0x40000000u, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Refusal shows as an empty array.
        EXPECT_EQ(PImageScaler::resizeRgba(c.pixels, c.w, c.h, c.nw, c.nh).size(), 0ul);
    }
}

} // namespace
