/*
 * Tests font handling from glyph rendering up to the cached engine call. The FreeTypeHelper tests
 * compare the helper's glyphs and metrics with FreeType called directly through Reference, so most
 * expected values are computed rather than written down. The FontEngine tests check which back end
 * a font opens, and how the static getGlyphs combines cache, engine and built-in font. The glyph
 * cache is static state shared by the whole process, so tests that count or read its entries clear
 * it first. DejaVu Sans must exist at the fixed path, or the tests that open it fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "PDefaultFontHelper.h"
#include "PFontEngine.h"
#include "PFontGlyphsCache.h"
#include "PFontInfo.h"
#include "PFreeTypeHelper.h"
#include "PSystemFontHelper.h"
#include "testsupport.h"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds a font record by hand, without looking for the file. That lets tests pass an empty or
// missing path and see how opening fails.
PFontInfo fileFont(const std::string& name, const std::string& path)
{
    auto* record = new PFontInfoPrivate;
    record->name = PString(name);
    record->filePath = PString(path);
    record->format = PString("TrueType");
    record->flags = 1;
    return PFontInfo(record);
}

// FreeType's own answer for a character at a pixel size, asked directly.
struct Reference {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // face stays null when the file cannot be opened, which GlyphsMatchFreeType checks before
    // using it.
    Reference()
    {
        FT_Init_FreeType(&library);
        FT_New_Face(library, kDejaVu, 0, &face);
    }
    // Closing the library also frees the faces made from it, so face needs no release of its own.
    ~Reference() { FT_Done_FreeType(library); }
    // Selects the pixel size that later loads and metrics use, so it must be called before either.
    // FreeType takes sizes in 1/64 pixel: 12 pixels become 768.
    void size(unsigned int px)
    {
        FT_Size_RequestRec r;
        // The resolution fields must be zero; FreeType then reads width and height as pixels
        // instead of points at some resolution.
        std::memset(&r, 0, sizeof r);
        r.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        r.width = r.height = FT_Long(px) * 64;
        FT_Request_Size(face, &r);
    }
    // The font-unit value times the scale gives 1/64 pixels. Dividing by 64 truncates towards
    // zero, which matters for the negative descender: -180 / 64 is -2, where a right shift would
    // give -3.
    long ascender() const { return FT_MulFix(face->ascender, face->size->metrics.y_scale) / 64; }
    long descender() const { return FT_MulFix(face->descender, face->size->metrics.y_scale) / 64; }
};

// Initialises before opening, since openFont fails on a helper that was not initialised. The
// result is the caller's own helper, or null on failure, so a test can assert on it in one line.
PFreeTypeHelper* openDejaVu(PFreeTypeHelper& helper)
{
    helper.initialize();
    return helper.openFont(PString(kDejaVu)) ? &helper : nullptr;
}

TEST(FreeTypeHelper, GlyphsMatchFreeType)
{
    PFreeTypeHelper helper;
    ASSERT_NE(openDejaVu(helper), nullptr);
    Reference ref;
    ASSERT_NE(ref.face, nullptr);
    for (unsigned int size : {8u, 12u, 20u, 64u}) {
        // The repeated A must collapse: four characters are asked for, three entries come back.
        const PGlyphMap glyphs = helper.loadGlyphs(size, u"A0gA");
        ASSERT_EQ(glyphs.size(), 3u);
        ref.size(size);
        for (char16_t c : {u'A', u'0', u'g'}) {
            SCOPED_TRACE(std::to_string(size) + " " + char(c));
            // Each load overwrites the face's single glyph slot, so the comparisons for a
            // character must finish before the next load.
            ASSERT_EQ(FT_Load_Char(ref.face, c, FT_LOAD_RENDER), 0);
            const FT_GlyphSlot slot = ref.face->glyph;
            const PGlyph& g = glyphs.at(c);
            EXPECT_EQ(g.image.width(), slot->bitmap.width);
            EXPECT_EQ(g.image.height(), slot->bitmap.rows);
            EXPECT_EQ(g.image.pixelFofmat(), static_cast<unsigned int>(PImage::Gray8));
            // FreeType gives glyph metrics in 1/64 pixel, so 640 means 10 pixels.
            EXPECT_EQ(g.width, slot->metrics.width / 64);
            EXPECT_EQ(g.height, slot->metrics.height / 64);
            EXPECT_EQ(g.bearingX, slot->metrics.horiBearingX / 64);
            EXPECT_EQ(g.bearingY, slot->metrics.horiBearingY / 64);
            EXPECT_EQ(g.advance, slot->metrics.horiAdvance / 64);
            EXPECT_EQ(g.vertAdvance, slot->metrics.vertAdvance / 64);
            EXPECT_EQ(g.ascender, ref.ascender());
            EXPECT_EQ(g.descender, ref.descender());
            EXPECT_FALSE(g.isDull());
            // Rows in FreeType's buffer are pitch bytes apart, which can be more than the width,
            // so the index is y * pitch + x. The fatal assertion stops at the first wrong pixel
            // instead of reporting thousands.
            for (unsigned int y = 0; y < slot->bitmap.rows; ++y)
                for (unsigned int x = 0; x < slot->bitmap.width; ++x)
                    ASSERT_EQ(g.image.getPixel(int(x), int(y)), slot->bitmap.buffer[y * slot->bitmap.pitch + x]);
        }
    }
}

TEST(FreeTypeHelper, SpaceIsDull)
{
    PFreeTypeHelper helper;
    ASSERT_NE(openDejaVu(helper), nullptr);
    // Three spaces make one entry, and the odd size shows that halving drops the remainder: 21 / 2
    // = 10.
    const PGlyphMap glyphs = helper.loadGlyphs(21, u"   ");
    ASSERT_EQ(glyphs.size(), 1u);
    const PGlyph& g = glyphs.at(0x20);
    // A dull glyph: advance and width size / 2 (10), height and bearingY the size.
    EXPECT_TRUE(g.isDull());
    EXPECT_EQ(g.advance, 10);
    EXPECT_EQ(g.width, 10);
    EXPECT_EQ(g.height, 21);
    EXPECT_EQ(g.bearingY, 21);
    EXPECT_EQ(g.image.width(), 10u);
}

TEST(FreeTypeHelper, MetricsMatchFreeType)
{
    PFreeTypeHelper helper;
    ASSERT_NE(openDejaVu(helper), nullptr);
    Reference ref;
    // The helper gets asked and Reference gets measured, so a row passes only if the helper maps
    // one to the other. 0xFFFFFFFB is -5 stored in an unsigned 32-bit number, and it ends at the
    // bound like any huge size.
    struct Case { unsigned int asked; unsigned int measured; } cases[] = {
        {12, 12},
        {0, 1},                     // size 0 is measured at 1
        {100000, kMaxFontPixelSize}, // huge sizes are bounded
        {0xFFFFFFFBu, kMaxFontPixelSize},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.asked);
        const PFontMetrics m = helper.getFontMetrics(k.asked);
        ref.size(k.measured);
        EXPECT_TRUE(m.isValid());
        EXPECT_EQ(m.ascender(), ref.ascender());
        EXPECT_EQ(m.descender(), ref.descender());
        EXPECT_EQ(m.maxAdvanceWidth(), ref.face->max_advance_width / 64);
        EXPECT_EQ(m.getPrivateData()->glyphCount, ref.face->num_glyphs);
        EXPECT_EQ(m.getPrivateData()->lineHeight, ref.face->height);
        EXPECT_EQ(m.getPrivateData()->unitsPerEm, ref.face->units_per_EM / 64);
    }
}

TEST(FreeTypeHelper, HugeSizesRenderAtTheBound)
{
    PFreeTypeHelper helper;
    ASSERT_NE(openDejaVu(helper), nullptr);
    Reference ref;
    ref.size(kMaxFontPixelSize);
    // The slot stays valid until the next load on ref.face. The helper's rendering does not touch
    // that face, so the values can still be read afterwards.
    ASSERT_EQ(FT_Load_Char(ref.face, 'I', FT_LOAD_RENDER), 0);
    // 100,000 pixels would once have been drawn at 65,535; it is drawn at the bound.
    const PGlyph g = helper.loadGlyphs(100000, u"I").at('I');
    EXPECT_EQ(g.image.height(), ref.face->glyph->bitmap.rows);
    EXPECT_EQ(g.image.width(), ref.face->glyph->bitmap.width);
    EXPECT_EQ(g.advance, ref.face->glyph->metrics.horiAdvance / 64);
}

TEST(FreeTypeHelper, BadSizesAndFontsGiveNothing)
{
    PFreeTypeHelper helper;
    ASSERT_NE(openDejaVu(helper), nullptr);
    // The two calls treat extreme sizes differently. getFontMetrics measures 0 at 1 and 0xFFFFFFFB
    // at the bound, while loadGlyphs returns an empty map for both.
    EXPECT_TRUE(helper.loadGlyphs(0, u"A").empty());
    EXPECT_TRUE(helper.loadGlyphs(0xFFFFFFFBu, u"A").empty()); // negative as a signed number
    // A character the font has no glyph for still renders FreeType's missing-glyph box,
    // so it is present.
    EXPECT_EQ(helper.loadGlyphs(12, u"\uE000").size(), 1u);

    // Without a font, the calls must report failure through their results: false, invalid metrics
    // and an empty map.
    PFreeTypeHelper closed;
    EXPECT_FALSE(closed.openFont(PString(kDejaVu))); // not initialised
    EXPECT_FALSE(closed.getFontMetrics(12).isValid());
    EXPECT_TRUE(closed.loadGlyphs(12, u"A").empty());
}

TEST(FreeTypeHelper, BrokenFileFailsWithFreeTypesText)
{
    const std::string path = testsupport::tempDir() + "/Broken.ttf";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openFont reads it.
    std::ofstream(path) << "this is not a font";
    PFreeTypeHelper helper;
    ASSERT_TRUE(helper.initialize());
    EXPECT_FALSE(helper.openFont(PString(path)));
    EXPECT_FALSE(helper.isFontOpened());
    // FreeType error 2 is "unknown file format" in its error list.
    EXPECT_EQ(helper.lastFreeTypeError(), 2);
    // The helper passes on FreeType's number as its own error code, and the message is the method
    // name followed by FreeType's text.
    EXPECT_EQ(helper.lastError().code(), 2);
    EXPECT_EQ(helper.lastError().message(), PString("PFreeTypeHelper::openFont: failed to open font: unknown file format"));
    EXPECT_EQ(helper.lastError().module(), PString("NativeAPI/ppainter/PFreeTypeHelper"));
    EXPECT_FALSE(helper.openFont(PString(testsupport::tempDir() + "/missing.ttf")));
    EXPECT_FALSE(helper.openFont(PString("")));
}

TEST(FontEngine, ChoosesTheBackEndByName)
{
    // "default" uses the built-in font even with a file path; other names need a file.
    auto* builtIn = new PFontInfoPrivate;
    builtIn->family = PString("default");
    builtIn->name = PString("default");
    builtIn->filePath = PString("/nowhere.ttf");
    PFontEngine engine;
    EXPECT_TRUE(engine.open(PFontInfo(builtIn)));
    // An ascender equal to the size marks the built-in font, proving that the path was ignored.
    EXPECT_EQ(engine.getFontMetrics(12).ascender(), 12);
    // Opened engines keep their font.
    EXPECT_FALSE(engine.open(fileFont("DejaVuSans", kDejaVu)));
    // Asking again for the built-in font succeeds because it is already open. Switching to another
    // font needs close first, as the next lines show.
    EXPECT_TRUE(engine.open(PFontInfo::getFontInfo(PString("default"))));
    engine.close();
    EXPECT_FALSE(engine.isOpened());
    EXPECT_TRUE(engine.open(fileFont("DejaVuSans", kDejaVu)));
    EXPECT_TRUE(engine.getFontMetrics(12).isValid());

    PFontEngine noPath;
    EXPECT_FALSE(noPath.open(fileFont("NoPath", "")));
    // The member getGlyphs returns nothing when no font is open. The fallback to the built-in font
    // belongs to the static call that takes a font.
    EXPECT_TRUE(noPath.getGlyphs(12ul, PString("A")).empty());
}

TEST(FontEngine, CachedTextNeedsNoEngine)
{
    PFontGlyphsCache::clear();
    // A font that could not be opened at all: everything must come from the cache.
    const PFontInfo font = fileFont("CacheOnly", "/nowhere/CacheOnly.ttf");
    PGlyph g;
    g.image = PImage(1, 1, PColor(0xFFu, PColor::Argb), PImage::Gray8, 16777215u);
    g.advance = 3;
    PFontGlyphsCache::storeGlyph(font, 12, 'a', g);
    PFontGlyphsCache::storeGlyph(font, 12, 'b', g);
    // The caller's metrics start at 77, so the zero checked below shows that getGlyphs overwrote
    // them.
    auto* stale = new PFontMetricsPrivate;
    stale->ascender = 77;
    PFontMetrics metrics(stale);
    const PGlyphMap glyphs = PFontEngine::getGlyphs(font, 12, PString("abba"), &metrics);
    // Two entries prove that the cache alone answered: trying the missing file would have fallen
    // back to the built-in font and its 86 glyphs.
    EXPECT_EQ(glyphs.size(), 2u);
    // Metrics come from the cache: none stored, so the default (invalid, zero) ones.
    EXPECT_FALSE(metrics.isValid());
    EXPECT_EQ(metrics.ascender(), 0);
}

TEST(FontEngine, MissingFontFallsBackToTheBuiltInFont)
{
    PFontGlyphsCache::clear();
    struct Case { const char* what; PFontInfo font; } cases[] = {
        {"unknown name", PFontInfo::getFontInfo(PString("NoSuchFontAnywhere"))},
        {"file gone", fileFont("Gone", "/nowhere/Gone.ttf")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PFontMetrics metrics;
        // Two characters are asked for but the whole block comes back, so callers must not take
        // the map's size for the number of characters requested.
        const PGlyphMap glyphs = PFontEngine::getGlyphs(k.font, 12, PString("0A"), &metrics);
        // The built-in font at 12: its whole block, ascender 12, descender -2.
        EXPECT_EQ(glyphs.size(), 86u);
        EXPECT_EQ(metrics.ascender(), 12);
        EXPECT_EQ(metrics.descender(), -2);
        EXPECT_EQ(glyphs.at('0').advance, 7);
        // Cached under the font asked for, so text height and drawing agree.
        EXPECT_EQ(PFontGlyphsCache::getFontMetrics(k.font, 12).ascender(), 12);
        EXPECT_TRUE(PFontGlyphsCache::getGlyph(k.font, 12, 'A').hasImage());
    }
}

TEST(FontEngine, BuiltInFontReloadsItsBlockForACharacterItLacks)
{
    PFontGlyphsCache::clear();
    const PFontInfo font = PFontInfo::defaultFontInfo();
    PDefaultFontHelper helper;
    // Loaded straight from the helper, past the cache, so it can serve as the expected block.
    const PGlyphMap block = helper.loadGlyphs(12, u"A");
    // A stale 'A' in the cache: the built-in font has no space, so every call with one
    // loads the whole block again, and what was loaded wins over what was cached.
    PGlyph stale = block.at('A');
    stale.advance = 99;
    PFontGlyphsCache::storeGlyph(font, 12, 'A', stale);
    // The first call replaces the stale A. The second runs with the block already cached and must
    // still reload it, because the space is missing again.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const PGlyphMap glyphs = PFontEngine::getGlyphs(font, 12, PString("A 1"), nullptr);
        EXPECT_EQ(glyphs.size(), 86u);
        EXPECT_EQ(glyphs.count(' '), 0u);
        EXPECT_EQ(glyphs.at('A').advance, block.at('A').advance);
        EXPECT_EQ(PFontGlyphsCache::getGlyph(font, 12, 'A').advance, block.at('A').advance);
        EXPECT_FALSE(PFontGlyphsCache::getGlyph(font, 12, ' ').hasImage());
        // Still 86 after the second call, since reloading replaces entries instead of adding them.
        EXPECT_EQ(PFontGlyphsCache::size(), 86u);
        for (const auto& entry : block) {
            const PGlyph& g = glyphs.at(entry.first);
            EXPECT_EQ(g.image.width(), entry.second.image.width());
            EXPECT_EQ(g.image.height(), entry.second.image.height());
            EXPECT_EQ(g.bearingY, entry.second.bearingY);
        }
    }
}

TEST(FontEngine, FreeTypeGlyphsLandInTheCache)
{
    PFontGlyphsCache::clear();
    const PFontInfo font = fileFont("DejaVuSans", kDejaVu);
    PFontMetrics metrics;
    const PGlyphMap glyphs = PFontEngine::getGlyphs(font, 16, PString("AB A"), &metrics);
    EXPECT_EQ(glyphs.size(), 3u);
    EXPECT_TRUE(glyphs.at(' ').isDull());
    EXPECT_EQ(glyphs.at(' ').advance, 8);
    // The space counts here: a dull glyph returned by the engine is stored as an ordinary entry,
    // unlike one made by getDull. Its advance is 16 / 2 = 8.
    EXPECT_EQ(PFontGlyphsCache::size(), 3u);
    Reference ref;
    ref.size(16);
    EXPECT_EQ(metrics.ascender(), ref.ascender());
    EXPECT_TRUE(metrics.isValid());
}

} // namespace
