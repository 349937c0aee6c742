// The GDI font list and opening a listed font through GDI's font data.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdi_standin.h>
#include <wingdi.h>

#include "PFontEngine.h"
#include "PFreeTypeHelper.h"
#include "PSystemFontHelper.h"
#include "WinFontTestUtil.h"
#include "testsupport.h"

namespace gdi = winstandin::gdi;
using winfonttest::fontFolder;
using winfonttest::kDejaVu;

namespace {

// These tests drive the GDI font enumeration and the opening of a listed font against a
// controllable GDI, whose switches force failures and whose counters show live handles. The first
// two call fontEnumProc directly with hand-made records. The rest use this fixture: they set a
// font folder, drop the cached list with setFontFolders({}), look a font up and open it. GDI state
// and the cached list are shared by the whole process, so TearDown resets both to keep one test's
// fonts out of the next.
struct GdiFixture : ::testing::Test {
    void SetUp() override { gdi::reset(); }
    void TearDown() override
    {
        gdi::reset();
        gdi::setFontFolder(std::string());
        PSystemFontHelper::setFontFolders({}); // forgets the cached list
    }
};

// Builds the record GDI would pass to the callback. Zeroing first makes the later memcmp of the
// whole LOGFONTA meaningful. The face name must fit its 32-byte field, terminator included; the
// style is "Bold" for every record.
ENUMLOGFONTEXA record(const char* family, const char* fullName, LONG height)
{
    ENUMLOGFONTEXA r;
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.elfLogFont.lfFaceName, family);
    std::strcpy(reinterpret_cast<char*>(r.elfFullName), fullName);
    std::strcpy(reinterpret_cast<char*>(r.elfStyle), "Bold");
    r.elfLogFont.lfHeight = height;
    return r;
}

// Flattens the list to "family:name" strings in list order, so one comparison checks names, order
// and duplicates together.
std::vector<std::string> keys(const std::list<PFontInfo>& fonts)
{
    std::vector<std::string> out;
    for (const PFontInfo& font : fonts)
        out.push_back(font.family().toStdString() + ":" + font.name().toStdString());
    return out;
}

// Counts how often GDI reports each face name; lParam carries the map, and a new name starts from
// zero. Returning 1 keeps the enumeration going, while 0 would end it after the first face.
int countingProc(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM lParam)
{
    (*reinterpret_cast<std::map<std::string, int>*>(lParam))[font->lfFaceName]++;
    return 1;
}

// Records the bytes FreeType would be handed.
class CapturingBackend : public PFontEngineBackend {
public:
    using PFontEngineBackend::openFont;
    bool initialize() override { return true; }
    bool deinitialize() override { return true; }
    bool isInitialized() const override { return true; }
    // Tests call the inherited overload that takes a PFontInfo, and the font data it obtained
    // arrives here. The copy uses an explicit size because font data holds zero bytes, and opens
    // tells a refusal (0) from an empty hand-over.
    bool openFont(const PByteArray& bytes) override
    {
        captured.assign(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
        ++opens;
        return true;
    }
    bool isFontOpened() const override { return opens > 0; }
    void close() override {}
    PFontMetrics getFontMetrics(unsigned int) const override { return PFontMetrics(); }
    PGlyphMap loadGlyphs(unsigned int, const std::u16string&) const override { return PGlyphMap(); }
    std::string captured;
    int opens = 0;
};

} // namespace

TEST(FontEnumProc, OnlyPlainTrueTypeIsListed)
{
    const struct {
        DWORD type;
        bool listed;
        const char* why;
    } cases[] = {
        {TRUETYPE_FONTTYPE, true, "TRUETYPE_FONTTYPE alone"},
        {RASTER_FONTTYPE, false, "bitmap font"},
        {DEVICE_FONTTYPE, false, "device font"},
        {TRUETYPE_FONTTYPE | DEVICE_FONTTYPE, false, "TrueType with another type bit"},
        {0, false, "vector font"},
    };
    // The callback must return 1 for rejected faces too, or one bitmap font would end the
    // enumeration. The combined case shows that the type is compared as a whole: TRUETYPE_FONTTYPE
    // | DEVICE_FONTTYPE has the TrueType bit set and is still left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::map<PString, PFontInfo> fonts;
        ENUMLOGFONTEXA r = record("Face", "Face Bold", 12);
        EXPECT_EQ(fontEnumProc(&r.elfLogFont, nullptr, c.type, reinterpret_cast<LPARAM>(&fonts)), 1);
        EXPECT_EQ(fonts.size(), c.listed ? 1u : 0u);
    }
    ENUMLOGFONTEXA r = record("Face", "Face Bold", 12);
    EXPECT_EQ(fontEnumProc(&r.elfLogFont, nullptr, TRUETYPE_FONTTYPE, 0), 1); // null map: nothing to fill
}

