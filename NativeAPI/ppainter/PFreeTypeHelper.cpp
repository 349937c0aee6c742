/*
 * Opens a font from memory with FreeType and turns characters into glyphs and metrics.
 * initialize() must succeed first, then openFont(); until then the queries return empty results.
 * The open face is shared state: getFontMetrics() and loadGlyphs() set its size before they read
 * it, so neither depends on the size the other left. Failures of initialize() and openFont() are
 * kept for lastError(), while the two queries record none.
 */
#include "PFreeTypeHelper.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "PColor.h"
#include "PImage.h"

namespace {

const char* kModule = "NativeAPI/ppainter/PFreeTypeHelper";

// FreeType's own descriptions, taken from its error list.
const char* freeTypeErrorText(int code)
{
#undef FTERRORS_H_
// Included with these macros, the header turns into one switch with a case for each error.
// FreeType's main header has already read it, so its guard is undefined above, or the include
// would come out empty.
#define FT_ERRORDEF(e, v, s) case v: return s;
#define FT_ERROR_START_LIST switch (code) {
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    return nullptr;
}

PString errorText(int code)
{
    const char* text = code <= 0xBA ? freeTypeErrorText(code) : nullptr;
    return PString(text ? text : "(Unknown error)");
}

PError makeError(const char* prefix, const PString& detail, int line)
{
    return PError(2, PString(prefix) + detail, PString(kModule), PString(), line);
}

// Sizes are pixel sizes: 26.6 units at the default resolution.
bool requestPixelSize(FT_Face face, unsigned int size)
{
    FT_Size_RequestRec request;
    // Zeroed resolutions make FreeType read width and height as pixels and not as points: size 16
    // becomes 16 * 64 = 1024.
    std::memset(&request, 0, sizeof request);
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.width = static_cast<FT_Long>(size) * 64;
    request.height = static_cast<FT_Long>(size) * 64;
    return FT_Request_Size(face, &request) == 0;
}

} // namespace

struct PFreeTypeHelperPrivate {
    mutable std::mutex mutex;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int32_t lastErrorCode = 0;
    // The memory the face reads from. FreeType does not copy it, so it has to live as long as the
    // face.
    PByteArray fontBytes;
    PError error;
};

PFreeTypeHelper::PFreeTypeHelper() : d(new PFreeTypeHelperPrivate) {}

PFreeTypeHelper::~PFreeTypeHelper() { deinitialize(); }

bool PFreeTypeHelper::initialize()
{
    if (isInitialized())
        return true;
    std::lock_guard<std::mutex> lock(d->mutex);
    try {
        const FT_Error code = FT_Init_FreeType(&d->library);
        d->lastErrorCode = code;
        if (code != 0) {
            // isInitialized() tests this pointer, so a failed start must leave it null.
            d->library = nullptr;
            d->error = makeError("PFreeTypeHelper::TTF failed to load: ", errorText(code), __LINE__);
        }
    } catch (...) {
        d->error = makeError("PFreeTypeHelper::TTF failed to load : unexpected", PString(), __LINE__);
    }
    return d->library != nullptr;
}

bool PFreeTypeHelper::deinitialize()
{
    if (isInitialized()) {
        std::lock_guard<std::mutex> lock(d->mutex);
        // This also destroys the library's open faces, so the face is only forgotten below; an
        // FT_Done_Face after it would free the face twice.
        FT_Done_FreeType(d->library);
        d->library = nullptr;
        d->face = nullptr;
    }
    return true;
}

bool PFreeTypeHelper::isInitialized() const { return d->library != nullptr; }

bool PFreeTypeHelper::isFontOpened() const { return isInitialized() && d->face != nullptr; }

