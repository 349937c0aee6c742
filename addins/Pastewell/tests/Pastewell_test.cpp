// The clipboard picture, with the clipboard filled by clipboard-put in another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <lodepng.h>

#include "Background.h"
#include "SmallTestHost.h"
#include "testsupport.h"

using namespace smalltest;
namespace fs = std::filesystem;

namespace {

const char kLibrary[] = PASTEWELL_PATH;
const char kPut[] = CLIPBOARD_PUT_PATH;

// Points the temporary folder and the clipboard at directories under dir, so a test can count the
// files left behind. Both variables are set before the library is loaded and the object made.
struct Clipboard : ::testing::Test {
    std::string dir, tmp, board;
    std::unique_ptr<Library> library;
    std::unique_ptr<Object> object;
    void SetUp() override
    {
        dir = testsupport::tempDir();
        tmp = dir + "/tmp";
        board = dir + "/board";
        fs::create_directory(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("TESSARY_CLIPBOARD_DIR", board.c_str(), 1);
        library.reset(new Library(kLibrary));
        ASSERT_TRUE(library->complete()) << dlerror();
        object.reset(new Object(*library));
    }
    void TearDown() override
    {
        // The object was made from the library, so it has to go first.
        object.reset();
        library.reset();
        unsetenv("TMPDIR");
        unsetenv("TESSARY_CLIPBOARD_DIR");
    }
    void put(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {kPut};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::RunResult r = testsupport::run(argv, std::string(), 20);
        // A fatal assertion here leaves only put, not the calling test, which then runs on with
        // the clipboard as it was.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Calls the method by its Russian name and returns the value in the form of valueText, so an
    // empty path reads "str:" and a saved one "str:" followed by the path.
    std::string image()
    {
        tVariant v{};
        EXPECT_TRUE((*object)->CallAsFunc((*object)->FindMethod(toUtf16("ПолучитьКартинкуИзБуфера").c_str()), &v, nullptr, 0));
        return valueText(v);
    }
    // Empty files of someone else under every name img<hex>.<extension> the placeholders can
    // give, but those of `free`.
    void takeNames(const char* extension, std::initializer_list<unsigned> free = {})
    {
        char name[32];
        for (unsigned n = 1; n <= 0xFFFF; ++n) {
            if (std::find(free.begin(), free.end(), n) != free.end())
                continue;
            // The number is written in upper-case hex without padding, so 0x8000 gives img8000.
            // Opening without O_TRUNC leaves the content of a file that already exists untouched.
            std::snprintf(name, sizeof name, "/img%X.%s", n, extension);
            ::close(::open((tmp + name).c_str(), O_WRONLY | O_CREAT, 0600));
        }
    }
    std::vector<std::string> tmpFiles(const std::string& ext)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp))
            if (e.path().extension() == ext)
                out.push_back(e.path().string());
        return out;
    }
};

// 3 x 2 pixels: red, green, blue over white, black, grey (hand-made).
const std::vector<unsigned char> kPixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};

} // namespace

TEST_F(Clipboard, TextOrNothingGivesAnEmptyPath)
{
    EXPECT_EQ(image(), "str:"); // an empty clipboard
    put({"--text", "Привет"});
    EXPECT_EQ(image(), "str:");
    // Shows that the text did reach the clipboard, so the empty answer above comes from the
    // missing bitmap and not from a failed put.
    EXPECT_TRUE(fs::exists(board + "/13.data"));
    // The format check comes before any file work, so not even a placeholder is made.
    EXPECT_TRUE(tmpFiles(".tmp").empty());
}

TEST_F(Clipboard, BitmapBecomesAPngFile)
{
    const std::string source = dir + "/source.png";
    ASSERT_EQ(lodepng::encode(source, kPixels, 3, 2, LCT_RGB, 8), 0u);
    put({"--bitmap", source});
    // Two calls on the same clipboard content: reading must not use the bitmap up, and each call
    // must save under its own name.
    std::string first = image(), second = image();
    ASSERT_EQ(first.compare(0, 4, "str:"), 0);
    first = first.substr(4);
    second = second.substr(4);
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp));
        EXPECT_EQ(fs::path(path).extension(), ".png");
        EXPECT_EQ(fs::path(path).filename().string().compare(0, 3, "img"), 0);
        if (testsupport::haveTool("pngcheck")) {
            const testsupport::RunResult r = testsupport::run({"pngcheck", path}, std::string(), 20);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err; // Source: pngcheck accepts the file
        }
        std::vector<unsigned char> pixels;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::decode(pixels, w, h, path, LCT_RGB, 8), 0u);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(pixels, kPixels); // Source: the picture handed to clipboard-put
        // The picture may be private, so neither the group nor others may have any right to the
        // file.
        EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
    // The two empty placeholders stay.
    const auto placeholders = tmpFiles(".tmp");
    EXPECT_EQ(placeholders.size(), 2u);
    for (const auto& p : placeholders)
        EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(Clipboard, TemporaryFolderNamedLikeAPlaceholder)
{
    const std::string source = dir + "/source.png";
    ASSERT_EQ(lodepng::encode(source, kPixels, 3, 2, LCT_RGB, 8), 0u);
    put({"--bitmap", source});
    // The folder's own name ends in ".tmp". Replacing the first match in the path instead of the
    // last would turn work.tmp into work.png, a folder that does not exist.
    const std::string folder = dir + "/work.tmp";
    fs::create_directory(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    const std::string answer = image();
    // Compares the 4 characters of "str:", the whole folder path and the 4 of "/img", which proves
    // that the folder part came through unchanged.
    ASSERT_EQ(answer.compare(0, 4 + folder.size() + 4, "str:" + folder + "/img"), 0) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), ".png");
    EXPECT_TRUE(fs::exists(answer.substr(4)));
}

