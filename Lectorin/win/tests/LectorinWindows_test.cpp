// The Windows recognition library beside the Linux one: its five entry points, and the
// answers of both over the same pictures (PNG alike, TIFF with the rows in the loaders' orders).
#include <dlfcn.h>

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "AddInHost.h"
#include "EntryPoints.h"
#include "LectorinTestImages.h"
#include "testsupport.h"

using namespace addinhost;
using lectorintest::Grey;

namespace {

const char* const kWindows = LECTORIN_WIN_LIBRARY_PATH;
const char* const kLinux = LECTORIN_LIBRARY_PATH;
const char* const kClass = "CVornLectorinAddInNative";
constexpr int kZintEan13 = 13;

bool writeGreyTiff(const std::string& path, const Grey& g)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(g.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(g.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(g.height));
    bool ok = true;
    for (int y = 0; y < g.height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<unsigned char*>(g.px.data() + size_t(y) * g.width), y, 0) == 1;
    TIFFClose(tif);
    return ok;
}

// Two EAN-13 symbols, one above the other, with light margins.
Grey twoSymbols(const std::string& top, const std::string& bottom)
{
    const Grey a = lectorintest::zintPicture(kZintEan13, top, 2, {"--whitesp=10", "--vwhitesp=10"});
    const Grey b = lectorintest::zintPicture(kZintEan13, bottom, 2, {"--whitesp=10", "--vwhitesp=10"});
    if (a.width == 0 || b.width == 0)
        return Grey();
    return lectorintest::pad(lectorintest::stack(a, b, 40), 20);
}

// RecognizeBarcodes of one library, connected as the recognition hosts connect it.
std::string recognize(const char* library, const std::string& path)
{
    std::string error;
    std::shared_ptr<AddInLibrary> lib = AddInLibrary::open(library, &error);
    if (!lib) {
        ADD_FAILURE() << error;
        return "<no library>";
    }
    ConnectOptions options;
    options.capabilities = 3;
    std::unique_ptr<AddInObject> object = lib->create(kClass, options, &error);
    if (!object || !object->connected()) {
        ADD_FAILURE() << error;
        return "<no object>";
    }
    const CallResult r = object->call("RecognizeBarcodes", {Value::fromText(path), Value::fromInt(1)});
    EXPECT_EQ(r.status, Status::Ok);
    return r.hasResult && r.result.type != TV_EMPTY ? r.result.text : "<no value>";
}

} // namespace

TEST(LectorinWindowsLibrary, ExportsTheFourEntryPointsAndGetAttachType)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    const testsupport::RunResult r = testsupport::run({"nm", "-D", "--defined-only", kWindows});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Source: the four entry points and GetAttachType, the Windows build's own.
    EXPECT_EQ(testsupport::nmNames(r.out), (std::set<std::string>{"DestroyObject", "GetAttachType", "GetClassNames",
                                                                  "GetClassObject", "SetPlatformCapabilities"}));
}

TEST(LectorinWindowsLibrary, EntryPointsAnswerAsTheLinuxOnes)
{
    EntryPoints lib(kWindows);
    ASSERT_TRUE(lib.complete()) << dlerror();
    EXPECT_EQ(toUtf8(lib.getClassNames()), kClass);
    // Source: SetPlatformCapabilities answers 3 whatever it is given; GetAttachType answers 3.
    for (int caps : {0, 1, 3, -1})
        EXPECT_EQ(lib.setPlatformCapabilities(caps), 3) << caps;
    void* handle = dlopen(kWindows, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto attach = reinterpret_cast<GetAttachTypeFn>(dlsym(handle, "GetAttachType"));
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach(), 3);
    dlclose(handle);
}

TEST(LectorinWindowsLibrary, SamePngGivesTheSameCodes)
{
    const Grey single = lectorintest::zintPicture(kZintEan13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"});
    const Grey pair = twoSymbols("590123412345", "400638133393");
    if (single.width == 0 || pair.width == 0)
        GTEST_SKIP() << "zint is missing";
    // Source: the check digits zint adds (7 and 1, also by hand); codes in the order the row
    // scans first meet them, top symbol first.
    struct Case {
        const char* name;
        const Grey* picture;
        const char* codes;
    } cases[] = {
        {"single", &single, "5901234123457"},
        {"pair", &pair, "5901234123457 4006381333931"},
        {"blank", nullptr, ""},
    };
    const Grey blank(200, 120, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testsupport::tempDir() + "/same_" + c.name + ".png";
        ASSERT_TRUE(lectorintest::writePng(path, c.picture ? *c.picture : blank));
        EXPECT_EQ(recognize(kWindows, path), c.codes);
        EXPECT_EQ(recognize(kLinux, path), c.codes);
    }
}

TEST(LectorinWindowsLibrary, TiffRowsComeInEachLoadersOrder)
{
    const Grey pair = twoSymbols("590123412345", "400638133393");
    if (pair.width == 0)
        GTEST_SKIP() << "zint is missing";
    const std::string path = testsupport::tempDir() + "/pair.tif";
    ASSERT_TRUE(writeGreyTiff(path, pair));
    // Source: codes come in the order the row scans first meet them; GDI+ hands the top row
    // first, libtiff's raster the bottom row first (the loaders' row orders).
    EXPECT_EQ(recognize(kWindows, path), "5901234123457 4006381333931");
    EXPECT_EQ(recognize(kLinux, path), "4006381333931 5901234123457");
}

TEST(LectorinWindowsLibrary, ReadsWhatTheLinuxLibrarySendsElsewhere)
{
    const Grey single = lectorintest::zintPicture(kZintEan13, "590123412345", 2, {"--whitesp=10", "--vwhitesp=10"});
    if (single.width == 0)
        GTEST_SKIP() << "zint is missing";
    // GDI+ reads a TIFF whatever its extension; the Linux build takes only ".tif" to libtiff.
    const std::string path = testsupport::tempDir() + "/upper.TIFF";
    ASSERT_TRUE(writeGreyTiff(path, single));
    EXPECT_EQ(recognize(kWindows, path), "5901234123457");
    EXPECT_EQ(recognize(kLinux, path), "<no value>");
    EXPECT_EQ(recognize(kWindows, "/no/such/file.png"), "<no value>");
}