bool PFreeTypeHelper::openFont(const PByteArray& bytes)
{
    if (!isInitialized())
        return false;
    if (isFontOpened())
        close();
    std::lock_guard<std::mutex> lock(d->mutex);
    bool failed = false;
    try {
        const unsigned long n = bytes.size();
        // Zero padding past the font's end: FreeType may read a little beyond a table.
        PByteArray buffer(static_cast<unsigned long>(n + (n % 4096) + 12288));
        if (n)
            std::memcpy(buffer.data(), bytes.constData(), n);
        FT_Open_Args args;
        std::memset(&args, 0, sizeof args);
        args.flags = FT_OPEN_MEMORY;
        args.memory_base = buffer.constData();
        // The length includes the padding: for a font of 5000 bytes it is 5000 + 904 + 12288 =
        // 18192.
        args.memory_size = static_cast<FT_Long>(buffer.size());
        FT_Face face = nullptr;
        FT_Error code = FT_Open_Face(d->library, &args, 0, &face);
        d->lastErrorCode = code;
        if (code != 0) {
            d->error = makeError("PFreeTypeHelper::openFont: failed to open font: ", errorText(code), __LINE__);
            failed = true;
        } else {
            FT_Size_RequestRec request;
            std::memset(&request, 0, sizeof request);
            request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
            // 1024 is 16 points, about 21.3 pixels at 96 dpi. A face that refuses this size is
            // given up; later calls set their own.
            request.width = 1024;
            request.height = 1024;
            request.horiResolution = 96;
            request.vertResolution = 96;
            code = FT_Request_Size(face, &request);
            d->lastErrorCode = code;
            if (code != 0) {
                d->error = makeError("PFreeTypeHelper::openFont: failed to set char size: ", errorText(code), __LINE__);
                // d->face does not hold the face yet, so nothing else would release it.
                FT_Done_Face(face);
                failed = true;
            } else {
                d->face = face;
                d->fontBytes = buffer;
            }
        }
    } catch (...) {
        d->error = makeError("PFreeTypeHelper::openFont: failed to open font : unexpected", PString(), __LINE__);
        failed = true;
    }
    return !failed;
}

void PFreeTypeHelper::close()
{
    if (d->face) {
        FT_Done_Face(d->face);
        d->face = nullptr;
    }
}

PFontMetrics PFreeTypeHelper::getFontMetrics(unsigned int size) const
{
    if (!isFontOpened())
        return PFontMetrics();
    // Size 0 is measured as 1 and sizes over 2048 as 2048, whereas loadGlyphs() returns nothing
    // for 0.
    const unsigned int s = boundedFontSize(size == 0 ? 1 : size);
    FT_Face face = d->face;
    if (!requestPixelSize(face, s))
        return PFontMetrics();
    auto* m = new PFontMetricsPrivate;
    m->faceFlags = static_cast<int32_t>(face->face_flags & 0xFFFFFFFF);
    m->styleFlags = static_cast<int32_t>(face->style_flags);
    m->glyphCount = static_cast<int32_t>(face->num_glyphs);
    m->fixedSizeCount = face->num_fixed_sizes;
    m->charmapCount = face->num_charmaps;
    m->unitsPerEm = face->units_per_EM / 64;
    m->lineHeight = face->height;
    m->maxAdvanceWidth = face->max_advance_width / 64;
    m->maxAdvanceHeight = face->max_advance_height / 64;
    m->underlineThickness = face->underline_thickness / 64;
    m->underlinePosition = face->underline_position / 64;
    // y_scale is a 16.16 factor from font units to 1/64 pixels. With 2048 units per em at size 16
    // it is 32768, that is 0.5: an ascender of 1900 gives 950, then 950 / 64 = 14; a descender of
    // -500 gives -250, then -3, as the division cuts towards zero.
    m->ascender = static_cast<int32_t>(FT_MulFix(face->ascender, face->size->metrics.y_scale) / 64);
    m->descender = static_cast<int32_t>(FT_MulFix(face->descender, face->size->metrics.y_scale) / 64);
    return PFontMetrics(m);
}

