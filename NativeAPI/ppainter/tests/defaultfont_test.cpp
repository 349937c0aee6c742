/*
 * Checks the built-in font at three levels: the raw bytes, the glyph maps a helper builds from
 * them, and the engine that puts those maps into the glyph cache. The raw test walks the offset
 * table and then the records of each size block. The helper tests compare whole glyph maps with
 * each other and with a FreeType rendering of the source font. They share the expected character
 * list and descender table, so a change of the data's format or character set has to be made there
 * too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "PDefaultFontHelper.h"
#include "PFontEngine.h"
#include "PFontGlyphsCache.h"
#include "PFontInfo.h"

namespace {

// Reads little-endian: the bytes 00 02 00 00 give 512. The top byte is cast before the shift
// because a value of 0x80 or more would overflow a signed int.
uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The character set in its stored order: digits, small letters, capitals, then
// 0x21-0x2F, 0x5B-0x5F and 0x7B-0x7E.
std::vector<uint16_t> expectedCharacters()
{
    // The ranges add up to 10 + 26 + 26 + 15 + 5 + 4 = 86 characters. The order matters to the raw
    // data test, which expects the records in this sequence.
    std::vector<uint16_t> v;
    for (uint16_t c = '0'; c <= '9'; ++c) v.push_back(c);
    for (uint16_t c = 'a'; c <= 'z'; ++c) v.push_back(c);
    for (uint16_t c = 'A'; c <= 'Z'; ++c) v.push_back(c);
    for (uint16_t c = 0x21; c <= 0x2F; ++c) v.push_back(c);
    for (uint16_t c = 0x5B; c <= 0x5F; ++c) v.push_back(c);
    for (uint16_t c = 0x7B; c <= 0x7E; ++c) v.push_back(c);
    return v;
}

// Descender by size, from the format's table.
int expectedDescender(unsigned int size)
{
    // Rows must stay in ascending order, as the first one whose limit reaches the size wins: 12
    // passes over 9, stops at 14 and gives -2. Sizes above 42 fall through to 0.
    struct { unsigned int last; int descender; } table[] = {
        {9, -1}, {14, -2}, {19, -3}, {24, -4}, {29, -5}, {33, -6}, {38, -7}, {42, -8}};
    for (const auto& row : table)
        if (size <= row.last)
            return row.descender;
    return 0;
}

TEST(DefaultFontData, HeaderAndBlocksFollowTheFormat)
{
    unsigned long length = 0;
    const unsigned char* data = getDefaultFontData(length);
    ASSERT_NE(data, nullptr);
    // Stops the test here if the data is too short, since the header checks below read up to byte
    // 511.
    ASSERT_GT(length, 512u);
    EXPECT_EQ(u32(data + 0), 512u);
    EXPECT_EQ(u32(data + 4), 0u);
    EXPECT_EQ(u32(data + 8), 6u);
    EXPECT_EQ(u32(data + 12), 42u);
    EXPECT_EQ(u32(data + 16), 512u); // the first block starts right after the header
    // The offset table has 37 entries of 4 bytes for sizes 6 to 42, so it runs from byte 16 up to
    // 164, where the padding starts.
    for (unsigned int at = 164; at < 512; ++at)
        ASSERT_EQ(data[at], 0) << "header padding at " << at;

    const std::vector<uint16_t> chars = expectedCharacters();
    ASSERT_EQ(chars.size(), 86u);
    for (unsigned int size = 6; size <= 42; ++size) {
        SCOPED_TRACE(size);
        uint32_t l = u32(data + 16 + 4 * (size - 6));
        // A block ends at the next size's offset. Size 42 has no next entry, so its block ends
        // with the data.
        const uint32_t end = size < 42 ? u32(data + 16 + 4 * (size - 5)) : uint32_t(length);
        for (uint16_t c : chars) {
            // Must come before the reads below: it keeps the 24-byte record header inside the
            // block and leaves room for at least one pixel byte.
            ASSERT_LT(l + 24, end);
            const unsigned char* r = data + l;
            ASSERT_EQ(u32(r), 24u);
            EXPECT_EQ(r[4], 0x5B);
            ASSERT_EQ(r[5], size);
            // Metrics are signed bytes, so a descender of -2 is stored as 0xFE.
            EXPECT_EQ(int8_t(r[6]), int(size));
            EXPECT_EQ(int8_t(r[7]), expectedDescender(size));
            EXPECT_EQ(r[13], 0xFC);
            EXPECT_EQ(r[14], 0xC9);
            EXPECT_EQ(r[15], 0x00);
            ASSERT_EQ(r[16] | (r[17] << 8), c);
            EXPECT_EQ(r[18] | (r[19] << 8), 0);
            // One byte a pixel, with no row padding. A 7 by 9 glyph has 63 pixel bytes, so the
            // next record starts 87 bytes further on. This is an assertion because the step to
            // that record relies on the length.
            ASSERT_EQ(u32(r + 20), uint32_t(r[8]) * r[9]);
            EXPECT_GT(u32(r + 20), 0u) << "character " << c;
            l += 24 + u32(r + 20);
        }
        EXPECT_EQ(l, end) << "a block ends where the next begins";
    }
}

PGlyphMap load(unsigned int size, const char* text = "A")
{
    // A fresh helper serves glyphs without any openFont call. Copying char by char into UTF-16 is
    // enough for the ASCII texts used here.
    PDefaultFontHelper helper;
    std::string t(text);
    return helper.loadGlyphs(size, std::u16string(t.begin(), t.end()));
}

bool sameGlyphs(const PGlyphMap& a, const PGlyphMap& b)
{
    if (a.size() != b.size())
        return false;
    // With equal sizes established, finding each key of a in b proves that the key sets match.
    for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end())
            return false;
        const PGlyph& x = e.second;
        const PGlyph& y = it->second;
        if (x.width != y.width || x.height != y.height || x.advance != y.advance || x.bearingX != y.bearingX
            || x.bearingY != y.bearingY || x.ascender != y.ascender || x.descender != y.descender)
            return false;
        // The bounds come from x but hold for y too, because width and height were compared first.
        for (int r = 0; r < x.height; ++r)
            for (int k = 0; k < x.width; ++k)
                if (x.image.getPixel(k, r) != y.image.getPixel(k, r))
                    return false;
    }
    return true;
}

TEST(DefaultFont, SizesOutsideTheRangeMapToItsEnds)
{
    // Below 6 the 6 block serves; from 41 up the 41 block (the 42 block is never chosen).
    const PGlyphMap six = load(6);
    const PGlyphMap fortyOne = load(41);
    // The largest unsigned value would turn into -1 in a signed comparison and pick the smallest
    // block; here it has to give the 41 block.
    struct Case { unsigned int size; const PGlyphMap* expected; } cases[] = {
        {0, &six}, {1, &six}, {5, &six}, {42, &fortyOne}, {100, &fortyOne}, {0xFFFFFFFFu, &fortyOne}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        EXPECT_TRUE(sameGlyphs(load(k.size), *k.expected));
    }
    // Neighbouring sizes must differ, otherwise the equalities above would also hold if each size
    // returned the same block.
    EXPECT_FALSE(sameGlyphs(six, load(7)));
    EXPECT_FALSE(sameGlyphs(fortyOne, load(40)));
    EXPECT_EQ(fortyOne.at('0').ascender, 41);
}

TEST(DefaultFont, LoadsTheWholeBlockWithoutSpace)
{
    for (unsigned int size : {6u, 12u, 30u, 41u}) {
        SCOPED_TRACE(size);
        const PGlyphMap glyphs = load(size, "A");
        EXPECT_EQ(glyphs.size(), 86u);
        EXPECT_EQ(glyphs.count(0x20), 0u);
        EXPECT_EQ(glyphs.count(':'), 0u);
        for (uint16_t c : expectedCharacters())
            EXPECT_EQ(glyphs.count(c), 1u) << c;
        const PGlyph& a = glyphs.at('A');
        EXPECT_EQ(a.image.pixelFofmat(), static_cast<unsigned int>(PImage::Gray8));
        // Image and metric widths agree, so loops bounded by the glyph's width stay inside its
        // image.
        EXPECT_EQ(a.image.width(), static_cast<unsigned int>(a.width));
        EXPECT_FALSE(a.isDull());
    }
}

TEST(DefaultFont, DigitZeroAtTwelve)
{
    // The shipped data's digit 0 at size 12: 9 rows, width 7, advance 7, bearingX 0,
    // bearingY 9, ascender 12, descender -2.
    const PGlyph g = load(12).at('0');
    EXPECT_EQ(g.height, 9);
    EXPECT_EQ(g.width, 7);
    EXPECT_EQ(g.advance, 7);
    EXPECT_EQ(g.bearingX, 0);
    EXPECT_EQ(g.bearingY, 9);
    EXPECT_EQ(g.ascender, 12);
    EXPECT_EQ(g.descender, -2);
}

TEST(DefaultFont, MetricsAtTwelve)
{
    // Metrics are asked for by size alone, with no font opened first.
    PDefaultFontHelper helper;
    const PFontMetrics m = helper.getFontMetrics(12);
    // Ascender 12, descender -2 and not valid (no glyph count).
    EXPECT_EQ(m.ascender(), 12);
    EXPECT_EQ(m.descender(), -2);
    EXPECT_FALSE(m.isValid());
    // The first record is the digit 0: its bearingX and bearingY (0 and 9).
    EXPECT_EQ(m.maxAdvanceWidth(), 0);
    EXPECT_EQ(m.maxAdvanceHeight(), 9);
}

TEST(DefaultFont, GlyphsAreTheSourceFontRenderedByFreeType)
{
    // FreeType's own rendering of the font the block is made from, at each pixel size.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, PPAINTER_DEFAULT_FONT_SOURCE, 0, &face), 0) << PPAINTER_DEFAULT_FONT_SOURCE;
    for (unsigned int size = 6; size <= 41; ++size) {
        FT_Size_RequestRec request;
        // Zeroed resolution fields make FreeType take width and height as pixels in 26.6 fixed
        // point, not as points.
        std::memset(&request, 0, sizeof request);
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        // 26.6 fixed point counts 64ths of a pixel, so size 12 is passed as 768.
        request.width = request.height = FT_Long(size) * 64;
        ASSERT_EQ(FT_Request_Size(face, &request), 0);
        const PGlyphMap glyphs = load(size);
        for (uint16_t c : expectedCharacters()) {
            SCOPED_TRACE(std::to_string(size) + " U+" + std::to_string(c));
            // Each load overwrites the face's single glyph slot, so slot and bm are valid only
            // within this iteration.
            ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER), 0);
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            ASSERT_EQ(bm.pixel_mode, FT_PIXEL_MODE_GRAY);
            const PGlyph& g = glyphs.at(c);
            ASSERT_EQ(g.height, int(bm.rows));
            ASSERT_EQ(g.width, int(bm.width));
            EXPECT_EQ(g.bearingX, slot->bitmap_left);
            // linearHoriAdvance is 16.16 fixed point, and the shift drops the fraction: 7.6 pixels
            // become 7.
            EXPECT_EQ(g.bearingY, slot->bitmap_top);
            // The unhinted advance, whole pixels.
            EXPECT_EQ(g.advance, int(slot->linearHoriAdvance >> 16));
            EXPECT_EQ(g.ascender, int(size));
            EXPECT_EQ(g.descender, expectedDescender(size));
            // FreeType rows are pitch bytes apart, which can be more than the width, so the row
            // offset uses pitch.
            for (unsigned int y = 0; y < bm.rows; ++y)
                for (unsigned int x = 0; x < bm.width; ++x)
                    ASSERT_EQ(g.image.getPixel(int(x), int(y)), bm.buffer[y * bm.pitch + x]) << x << "," << y;
        }
    }
    // Also releases the face opened from this library.
    FT_Done_FreeType(library);
}

TEST(DefaultFont, OpensOnlyTheNameDefault)
{
    // One helper serves all the checks, so their order counts: the empty description is tried
    // straight after "default" has succeeded.
    PDefaultFontHelper helper;
    EXPECT_TRUE(helper.isInitialized());
    EXPECT_FALSE(helper.isFontOpened());
    auto* other = new PFontInfoPrivate;
    other->name = PString("Arial");
    other->filePath = PString("/x/Arial.ttf");
    EXPECT_FALSE(helper.openFont(PFontInfo(other)));
    EXPECT_TRUE(helper.openFont(PFontInfo::getFontInfo(PString("default"))));
    EXPECT_TRUE(helper.openFont(PFontInfo(new PFontInfoPrivate))); // the flag stays as it was
    EXPECT_FALSE(helper.openFont(PString("/x/Arial.ttf")));
    EXPECT_FALSE(helper.openFont(PByteArray(16)));
    helper.close();
    EXPECT_FALSE(helper.isFontOpened());
}

TEST(DefaultFont, EngineCachesTheWholeBlock)
{
    // The cache is shared by the whole process; without clearing it, glyphs left by other tests
    // would add to the size checked below.
    PFontGlyphsCache::clear();
    const PFontInfo font = PFontInfo::getFontInfo(PString(""));
    PFontMetrics metrics;
    const PGlyphMap glyphs = PFontEngine::getGlyphs(font, 12, PString("12 A"), &metrics);
    // Three of the four characters exist; the space has no glyph in this font.
    EXPECT_EQ(glyphs.count(' '), 0u);
    EXPECT_EQ(glyphs.size(), 86u);
    EXPECT_EQ(PFontGlyphsCache::size(), 86u);
    EXPECT_EQ(metrics.ascender(), 12);
    EXPECT_EQ(metrics.descender(), -2);
    // The engine call also stored the metrics under this font and size, so they can be read back
    // from the cache alone.
    EXPECT_EQ(PFontGlyphsCache::getFontMetrics(font, 12).ascender(), 12);
}

} // namespace
