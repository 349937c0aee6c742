// Whole runs of the Ocrane program against a recording engine.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "OcraneTestUtil.h"

using namespace ocranetest;

namespace {

const char kRecordingClsid[] = "{0C0FFEE0-1234-4ABC-8001-020304050607}";

// Gives each test its own folder and steers the recording engine through environment variables:
// where to log its calls, where to put the DIBs, and how to fail.
struct RecordingRun : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        dir = testsupport::tempDir();
        useEngine(dir, kRecordingClsid, RECORDING_ENGINE_PATH);
        setenv("RECORDING_ENGINE_LOG", (dir + "/calls.log").c_str(), 1);
        setenv("RECORDING_ENGINE_DIB", dir.c_str(), 1);
        // The environment outlives a test in the same process, so switches set by ErrorFiles would
        // otherwise leak into the next test.
        for (const char* name : {"RECORDING_ENGINE_FAIL", "RECORDING_ENGINE_CODE", "RECORDING_ENGINE_TEXT", "RECORDING_ENGINE_NOWRITE"})
            unsetenv(name);
    }
    // Engine calls and property puts in the order they were made, one log line each, without the
    // newline.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::string text = testsupport::readFile(dir + "/calls.log");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

// 3 x 2 pixels: top row red, green, blue; bottom row white, black, grey 0x80.
Rgb sixPixels()
{
    // Six different colours, so swapped rows or channels show up in the DIB, and a width of 3, so
    // that its 9-byte rows need padding.
    Rgb p;
    p.width = 3;
    p.height = 2;
    p.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
    return p;
}

std::vector<Rgb> pages(int n)
{
    // The pages are identical; tests tell them apart by the "page N" text the engine writes.
    return std::vector<Rgb>(static_cast<size_t>(n), sixPixels());
}

// A little-endian LZW TIFF of 5 x 64001 pixels in one strip of 6145 samples a pixel, with one
// byte of data (by hand: libtiff writes no such file): a page of 1.3 MB, a strip of 2 GB.
void writeOutOfProportionTiff(const std::string& path)
{
    // The length is given because the signature ends in a NUL, which a plain C string would lose.
    std::string b("II*\0", 4);
    auto u16 = [&b](uint32_t v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // Offset of the directory, which follows this 8-byte header directly.
    u32(8);
    // Tag, type (3 is a 16-bit value, 4 a 32-bit one) and value, in ascending tag order as TIFF
    // requires. The strip offset is 8 + 2 + 9 * 12 + 4 = 122, just past the directory. The
    // declared strip is 5 * 64001 * 6145 = 1966430725 bytes.
    const struct { uint16_t tag, type; uint32_t value; } entries[] = {
        {256, 4, 5}, {257, 4, 64001}, {258, 3, 8}, {259, 3, 5}, {262, 3, 1},
        {273, 4, 8 + 2 + 9 * 12 + 4}, {277, 3, 6145}, {278, 4, 64001}, {279, 4, 1},
    };
    u16(9);
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        // Every entry holds one value, small enough to sit in the entry itself.
        u32(1);
        u32(e.value);
    }
    // No further directory, so the file has one page.
    u32(0);
    b += '\x7F';
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << b;
}

} // namespace

TEST_F(RecordingRun, CallsInOrderAndTheDib)
{
    const std::string image = dir + "/six.tif";
    ASSERT_TRUE(writeTiff(image, pages(1)));
    const std::string settings = writeSettings(dir, image, dir + "/out.txt", 3);
    runOcrane({settings});

    // Source: the engine's call sequence: method 19, properties 1 (language as a 16-bit
    // integer), 2 (1) and 35 (0), for the page 21 (DIB handle, page file, format code 2, 2),
    // 17 and 18 with its code, then 20 once.
    const std::vector<std::string> c = calls();
    // Stops the test here if the count is off, since the lines below index the list.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], "call 19");
    EXPECT_EQ(c[1], "put 1 I2:3");
    EXPECT_EQ(c[2], "put 2 I4:1");
    EXPECT_EQ(c[3], "put 35 I4:0");
    // The handle differs from run to run, so only the text before and after it is compared.
    EXPECT_EQ(c[4].compare(0, 11, "call 21 I4:"), 0) << c[4];
    EXPECT_NE(c[4].find(" BSTR:" + dir + "/out.txt I2:2 I2:2"), std::string::npos) << c[4];
    EXPECT_EQ(c[5], "call 17");
    EXPECT_EQ(c[6], "call 18 I4:0");
    EXPECT_EQ(c[7], "call 20");

    // Source: hand-made BITMAPINFOHEADER (40, 3, 2, 1 plane, 24 bits, BI_RGB, 12 x 2 bytes)
    // and the rows bottom-up, blue-green-red, each padded from 9 to 12 bytes.
    const unsigned char header[40] = {40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0};
    const unsigned char rows[24] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0,
                                    0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    const std::string dib = testsupport::readFile(dir + "/page0.dib");
    // 40 bytes of header and two rows of 12.
    ASSERT_EQ(dib.size(), 64u);
    EXPECT_EQ(std::memcmp(dib.data(), header, 40), 0);
    EXPECT_EQ(std::memcmp(dib.data() + 40, rows, 24), 0);

    EXPECT_FALSE(exists(settings));       // deleted after the run
    EXPECT_FALSE(exists(settings + ".err")); // nothing went wrong
    // A single page goes straight to the result path, so the engine's text arrives without any
    // merging.
    EXPECT_EQ(testsupport::readFile(dir + "/out.txt"), "page 0");
}