PGlyphMap PFreeTypeHelper::loadGlyphs(unsigned int size, const std::u16string& text) const
{
    PGlyphMap result;
    if (!isFontOpened() || static_cast<int32_t>(size) < 1)
        return result;
    const unsigned int s = boundedFontSize(size);
    FT_Face face = d->face;
    if (!requestPixelSize(face, s))
        return result;

    const int ascender = static_cast<int>(FT_MulFix(face->ascender, face->size->metrics.y_scale) / 64);
    const int descender = static_cast<int>(FT_MulFix(face->descender, face->size->metrics.y_scale) / 64);
    PGlyph dull = PGlyph::makeDull(s, ascender, descender);
    // Only s = 1 gets here: makeDull() gave it width 0 and so no image. One pixel of width lets
    // hasImage() hold, while the advance stays 0.
    if (s / 2 == 0)
        dull.image = PImage(1, s, PColor(0xFFFFFFu, PColor::Argb), PImage::Rgba32, 16777215u);

    // A character is rendered once however often the text repeats it: "abba" loads two.
    const std::set<char16_t> distinct(text.begin(), text.end());
    for (char16_t c : distinct) {
        if (c == 0x20) {
            result[c] = dull;
            continue;
        }
        // A character the font lacks loads its glyph 0, so this skips only load or render errors;
        // such characters have no entry in the result.
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
            continue;
        // The slot belongs to the face and is overwritten by the next FT_Load_Char, so pixels and
        // metrics are copied before the loop goes on.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        PGlyph glyph;
        if (bitmap.buffer && bitmap.rows > 0 && bitmap.width > 0
            && (bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)) {
            // Over 16777215 bytes the image stays null, and the glyph ends as dull below.
            PImage image(bitmap.width, bitmap.rows, PColor(0u, PColor::Argb), PImage::Gray8, 16777215u);
            // A negative pitch stores the bottom row first; start from the top row
            // wherever it lies so that no row is read outside the buffer.
            const unsigned char* row = bitmap.buffer;
            if (bitmap.pitch < 0)
                row += static_cast<std::ptrdiff_t>(bitmap.rows - 1) * -bitmap.pitch;
            for (unsigned int y = 0; y < bitmap.rows; ++y, row += bitmap.pitch) {
                for (unsigned int x = 0; x < bitmap.width; ++x) {
                    unsigned int value;
                    // One bit a pixel, leftmost in the top bit: x = 10 tests row[1] with 0x80 >> 2
                    // = 0x20.
                    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                        value = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                    else
                        value = row[x];
                    if (value)
                        image.setPixel(static_cast<int>(x), static_cast<int>(y), value);
                }
            }
            glyph.image = image;
        }
        const FT_Glyph_Metrics& gm = slot->metrics;
        glyph.width = static_cast<int32_t>(gm.width / 64);
        glyph.height = static_cast<int32_t>(gm.height / 64);
        glyph.bearingX = static_cast<int32_t>(gm.horiBearingX / 64);
        glyph.bearingY = static_cast<int32_t>(gm.horiBearingY / 64);
        glyph.advance = static_cast<int32_t>(gm.horiAdvance / 64);
        glyph.vertBearingX = static_cast<int32_t>(gm.vertBearingX / 64);
        glyph.vertBearingY = static_cast<int32_t>(gm.vertBearingY / 64);
        glyph.vertAdvance = static_cast<int32_t>(gm.vertAdvance / 64);
        glyph.ascender = ascender;
        glyph.descender = descender;
        // Without ink the measured metrics go too: the character advances by s / 2, as a space
        // does.
        if (!glyph.hasImage())
            glyph = dull;
        result[c] = glyph;
    }
    return result;
}

PError PFreeTypeHelper::lastError() const { return d->error; }
// A later success sets this code back to 0, while lastError() keeps the earlier error.
int PFreeTypeHelper::lastFreeTypeError() const { return d->lastErrorCode; }