TEST(FontEnumProc, FieldsKeyAndFirstWins)
{
    std::map<PString, PFontInfo> fonts;
    // The two records differ only in height, 11 against 22, so the memcmp below can tell which one
    // was kept.
    ENUMLOGFONTEXA first = record("F", "F Bold", 11);
    ENUMLOGFONTEXA second = record("F", "F Bold", 22);
    fontEnumProc(&first.elfLogFont, nullptr, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&fonts));
    fontEnumProc(&second.elfLogFont, nullptr, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&fonts));
    // Stops the test before begin() is dereferenced on an empty map.
    ASSERT_EQ(fonts.size(), 1u);
    // Source: the key is family ":" full name, so "F" with "F Bold" is "F:F Bold".
    const PFontInfo font = fonts.begin()->second;
    EXPECT_EQ(fonts.begin()->first.toStdString(), "F:F Bold");
    EXPECT_EQ(font.family().toStdString(), "F");
    EXPECT_EQ(font.name().toStdString(), "F Bold");
    EXPECT_EQ(font.style().toStdString(), "Bold");
    EXPECT_EQ(font.format().toStdString(), "TrueType");
    EXPECT_TRUE(font.filePath().isEmpty());
    EXPECT_EQ(font.flags(), 1u);
    EXPECT_EQ(sizeof(LOGFONTA), 60u); // 5 LONGs of 4 bytes, 8 BYTEs, a 32-byte name
    // The first record enumerated under the key is kept, byte for byte.
    EXPECT_EQ(std::memcmp(&font.getPrivateData()->logFont, &first.elfLogFont, sizeof(LOGFONTA)), 0);
    EXPECT_TRUE(font.isValid());
}

TEST_F(GdiFixture, ListOfFixtureFaces)
{
    // The folder holds two distinct faces, a bitmap font, and below a second copy of the regular
    // file under another name. The list must drop the bitmap font and fold the copy into the face
    // it duplicates.
    const std::string folder = fontFolder("list", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}, true);
    winfonttest::copyFile(kDejaVu + "DejaVuSans.ttf", folder + "/Copy-of-DejaVuSans.ttf");
    gdi::setFontFolder(folder);

    // GDI reports the regular face once per character set of its code pages: several.
    std::map<std::string, int> reports;
    HDC dc = GetDC(nullptr);
    LOGFONTA all;
    // A zeroed record has an empty face name, which together with DEFAULT_CHARSET asks GDI for
    // every family in every character set.
    std::memset(&all, 0, sizeof all);
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(dc, &all, countingProc, reinterpret_cast<LPARAM>(&reports), 0);
    // The context taken for this direct enumeration has to go back, or the live count at the end
    // of the test would be 1 whatever enumerateSystemFonts does.
    ReleaseDC(nullptr, dc);
    // Source: fc-query lists DejaVu Sans for both "en" and "ru", so at least the Western and
    // Cyrillic sets; three files of that family, and the bitmap font once.
    EXPECT_GE(reports["DejaVu Sans"], 3 * 2);
    EXPECT_EQ(reports["Bitmapped"], 1);

    // Source: names as fc-scan --format "%{family}|%{fullname}" prints them for the two files.
    const std::vector<std::string> expected = {"DejaVu Sans:DejaVu Sans", "DejaVu Sans:DejaVu Sans Bold"};
    // The same result in both directions shows that neither the order nor the choice among
    // duplicates depends on GDI. "DejaVu Sans:DejaVu Sans" is a prefix of the bold key, so it
    // sorts first.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "GDI's order reversed" : "GDI's order");
        gdi::Switches s;
        s.reverseOrder = reversed;
        gdi::setSwitches(s);
        EXPECT_EQ(keys(enumerateSystemFonts()), expected);
    }
    // Checks the expected bold name against the font file itself, only where fc-scan is installed.
    if (testsupport::haveTool("fc-scan")) {
        testsupport::RunResult r = testsupport::run({"fc-scan", "--format", "%{family}:%{fullname}\n", kDejaVu + "DejaVuSans-Bold.ttf"});
        EXPECT_EQ(r.out, expected[1] + "\n");
    }
    EXPECT_EQ(gdi::liveDeviceContexts(), 0);
}

TEST_F(GdiFixture, NoScreenContextNoFonts)
{
    gdi::setFontFolder(fontFolder("noscreen", {"DejaVuSans.ttf"}));
    gdi::Switches s;
    s.noScreenDC = true;
    gdi::setSwitches(s);
    EXPECT_TRUE(enumerateSystemFonts().empty());
    // Drops any cached list, so the count below is worked out while the screen context is
    // unavailable.
    PSystemFontHelper::setFontFolders({});
    EXPECT_EQ(PFontInfo::getAvailibleFontsInfoCount(), 1u); // the built-in font alone
}