TEST_F(RecordingRun, ThreePagesHtmlAndTwoPagesRtf)
{
    const std::string image = dir + "/three.tif";
    ASSERT_TRUE(writeTiff(image, pages(3)));
    runOcrane({writeSettings(dir, image, dir + "/doc.htm")});
    // Source: the bodies "page 0" .. "page 2" the engine wrote, joined by " <br>".
    EXPECT_EQ(testsupport::readFile(dir + "/doc.htm"), "<html><body>page 0 <br>page 1 <br>page 2</body></html>");
    // The merge must have deleted the page files after reading them.
    for (const char* page : {"/doc0.htm", "/doc1.htm", "/doc2.htm"})
        EXPECT_FALSE(exists(dir + page)) << page;
    const std::vector<std::string> c = calls();
    ASSERT_FALSE(c.empty());
    // Entry 4 is the first page's recognition, after method 19 and the three puts. 8192 is 0x2000,
    // the format code for HTML, and the path is the page's file, not the result.
    EXPECT_NE(c[4].find("BSTR:" + dir + "/doc0.htm I2:8192 I2:2"), std::string::npos) << c[4];
    EXPECT_EQ(c.back(), "call 20");

    const std::string two = dir + "/two.tif";
    ASSERT_TRUE(writeTiff(two, pages(2)));
    // ".rtf" is neither text nor HTML: the pages are recognised, but the merge writes no result
    // and still deletes both page files.
    runOcrane({writeSettings(dir, two, dir + "/doc.rtf")});
    EXPECT_FALSE(exists(dir + "/doc.rtf"));
    EXPECT_FALSE(exists(dir + "/doc0.rtf"));
    EXPECT_FALSE(exists(dir + "/doc1.rtf"));
}