TEST_F(Clipboard, HeldOpenByAnotherProcess)
{
    const std::string source = dir + "/source.png";
    ASSERT_EQ(lodepng::encode(source, kPixels, 3, 2, LCT_RGB, 8), 0u);
    put({"--bitmap", source});
    {
        Background holder({kPut, "--hold", "30"}, 40);
        // The holder needs time to start, so the test waits until its lock shows. The probe asks
        // for the lock without blocking: a refusal means that the holder has it. If the probe gets
        // the lock itself, closing the descriptor gives it back before the next try.
        ASSERT_TRUE(waitUntil([&] {
            const int fd = ::open((board + "/lock").c_str(), O_RDONLY);
            if (fd < 0)
                return false;
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        }));
        EXPECT_EQ(image(), "str:");
    }
    // The holder went out of scope with the block above. The same picture can now be read, so the
    // empty answer was due to the lock alone.
    EXPECT_NE(image(), "str:");
}

TEST_F(Clipboard, NeverWritesOverAnExistingFile)
{
    const std::string source = dir + "/source.png";
    ASSERT_EQ(lodepng::encode(source, kPixels, 3, 2, LCT_RGB, 8), 0u);
    put({"--bitmap", source});
    // Every name the placeholder can give is taken by a file of someone else.
    takeNames("png");
    // Each placeholder is created without trouble, but its PNG name is taken, so the call gives up
    // after kNameAttempts tries and returns an empty path.
    EXPECT_EQ(image(), "str:");
    std::uintmax_t written = 0;
    for (const auto& p : tmpFiles(".png"))
        written += fs::file_size(p);
    // The files made by takeNames are empty, so a sum of zero means that none of them was written
    // to and that no picture was saved beside them.
    EXPECT_EQ(written, 0u);
}

TEST_F(Clipboard, VersionAndRefusedMemory)
{
    tVariant v{};
    EXPECT_TRUE((*object)->CallAsFunc(0, &v, nullptr, 0));
    EXPECT_EQ(valueText(v), "str:1.1"); // Source: the clipboard add-in's version text
    // From here the result text cannot be stored, and both methods must report that as a failed
    // call. The clipboard is empty in this test, so the second one fails even on an empty path.
    object->memory.refuse = true;
    EXPECT_FALSE((*object)->CallAsFunc(0, &v, nullptr, 0));
    EXPECT_FALSE((*object)->CallAsFunc(1, &v, nullptr, 0));
}

TEST_F(Clipboard, AnOldPictureWithoutItsPlaceholderIsPassedBy)
{
    const std::string source = dir + "/source.png";
    ASSERT_EQ(lodepng::encode(source, kPixels, 3, 2, LCT_RGB, 8), 0u);
    put({"--bitmap", source});
    // Only two placeholder names are free: 1, whose picture from an earlier call is still
    // there, and 8000. Whichever comes first, the picture is saved once, under a free name.
    takeNames("tmp", {1, 0x8000});
    const std::string old = tmp + "/img1.png";
    // Which of the two free names comes first is not fixed, so several rounds give both orders a
    // chance. If img1.tmp comes first, img1.png is found taken and the second attempt has only
    // img8000.tmp left; if img8000.tmp comes first, the first attempt succeeds.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::ofstream(old, std::ios::binary) << "earlier";
        const std::string answer = image();
        // Source: with a bitmap on the clipboard the answer names the saved PNG file.
        EXPECT_EQ(answer, "str:" + tmp + "/img8000.png");
        // The old picture must keep its content in either order, which a save without the claim by
        // reserve would not ensure.
        EXPECT_EQ(testsupport::readFile(old), "earlier");
        std::vector<unsigned char> pixels;
        unsigned w = 0, h = 0;
        EXPECT_EQ(lodepng::decode(pixels, w, h, tmp + "/img8000.png", LCT_RGB, 8), 0u);
        EXPECT_EQ(pixels, kPixels);
        // Frees both names again; otherwise the next round would find no placeholder name left.
        // img1.tmp is missing when the other name came first, and fs::remove accepts that without
        // an error.
        for (const char* made : {"/img1.tmp", "/img8000.tmp", "/img8000.png"})
            fs::remove(tmp + made);
    }
}
