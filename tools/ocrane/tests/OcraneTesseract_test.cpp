// Whole runs with the tesseract engine "Cognitive.Puma" on pictures drawn in the test.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcrEngine.h"
#include "OcraneTestUtil.h"

using namespace ocranetest;

namespace {

// Runs the wrapper from end to end: a test draws text, writes it as a picture into a temporary
// folder, writes a settings file naming the picture and the result path, starts the process and
// then reads what it left on disk. The fixture writes the engine table and sets its environment
// variable before the test body, so the table is ready before any run. Errors are read as UTF-16LE
// from the settings path plus .err. The DIB test starts no process and calls the engine's reader
// directly.
const char kPumaClsid[] = "{6B3E2F10-4C1D-4F7A-9A51-2D770E3C815A}";
const char kSentence[] = "The quick brown fox jumps over the lazy dog";

struct TesseractRun : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        dir = testsupport::tempDir();
        useEngine(dir, kPumaClsid, OCRENGINE_PATH);
    }
};

// Source: the words of the sentence drawn into the picture.
void expectWords(const std::string& text)
{
    // The search is for case-sensitive substrings, so differences in spacing or line breaks pass.
    // "The", "over" and "the" are not looked for.
    for (const char* word : {"quick", "brown", "fox", "jumps", "lazy", "dog"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
}

} // namespace

TEST_F(TesseractRun, PngAndSinglePageTiff)
{
    const Rgb page = drawText(kSentence);
    // drawText answers width 0 when FreeType or the font cannot be opened, so a missing font stops
    // the test here and not as a recognition failure.
    ASSERT_GT(page.width, 0);
    ASSERT_TRUE(writePng(dir + "/line.png", page));
    ASSERT_TRUE(writeTiff(dir + "/line.tif", {page}));
    // The TIFF is used twice with only the result's extension changed, which tests the output
    // format apart from the picture format.
    const struct {
        const char* image;
        const char* result;
    } cases[] = {{"/line.png", "/png.txt"}, {"/line.tif", "/tif.txt"}, {"/line.tif", "/tif.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Each pass rewrites the same settings.ini and looks at the same .err path; the trace
        // above tells which case failed.
        const std::string settings = writeSettings(dir, dir + c.image, dir + c.result);
        runOcrane({settings});
        EXPECT_FALSE(exists(settings + ".err")) << fromUtf16le(testsupport::readFile(settings + ".err"));
        const std::string result = testsupport::readFile(dir + c.result);
        expectWords(result);
        if (std::string(c.result).find(".html") != std::string::npos) {
            EXPECT_NE(result.find("<body>"), std::string::npos);
        }
    }
}

TEST_F(TesseractRun, ThreePageTiffToHtml)
{
    // Only the ordinals differ between the pages, so they are what shows the page order.
    const std::vector<Rgb> pages = {drawText("first page words"), drawText("second page words"), drawText("third page words")};
    ASSERT_TRUE(writeTiff(dir + "/three.tif", pages));
    const std::string settings = writeSettings(dir, dir + "/three.tif", dir + "/doc.htm");
    runOcrane({settings});
    const std::string result = testsupport::readFile(dir + "/doc.htm");
    // 12 is the length of the opening tags and 14 below that of the closing ones, so nothing may
    // stand before or after them.
    EXPECT_EQ(result.compare(0, 12, "<html><body>"), 0) << result;
    EXPECT_EQ(result.substr(result.size() - 14), "</body></html>");
    const size_t first = result.find("first"), second = result.find("second"), third = result.find("third");
    // npos is the largest size_t: without these checks a missing third page would pass the
    // comparison second < third.
    ASSERT_NE(first, std::string::npos) << result;
    ASSERT_NE(second, std::string::npos) << result;
    ASSERT_NE(third, std::string::npos) << result;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(result.find(" <br>", first), std::string::npos);
    // Page files are numbered from 0 and must be gone after the merge.
    for (const char* page : {"/doc0.htm", "/doc1.htm", "/doc2.htm"})
        EXPECT_FALSE(exists(dir + page)) << page;
    EXPECT_FALSE(exists(settings));
}

TEST_F(TesseractRun, LanguageOutsideTheTable)
{
    ASSERT_TRUE(writeTiff(dir + "/line.tif", {drawText(kSentence)}));
    const std::string settings = writeSettings(dir, dir + "/line.tif", dir + "/out.txt", 999);
    runOcrane({settings});
    // Source: the engine's own table, code 2.
    EXPECT_EQ(fromUtf16le(testsupport::readFile(settings + ".err")),
              "\r\n Ошибка распознавания изображения: " + ocrane::toUtf8(ocrengine::errorText(ocrengine::kUnknownLanguage)));
}

TEST_F(TesseractRun, LanguageDataUnreadableGivesTheHint)
{
    ASSERT_TRUE(writeTiff(dir + "/line.tif", {drawText(kSentence)}));
    const std::string settings = writeSettings(dir, dir + "/line.tif", dir + "/out.txt", 3);
    // The folder is not created here, so the language data cannot be found. The variable must be
    // set before the run and is removed right after it, or later tests in this process would
    // inherit it.
    setenv("TESSDATA_PREFIX", (dir + "/no-tessdata/").c_str(), 1);
    runOcrane({settings});
    unsetenv("TESSDATA_PREFIX");
    const std::string error = fromUtf16le(testsupport::readFile(settings + ".err"));
    EXPECT_NE(error.find("0x00000000"), std::string::npos) << error;
    EXPECT_NE(error.find("Возможно CuneiForm установлен так"), std::string::npos) << error;
    EXPECT_FALSE(exists(dir + "/out.txt"));
}

TEST(OcrEngine, DibReading)
{
    // Source: a hand-made 2 x 2 DIB, rows padded from 6 to 8 bytes, bottom row stored first.
    std::vector<unsigned char> dib(40 + 16, 0);
    // Only the first 16 header bytes are set; the other 24 keep the zeros of the vector's fill.
    const unsigned char header[] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
    std::copy(std::begin(header), std::end(header), dib.begin());
    const unsigned char rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    std::copy(std::begin(rows), std::end(rows), dib.begin() + 40);
    ocrengine::Picture p;
    ASSERT_TRUE(ocrengine::dibToRgb(dib.data(), dib.size(), p));
    // The row stored last, 7 to 12, is the top one and comes out first, and each pixel is turned
    // from BGR to RGB: 7, 8, 9 gives 9, 8, 7.
    EXPECT_EQ(p.rgb, (std::vector<unsigned char>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    EXPECT_FALSE(ocrengine::dibToRgb(dib.data(), dib.size() - 1, p)); // one byte short of its rows
    dib[14] = 32;
    EXPECT_FALSE(ocrengine::dibToRgb(dib.data(), dib.size(), p)); // not 24 bits
}
