/*
 * Serves glyphs and metrics from a bitmap font held in memory as one block of bytes, without
 * rendering anything. chooseBlock turns a requested size into the offset of a run of glyph
 * records, parseBlock walks that run, and loadGlyphs keeps the parsed result for later calls.
 * getFontMetrics reads only the first record of the run. Neither of the two getters looks at the
 * opened flag; PFontEngine checks it before calling them.
 */
#include "PDefaultFontHelper.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "PImage.h"

namespace {

// Assembles little-endian bytes one at a time, so the result depends neither on the alignment of p
// nor on the byte order of the machine.
uint32_t readU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t readU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

int8_t readI8(const unsigned char* p) { return static_cast<int8_t>(*p); }

// Header: block offset, 0, minSize, maxSize, one block offset per size.
struct Block {
    unsigned long offset = 0;
    unsigned int size = 0;
    bool found = false;
};

// The largest size served is maxSize - 1: the last block is stored but never chosen.
Block chooseBlock(unsigned int requested)
{
    Block block;
    unsigned long length = 0;
    const unsigned char* data = getDefaultFontData(length);
    if (length < 16)
        return block;
    const uint32_t minSize = readU32(data + 8);
    const uint32_t maxSize = readU32(data + 12);
    if (maxSize < minSize || maxSize == 0)
        return block;
    // Clamps the request to the sizes served: with minSize 8 and maxSize 32, a request for 40
    // gives 31 and one for 4 gives 8.
    unsigned int sel = requested > maxSize - 1 ? maxSize - 1 : std::max<unsigned int>(requested, minSize);
    // Needed when minSize equals maxSize: the upper clamp then lands one below minSize, and the
    // subtraction for the table entry would wrap.
    if (sel < minSize)
        sel = minSize;
    // The offset table follows the 16 header bytes, four bytes per size: size 31 with minSize 8
    // has its entry at 16 + 4 * 23 = 108.
    const unsigned long entry = 16 + 4ul * (sel - minSize);
    if (entry + 4 > length)
        return block;
    block.offset = readU32(data + entry);
    block.size = sel;
    block.found = block.offset < length;
    return block;
}

// Every glyph record of one block.
PGlyphMap parseBlock(const Block& block)
{
    PGlyphMap result;
    unsigned long length = 0;
    const unsigned char* data = getDefaultFontData(length);
    unsigned long l = block.offset;
    // The unsigned subtraction cannot wrap: the block was found only with an offset below length,
    // and the checks in the loop keep b + n within length.
    while (length - l >= 25) {
        const unsigned char* record = data + l;
        // The bitmap offset counts from the start of its own record, not from the start of the
        // data. The check below puts the bitmap after the 24 bytes read here, so l grows on each
        // pass and the loop ends.
        const unsigned long b = l + readU32(record);
        const unsigned long n = readU32(record + 20);
        // A bitmap may end at the block's last byte, never past it.
        if (b < l + 24 || b > length || n > length - b)
            break;
        // Records of different sizes follow one another, so a change in the size byte marks the
        // end of this block.
        if (record[5] != block.size)
            break;
        PGlyph glyph;
        const unsigned int rows = record[8];
        const unsigned int width = record[9];
        glyph.image = PImage(width, rows, PByteArray(data + b, n), PImage::Gray8);
        glyph.width = static_cast<int32_t>(width);
        glyph.height = static_cast<int32_t>(rows);
        glyph.advance = readI8(record + 10);
        glyph.bearingX = readI8(record + 11);
        glyph.bearingY = readI8(record + 12);
        glyph.ascender = readI8(record + 6);
        glyph.descender = readI8(record + 7);
        result[readU16(record + 16)] = glyph;
        l = b + n;
    }
    return result;
}

} // namespace

const unsigned char* getDefaultFontData(unsigned long& size)
{
    size = g_default_font_data_size;
    return g_default_font_data;
}

PDefaultFontHelper::PDefaultFontHelper() : d(new PDefaultFontHelperPrivate) {}
PDefaultFontHelper::~PDefaultFontHelper() = default;

bool PDefaultFontHelper::initialize() { return true; }
bool PDefaultFontHelper::deinitialize() { return true; }
bool PDefaultFontHelper::isInitialized() const { return true; }

bool PDefaultFontHelper::openFont(const PFontInfo& font)
{
    // Another name leaves the flag as it was, so the answer is the current state.
    if (font.name() == PString("default"))
        d->opened = true;
    return d->opened;
}

bool PDefaultFontHelper::isFontOpened() const { return d->opened; }
void PDefaultFontHelper::close() { d->opened = false; }

PFontMetrics PDefaultFontHelper::getFontMetrics(unsigned int size) const
{
    const Block block = chooseBlock(size);
    unsigned long length = 0;
    const unsigned char* data = getDefaultFontData(length);
    if (!block.found || block.offset + 24 > length)
        return PFontMetrics();
    const unsigned char* record = data + block.offset;
    auto* m = new PFontMetricsPrivate;
    m->ascender = readI8(record + 6);
    m->descender = readI8(record + 7);
    m->maxAdvanceWidth = readI8(record + 11);
    m->maxAdvanceHeight = readI8(record + 12);
    return PFontMetrics(m);
}

// The text is not looked at: the whole block comes back, so the caller may receive more characters
// than it asked for.
PGlyphMap PDefaultFontHelper::loadGlyphs(unsigned int size, const std::u16string&) const
{
    const Block block = chooseBlock(size);
    if (!block.found)
        return PGlyphMap();
    // The data never changes, so each block is parsed once; a text with a character the
    // font lacks asks for its block again on every call.
    static std::mutex mutex;
    static std::map<std::pair<unsigned long, unsigned int>, PGlyphMap> parsed;
    std::lock_guard<std::mutex> lock(mutex);
    const std::pair<unsigned long, unsigned int> key(block.offset, block.size);
    auto it = parsed.find(key);
    if (it == parsed.end())
        it = parsed.emplace(key, parseBlock(block)).first;
    // The returned map is copied while the lock is still held.
    return it->second;
}
