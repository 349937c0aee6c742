// The wrapper's bitmaps over stb_image: PNG chunk lengths are checked against the bytes first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "png_chunks.h"
#include "testsupport.h"

namespace {

std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

} // namespace

TEST(OcraneBitmaps, PngChunksPastTheBytesAreRefusedUnread)
{
    // A 6 x 1 grey picture as stb_image_write makes it, and the files made from it.
    const testsupport::PngChunkFiles files = testsupport::pngChunkFiles(testsupport::tempDir());
    const std::string &good = files.good, &claims = files.claims, &second = files.second;
    ASSERT_EQ(good.size(), 72u);
    ASSERT_EQ(good.substr(33, 8), std::string("\0\0\0\x0F" "IDAT", 8));

    const struct {
        std::string bytes;
        Gdiplus::Status status;
        const char* why;
    } cases[] = {
        {claims, Gdiplus::UnknownImageFormat, "IDAT claims 0x6000000F bytes of 71"},
        {second, Gdiplus::UnknownImageFormat, "a second IDAT claims 2^31 - 1 bytes"},
        {good + std::string(64, '\xFF'), Gdiplus::Ok, "bytes after IEND are not walked"},
        {good, Gdiplus::Ok, "the picture itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // stb_image asked for 1.5 GiB for the first file before the check.
        const int64_t growth = testsupport::peakMemoryGrowth([&] {
            if (Gdiplus::Bitmap::fromBytes(bytesOf(c.bytes))->GetLastStatus() != c.status)
                std::_Exit(1);
        });
        ASSERT_GE(growth, 0) << "wrong status in the child";
        EXPECT_LT(growth, int64_t(256) << 20);
        const auto bitmap = Gdiplus::Bitmap::fromBytes(bytesOf(c.bytes));
        EXPECT_EQ(bitmap->GetLastStatus(), c.status);
        EXPECT_EQ(bitmap->GetWidth(), c.status == Gdiplus::Ok ? 6u : 0u);
    }
}
