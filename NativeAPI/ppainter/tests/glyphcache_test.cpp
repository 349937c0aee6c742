/*
 * Checks what the shared glyph cache promises: what a lookup returns when nothing was stored, what
 * counts as a new entry, and what clear removes. The calls are static and work on one cache, so
 * the GlyphCache fixture empties it before each test. Glyph entries are told apart by font, pixel
 * size and character. Dull glyphs and font metrics are kept as well but do not add to size().
 */
#include <gtest/gtest.h>

#include <thread>
#include <unordered_map>
#include <vector>

#include "PFontGlyphsCache.h"
#include "PFontInfo.h"

namespace {

// Each call makes a new record, so a font stored through one call and looked up through another
// must be matched by its content, not by its address.
PFontInfo font(const char* name, const char* path)
{
    auto* record = new PFontInfoPrivate;
    record->name = PString(name);
    record->filePath = PString(path);
    record->format = PString("TrueType");
    return PFontInfo(record);
}

// The advance serves as a label: reading it back tells which store an entry came from.
PGlyph inked(int advance)
{
    PGlyph g;
    g.image = PImage(2, 3, PColor(0xFFu, PColor::Argb), PImage::Gray8, 16777215u);
    g.width = 2;
    g.height = 3;
    g.advance = advance;
    return g;
}

class GlyphCache : public ::testing::Test {
protected:
    // Font metrics survive clear, so only glyphs and dull glyphs start fresh in each test.
    void SetUp() override { PFontGlyphsCache::clear(); }
};

TEST_F(GlyphCache, MissingEntryIsAnEmptyGlyphAndCreatesNothing)
{
    PFontGlyphsCache::storeGlyph(font("A", "/a.ttf"), 12, 'x', inked(5));
    const uint32_t before = PFontGlyphsCache::size();
    // Each row differs from the stored entry in one part only, so a match that ignored that part
    // would return the stored glyph.
    struct Case { const char* name; unsigned int size; unsigned short c; } cases[] = {
        {"B", 12, 'x'},  // font never stored
        {"A", 13, 'x'},  // size never stored
        {"A", 12, 'y'},  // character never stored
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PGlyph g = PFontGlyphsCache::getGlyph(font(k.name, "/a.ttf"), k.size, k.c);
        EXPECT_EQ(g.image.width(), 0u);
        EXPECT_EQ(g.image.height(), 0u);
        EXPECT_EQ(g.width + g.height + g.bearingX + g.bearingY + g.advance + g.ascender + g.descender, 0);
        EXPECT_FALSE(g.isDull());
    }
    // A lookup must not insert an empty entry, as operator[] on a standard map would.
    EXPECT_EQ(PFontGlyphsCache::size(), before);
}

TEST_F(GlyphCache, StoringAMapIsStoringEachEntry)
{
    const PFontInfo f = font("A", "/a.ttf");
    PFontGlyphsCache::storeGlyph(f, 12, 'x', inked(5));
    std::unordered_map<uint16_t, PGlyph> glyphs = {{'x', inked(6)}, {'y', inked(7)}};
    PFontGlyphsCache::storeGlyphs(f, 12, glyphs);
    // x replaced without counting again, y new.
    EXPECT_EQ(PFontGlyphsCache::size(), 2u);
    EXPECT_EQ(PFontGlyphsCache::getGlyph(f, 12, 'x').advance, 6);
    EXPECT_EQ(PFontGlyphsCache::getGlyph(f, 12, 'y').advance, 7);
    EXPECT_EQ(PFontGlyphsCache::getGlyph(f, 13, 'y').advance, 0);
    // Storing an empty map changes nothing; it does not remove what the size already holds.
    PFontGlyphsCache::storeGlyphs(f, 12, {});
    EXPECT_EQ(PFontGlyphsCache::size(), 2u);
}

TEST_F(GlyphCache, CountsDistinctEntries)
{
    const PFontInfo f = font("A", "/a.ttf");
    PFontGlyphsCache::storeGlyph(f, 12, 'x', inked(5));
    PFontGlyphsCache::storeGlyph(f, 12, 'x', inked(6)); // replaced, not counted again
    EXPECT_EQ(PFontGlyphsCache::size(), 1u);
    EXPECT_EQ(PFontGlyphsCache::getGlyph(f, 12, 'x').advance, 6);
    PFontGlyphsCache::storeGlyph(f, 14, 'x', inked(7)); // another size counts
    EXPECT_EQ(PFontGlyphsCache::size(), 2u);
    EXPECT_FALSE(PFontGlyphsCache::isEmpty());
}

TEST_F(GlyphCache, FontsDifferingOnlyInPathShareEntries)
{
    // The path takes no part in matching: a glyph stored for /one/A.ttf is found through
    // /two/A.ttf. Tests that need separate entries must therefore use different names.
    PFontGlyphsCache::storeGlyph(font("A", "/one/A.ttf"), 12, 'q', inked(9));
    EXPECT_EQ(PFontGlyphsCache::getGlyph(font("A", "/two/A.ttf"), 12, 'q').advance, 9);
    EXPECT_EQ(PFontGlyphsCache::size(), 1u);
}

TEST_F(GlyphCache, DullGlyphKeepsItsFirstMetrics)
{
    const PFontInfo f = font("Dull", "/d.ttf");
    // Worked example: getDull(font, 20, 15, -4) is a 10 x 20 white image, advance 10,
    // bearingY 20, ascender 15, descender -4 and the property "dull".
    PGlyph g = PFontGlyphsCache::getDull(f, 20, 15, -4);
    EXPECT_EQ(g.image.width(), 10u);
    EXPECT_EQ(g.image.height(), 20u);
    EXPECT_EQ(g.image.pixelFofmat(), static_cast<unsigned int>(PImage::Rgba32));
    EXPECT_EQ(g.image.getPixel(3, 7), 0xFFFFFFu);
    EXPECT_EQ(g.width, 10);
    EXPECT_EQ(g.height, 20);
    EXPECT_EQ(g.bearingX, 0);
    EXPECT_EQ(g.bearingY, 20);
    EXPECT_EQ(g.advance, 10);
    EXPECT_EQ(g.ascender, 15);
    EXPECT_EQ(g.descender, -4);
    EXPECT_TRUE(g.isDull());
    EXPECT_EQ(g.properties.value(PString("dull"), PVariant()).toPString(), PString("true"));
    // Ascender and descender are used only when the glyph is first made. The second call passes 99
    // and 0 but gets back the stored 15 and -4.
    PGlyph again = PFontGlyphsCache::getDull(f, 20, 99, 0);
    EXPECT_EQ(again.ascender, 15);
    EXPECT_EQ(again.descender, -4);
    // Dull glyphs are not glyph entries.
    EXPECT_EQ(PFontGlyphsCache::size(), 0u);
}

TEST_F(GlyphCache, ClearKeepsMetrics)
{
    const PFontInfo f = font("M", "/m.ttf");
    auto* m = new PFontMetricsPrivate;
    m->glyphCount = 5;
    m->ascender = 11;
    m->descender = -3;
    PFontGlyphsCache::storeFontMetrics(f, 12, PFontMetrics(m));
    PFontGlyphsCache::storeGlyph(f, 12, 'a', inked(4));
    // Stores a dull glyph with ascender 1, so the 7 expected after clear shows that the old one
    // was dropped.
    PFontGlyphsCache::getDull(f, 12, 1, 0);
    PFontGlyphsCache::clear();
    EXPECT_TRUE(PFontGlyphsCache::isEmpty());
    EXPECT_EQ(PFontGlyphsCache::size(), 0u);
    // A new dull glyph takes the new metrics.
    EXPECT_EQ(PFontGlyphsCache::getDull(f, 12, 7, -1).ascender, 7);
    PFontMetrics kept = PFontGlyphsCache::getFontMetrics(f, 12);
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(kept.ascender(), 11);
    EXPECT_EQ(kept.descender(), -3);
}

TEST_F(GlyphCache, MetricsNeverStoredAreInvalidZeros)
{
    // Metrics outlive clear, so this test needs a font name and size for which no other test has
    // stored any.
    PFontMetrics m = PFontGlyphsCache::getFontMetrics(font("None", "/n.ttf"), 33);
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(m.ascender(), 0);
    EXPECT_EQ(m.descender(), 0);
    EXPECT_EQ(m.maxAdvanceWidth(), 0);
    EXPECT_EQ(m.maxAdvanceHeight(), 0);
}

TEST_F(GlyphCache, TinyDullGlyphsAreMadeAgain)
{
    // size/2 is 0 for sizes 0 and 1: the image is empty and a new glyph is made each time.
    const PFontInfo f = font("Tiny", "/t.ttf");
    // At size 20 the first ascender would stick; here the second call returns its own 4, because
    // an empty image does not count as a stored glyph.
    EXPECT_EQ(PFontGlyphsCache::getDull(f, 1, 3, 0).ascender, 3);
    EXPECT_EQ(PFontGlyphsCache::getDull(f, 1, 4, 0).ascender, 4);
    EXPECT_EQ(PFontGlyphsCache::getDull(f, 1, 4, 0).advance, 0);
}

TEST_F(GlyphCache, HugeDullGlyphIsBounded)
{
    // A size read from a negative setting wraps to about 4e9; the glyph is made at the bound.
    PGlyph g = PFontGlyphsCache::getDull(font("Huge", "/h.ttf"), 0xFFFFFFFBu, 0, 0);
    EXPECT_EQ(g.height, static_cast<int32_t>(kMaxFontPixelSize));
    // The size is bounded before it is halved, so the advance is half the bound rather than half
    // of 0xFFFFFFFB.
    EXPECT_EQ(g.advance, static_cast<int32_t>(kMaxFontPixelSize / 2));
    EXPECT_EQ(g.image.height(), kMaxFontPixelSize);
}

TEST_F(GlyphCache, ConcurrentStoresAreAllCounted)
{
    // Four threads store 200 characters each, the first 100 of every thread shared with
    // the others: 100 shared + 4 x 100 own = 500 distinct entries.
    const PFontInfo f = font("Threads", "/t.ttf");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The font is captured by reference and must outlive the threads, which the joins below
        // ensure. The thread number is copied because the loop goes on changing it.
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 100; ++i) {
                PFontGlyphsCache::storeGlyph(f, 12, static_cast<unsigned short>(i), inked(i));
                // Each thread has its own range, clear of the shared 0 to 99: thread 0 uses 1000
                // to 1099 and thread 3 uses 1300 to 1399.
                PFontGlyphsCache::storeGlyph(f, 12, static_cast<unsigned short>(1000 + 100 * t + i), inked(i));
                // Lookups and dull glyphs run among the stores to mix reads with writes; neither
                // may change the count.
                PFontGlyphsCache::getGlyph(f, 12, static_cast<unsigned short>(i));
                PFontGlyphsCache::getDull(f, 12, 1, 0);
            }
        });
    }
    // All threads must finish before size() is read, or stores still under way would be missed.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(PFontGlyphsCache::size(), 500u);
}

} // namespace