TEST_F(GdiFixture, CatalogueSeesFullNames)
{
    gdi::setFontFolder(fontFolder("catalogue", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}));
    PSystemFontHelper::setFontFolders({});
    // The built-in font plus two faces gives 3.
    EXPECT_EQ(PFontInfo::getAvailibleFontsInfoCount(), 3u);
    EXPECT_TRUE(PFontInfo::getFontInfo(PString("DejaVu Sans Bold")).isValid());
    // The ul suffix selects the lookup by index rather than by name. Indices 1 and 2 follow the
    // sorted list, after the built-in font.
    EXPECT_EQ(PFontInfo::getFontInfo(1ul).name().toStdString(), "DejaVu Sans");
    EXPECT_EQ(PFontInfo::getFontInfo(2ul).name().toStdString(), "DejaVu Sans Bold");
    EXPECT_FALSE(PFontInfo::getFontInfo(PString("DejaVuSans-Bold")).isValid()); // file names are not names
}

TEST_F(GdiFixture, OpenFontHandsOverTheFileBytes)
{
    gdi::setFontFolder(fontFolder("open", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}));
    PSystemFontHelper::setFontFolders({});
    const PFontInfo bold = PFontInfo::getFontInfo(PString("DejaVu Sans Bold"));
    ASSERT_TRUE(bold.isValid());

    // The capturing backend comes first because it can prove that the bytes equal the whole file;
    // the FreeType helper below then shows that a real parser accepts them.
    CapturingBackend backend;
    ASSERT_TRUE(backend.openFont(bold));
    EXPECT_EQ(backend.captured, testsupport::readFile(kDejaVu + "DejaVuSans-Bold.ttf"));

    PFreeTypeHelper freetype;
    ASSERT_TRUE(freetype.initialize());
    EXPECT_TRUE(freetype.openFont(bold));
    EXPECT_TRUE(freetype.isFontOpened());

    // Both opens must have returned their device contexts and font handles, even though the
    // FreeType helper still has its font open.
    EXPECT_EQ(gdi::liveDeviceContexts(), 0);
    EXPECT_EQ(gdi::liveFonts(), 0);
}

TEST_F(GdiFixture, OpenFontRefusals)
{
    gdi::setFontFolder(fontFolder("refuse", {"DejaVuSans.ttf"}));
    PSystemFontHelper::setFontFolders({});
    const PFontInfo regular = PFontInfo::getFontInfo(PString("DejaVu Sans"));
    ASSERT_TRUE(regular.isValid());

    {
        CapturingBackend backend;
        // Looking up the regular font above may have used GDI; resetting here makes callCount
        // cover just the two refusals below.
        gdi::reset();
        EXPECT_FALSE(backend.openFont(PFontInfo::getFontInfo(PString("default"))));
        EXPECT_FALSE(backend.openFont(PFontInfo()));
        EXPECT_EQ(gdi::callCount(), 0); // no GDI call at all
    }
    // Each case turns on one switch, so a refusal can be traced to a single failing GDI step.
    const struct {
        const char* why;
        gdi::Switches s;
    } cases[] = {
        {"size 0", [] { gdi::Switches s; s.zeroFontSize = true; return s; }()},
        {"size GDI_ERROR", [] { gdi::Switches s; s.fontSizeError = true; return s; }()},
        {"short read", [] { gdi::Switches s; s.shortRead = true; return s; }()},
        {"no GDI font", [] { gdi::Switches s; s.failCreateFont = true; return s; }()},
        {"no memory context", [] { gdi::Switches s; s.failCompatibleDC = true; return s; }()},
    };
    // The listed font is valid in every case, so the refusal comes from the failing step. No bytes
    // may reach the backend, and whatever was acquired before the failure must be released: with
    // "no memory context", for example, no font handle may stay behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        gdi::setSwitches(c.s);
        CapturingBackend backend;
        EXPECT_FALSE(backend.openFont(regular));
        EXPECT_EQ(backend.opens, 0);
        EXPECT_EQ(gdi::liveDeviceContexts(), 0);
        EXPECT_EQ(gdi::liveFonts(), 0);
    }
}

TEST_F(GdiFixture, ManyOpensLeaveNoHandles)
{
    gdi::setFontFolder(fontFolder("many", {"DejaVuSans.ttf"}));
    PSystemFontHelper::setFontFolders({});
    const PFontInfo regular = PFontInfo::getFontInfo(PString("DejaVu Sans"));
    // A handle lost per open would show as 200 in the counts after the loop; a new backend each
    // time keeps one open from depending on the last.
    for (int i = 0; i < 200; ++i) {
        CapturingBackend backend;
        ASSERT_TRUE(backend.openFont(regular));
    }
    EXPECT_EQ(gdi::liveDeviceContexts(), 0);
    EXPECT_EQ(gdi::liveFonts(), 0);
}
