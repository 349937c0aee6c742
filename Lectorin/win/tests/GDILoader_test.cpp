// The Windows build's loader over our GDI+ layer: every format through GDI+, grey as
// (R + G + B) / 3 of a 32-bit RGB lock, top row first, GDI+ started and shut down per load.
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <gdiplus.h>

#include "LectorinTestImages.h"

using lectorin::GreyImage;

namespace {

std::string temp(const std::string& name) { return testsupport::tempDir() + "/" + name; }

// Takes the same route as a caller would: the factory chooses the loader from the path, the cast
// confirms which class came back, and that same object does the load. The tests below that read
// whole images go through here.
GreyImage loadWindows(const std::string& path)
{
    std::unique_ptr<lectorin::ImageLoader> loader(lectorin::createImageLoader(lectorintest::u16(path)));
    // EXPECT, because ASSERT leaves with a bare return and so cannot be used in a function that
    // returns a value.
    EXPECT_NE(dynamic_cast<lectorin::GDILoader*>(loader.get()), nullptr);
    return loader->load(lectorintest::u16(path));
}

// RGB pages, top row first.
bool writeRgbTiff(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<std::vector<unsigned char>>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    for (const auto& data : pages) {
        // Tags belong to one directory of the file, so every page has to set them again before its
        // rows are written.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        // Rows are packed without padding: row y starts at byte y * width * 3, so in a 2 pixel
        // wide page row 1 starts at byte 6. The cast away from const is there for libtiff's
        // non-const buffer parameter; the data is only read.
        for (uint32_t y = 0; y < height; ++y)
            TIFFWriteScanline(tif, const_cast<unsigned char*>(data.data() + size_t(y) * width * 3), y, 0);
        // Ends the current page; the next round of the loop then fills a new directory.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// After a load GDI+ is down again: a bitmap made now finds it not started.
bool gdiplusIsDown()
{
    const std::u16string path = u"/no/such/file.png";
    // The file does not exist, so the bitmap fails either way. Only the status tells whether GDI+
    // was down or merely found no file.
    Gdiplus::Bitmap probe(path.c_str());
    return probe.GetLastStatus() == Gdiplus::GdiplusNotInitialized;
}

} // namespace

TEST(GDILoader, EveryPathGoesToGdiplus)
{
    // No such files are created: only the choice of loader is checked, for lower and upper case
    // extensions and for a name with none.
    for (const char* name : {"scan.tif", "scan.TIF", "scan.tiff", "scan.png", "scan"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<lectorin::ImageLoader> loader(lectorin::createImageLoader(lectorintest::u16(name)));
        EXPECT_NE(dynamic_cast<lectorin::GDILoader*>(loader.get()), nullptr);
    }
}

TEST(GDILoader, ColourTiffIsAveragedTopRowFirst)
{
    // Two pages; only the first is read. By hand: (30 + 60 + 91) / 3 = 60, (255 + 0 + 0) / 3 = 85,
    // the second row white.
    const std::vector<unsigned char> first = {30, 60, 91, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // All black, so a loader that took the wrong page would return zeros instead of 60, 85, 255,
    // 255.
    const std::vector<unsigned char> second(12, 0);
    const std::string path = temp("colour.tif");
    ASSERT_TRUE(writeRgbTiff(path, 2, 2, {first, second}));
    for (const char* copy : {"colour.tif", "colour.TIFF"}) {
        SCOPED_TRACE(copy);
        const std::string at = temp(copy);
        // The first name is the source file itself; opening it for output would truncate it before
        // it was read. The streams close at the end of this block, so the copy is complete before
        // the load.
        if (at != path) {
            std::ifstream in(path, std::ios::binary);
            std::ofstream out(at, std::ios::binary);
            out << in.rdbuf();
        }
        const GreyImage image = loadWindows(at);
        ASSERT_TRUE(image.error.empty()) << lectorintest::u8(image.error);
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.pixels, (std::vector<unsigned char>{60, 85, 255, 255}));
        EXPECT_TRUE(gdiplusIsDown());
    }
}

TEST(GDILoader, PngKeepsTopRowFirstAndGreyValues)
{
    lectorintest::Grey g(3, 2);
    // Six different values, so a swapped row or column shows up. A grey v comes back exactly, as
    // (v + v + v) / 3 = v.
    g.px = {0, 17, 200, 255, 128, 1};
    const std::string path = temp("grey.png");
    ASSERT_TRUE(lectorintest::writePng(path, g));
    const GreyImage image = loadWindows(path);
    ASSERT_TRUE(image.error.empty());
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, g.px);

    // A colour PNG: (R + G + B) / 3, truncated; alpha is not used. By hand: 62 / 3 = 20,
    // 764 / 3 = 254.
    const unsigned char rgba[] = {10, 20, 32, 0, 255, 255, 254, 255};
    const std::string colour = temp("colour.png");
    // The row stride is 8, two pixels of 4 bytes. The first pixel has alpha 0, so blending or
    // premultiplying would change its 20; rounding instead of truncating would give 21 and 255.
    ASSERT_NE(stbi_write_png(colour.c_str(), 2, 1, 4, rgba, 8), 0);
    const GreyImage c = loadWindows(colour);
    ASSERT_TRUE(c.error.empty());
    EXPECT_EQ(c.pixels, (std::vector<unsigned char>{20, 254}));
    EXPECT_TRUE(gdiplusIsDown());
}

TEST(GDILoader, UnreadableFilesGiveTheOneErrorText)
{
    const std::string garbage = temp("garbage.png");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load.
    std::ofstream(garbage) << "not a picture";
    const std::string empty = temp("empty.bmp");
    std::ofstream(empty).flush();
    // Four ways to fail: a missing file, wrong content, zero bytes and a directory.
    for (const std::string& path : {std::string("/no/such/file.png"), garbage, empty, testsupport::tempDir()}) {
        SCOPED_TRACE(path);
        const GreyImage image = loadWindows(path);
        EXPECT_EQ(lectorintest::u8(image.error), "No image file or bad format");
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.pixels.empty());
        // The shutdown has to happen on the failing paths as well.
        EXPECT_TRUE(gdiplusIsDown());
    }
}

TEST(GDILoader, ThirtyTwoBitLockOfTheLayer)
{
    // What the loader relies on: blue in the lowest byte, then green, then red; 4 bytes a pixel.
    const std::string path = temp("lock.tif");
    ASSERT_TRUE(writeRgbTiff(path, 2, 1, {{1, 2, 3, 4, 5, 6}}));
    // The layer is called directly here, without the loader, so the test has to start GDI+ itself
    // and keep the token for the shutdown.
    uintptr_t token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    const std::u16string wide(path.begin(), path.end());
    Gdiplus::GpBitmap* bitmap = nullptr;
    ASSERT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromFile(wide.c_str(), &bitmap), Gdiplus::Ok);
    const Gdiplus::Rect rect(0, 0, 2, 1);
    Gdiplus::BitmapData data;
    ASSERT_EQ(Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead,
                                                     Gdiplus::PixelFormat32bppRGB, &data),
              Gdiplus::Ok);
    EXPECT_EQ(data.Stride, 8);
    const auto* bytes = static_cast<const unsigned char*>(data.Scan0);
    // The file's pixel 1, 2, 3 comes back reversed. The fourth byte is left out of the comparison
    // because this format gives it no meaning.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), (std::vector<unsigned char>{3, 2, 1}));
    EXPECT_EQ(std::vector<unsigned char>(bytes + 4, bytes + 7), (std::vector<unsigned char>{6, 5, 4}));
    // Locked twice is refused; after the unlock the bitmap goes.
    Gdiplus::BitmapData again;
    EXPECT_NE(Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead,
                                                     Gdiplus::PixelFormat32bppRGB, &again),
              Gdiplus::Ok);
    // Unlocks with the data of the first lock, the one that succeeded.
    EXPECT_EQ(Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::DllExports::GdipDisposeImage(bitmap), Gdiplus::Ok);
    // No bitmap: sides stay as the caller set them.
    Gdiplus::UINT width = 0;
    EXPECT_EQ(Gdiplus::DllExports::GdipGetImageWidth(nullptr, &width), Gdiplus::InvalidParameter);
    EXPECT_EQ(width, 0u);
    // Comes last, since GDI+ objects must be gone before the shutdown.
    Gdiplus::GdiplusShutdown(token);
}