TEST_F(RecordingRun, ErrorFiles)
{
    const std::string single = dir + "/single.tif";
    const std::string multi = dir + "/multi.tif";
    ASSERT_TRUE(writeTiff(single, pages(1)));
    ASSERT_TRUE(writeTiff(multi, pages(2)));
    writeOutOfProportionTiff(dir + "/strip.tif");
    const std::string hint =
        "\r\n Возможно CuneiForm установлен так, что пользователь, от имени которого работает сервер Tessary "
        "(обычно zedididid82) не имеет к CuneiForm доступа";
    // Each row sets the engine's behaviour and the exact error text expected. A report needs a
    // single page, a refused recognition and a non-zero code; the hint also needs "0x00000000" in
    // the text and no result file. The last two rows each miss one condition for a report.
    const struct {
        const char* image;
        const char* fail;
        const char* code;
        const char* text;
        bool noWrite;
        std::string error; // empty: no error file
        const char* why;
    } cases[] = {
        {"/nothing.tif", "", "0", "", false, "Ошибка загрузки изображения", "a missing image"},
        {"/strip.tif", "", "0", "", false, "Ошибка загрузки изображения", "a strip libtiff would need 2 GB for"},
        {"/single.tif", "all", "5", "engine text 0x00000000", true,
         "\r\n Ошибка распознавания изображения: engine text 0x00000000" + hint, "refused, no result: the hint"},
        {"/single.tif", "all", "5", "engine text 0x00000000", false,
         "\r\n Ошибка распознавания изображения: engine text 0x00000000", "refused, a result exists: no hint"},
        {"/single.tif", "all", "5", "engine text 0x00000001", true,
         "\r\n Ошибка распознавания изображения: engine text 0x00000001", "another code in the text: no hint"},
        {"/single.tif", "all", "0", "", true, "", "refused without an error code: nothing reported"},
        {"/multi.tif", "0", "5", "engine text 0x00000000", true, "", "a page of several: not reported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setenv("RECORDING_ENGINE_FAIL", c.fail, 1);
        setenv("RECORDING_ENGINE_CODE", c.code, 1);
        setenv("RECORDING_ENGINE_TEXT", c.text, 1);
        // Has to be cleared explicitly, because an earlier row may have set it.
        if (c.noWrite)
            setenv("RECORDING_ENGINE_NOWRITE", "1", 1);
        else
            unsetenv("RECORDING_ENGINE_NOWRITE");
        // The hint depends on whether the result file exists, so one left by an earlier row would
        // change the outcome.
        std::remove((dir + "/out.txt").c_str());
        const std::string settings = writeSettings(dir, dir + c.image, dir + "/out.txt");
        // A run without errors does not touch an old error file, so a leftover would be taken for
        // this run's.
        std::remove((settings + ".err").c_str());
        runOcrane({settings});
        // Holds for every row: the settings file goes after failures as well.
        EXPECT_FALSE(exists(settings));
        if (c.error.empty()) {
            EXPECT_FALSE(exists(settings + ".err"));
        } else {
            const std::string bytes = testsupport::readFile(settings + ".err");
            // UTF-16LE, no byte-order mark, no terminator.
            EXPECT_EQ(bytes, utf16le(c.error)) << fromUtf16le(bytes);
        }
    }
}

TEST_F(RecordingRun, SettingsAndEngineMissing)
{
    const std::string missing = dir + "/absent.ini";
    runOcrane({missing});
    // The path is decoded to UTF-16 and appended to the message.
    EXPECT_EQ(testsupport::readFile(missing + ".err"), utf16le("Файл настроек не найден: " + missing));

    // A folder in place of the file: unreadable, and left where it is.
    const std::string folder = dir + "/folder.ini";
    mkdir(folder.c_str(), 0700);
    runOcrane({folder});
    EXPECT_EQ(testsupport::readFile(folder + ".err"), utf16le("Файл настроек не найден: " + folder));
    struct stat st;
    // An empty folder could be deleted by std::remove, so this checks that the run returns before
    // reaching it.
    EXPECT_EQ(stat(folder.c_str(), &st), 0);

    // No engine under the ProgID: the settings file is still deleted.
    setenv("TESSARY_COM_REGISTRY", (dir + "/no-such-table").c_str(), 1);
    const std::string image = dir + "/six.tif";
    ASSERT_TRUE(writeTiff(image, pages(1)));
    const std::string settings = writeSettings(dir, image, dir + "/out.txt");
    // The option in front must be skipped and the second argument taken as the settings path.
    runOcrane({"-quiet", settings});
    EXPECT_FALSE(exists(settings));
    EXPECT_EQ(testsupport::readFile(settings + ".err"), utf16le("Ошибка создания COM объекта Cognitive.Puma."));
    // No engine was created, so nothing was there to write the log.
    EXPECT_FALSE(exists(dir + "/calls.log"));
}

TEST_F(RecordingRun, NoArgumentWritesNothing)
{
    // An empty working folder, so that a file written under a relative path would be noticed.
    const std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0700);
    const std::string previous = getenv("PWD") ? getenv("PWD") : "";
    // The program started below inherits this folder; the test returns to the earlier one before
    // checking the results.
    ASSERT_EQ(chdir(empty.c_str()), 0);
    testsupport::RunResult none = runOcrane({});
    // Both arguments start with "-", so no settings path is found and the run ends before OLE is
    // started.
    testsupport::RunResult optionsOnly = runOcrane({"-Embedding", "-x"});
    ASSERT_EQ(chdir(previous.empty() ? "/" : previous.c_str()), 0);
    EXPECT_FALSE(none.timedOut);
    EXPECT_FALSE(optionsOnly.timedOut);
    EXPECT_EQ(none.exitCode, 0);
    DIR* d = opendir(empty.c_str());
    ASSERT_TRUE(d);
    int entries = 0;
    // Every folder lists "." and "..", so these two are left out of the count.
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0);
    EXPECT_FALSE(exists(dir + "/calls.log"));
}
