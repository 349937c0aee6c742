// Fixtures of the wrapper's tests: settings files, pictures and the ProgID table.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <lodepng.h>
#include <tiffio.h>

#include "Ocrane.h"
#include "testsupport.h"

namespace ocranetest {

// Supplies what the wrapper's tests share: UTF-16LE conversion, a picture that FreeType draws and
// that is written as TIFF or PNG, the settings and engine table files, and the start of the
// process. A whole run calls useEngine, then drawText and a picture writer, then writeSettings,
// and hands the returned path to runOcrane. Pixels take 3 bytes with no row padding, so both
// writers rely on width * height * 3 bytes being there. A picture of zero size stands for a failed
// drawing.
struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // RGB, top row first
};

// Writes the low byte of each unit first and adds no byte-order mark.
inline std::string utf16le(const std::string& utf8)
{
    std::string bytes;
    for (char16_t c : ocrane::fromUtf8(utf8)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Reverses utf16le. An odd last byte is dropped, and empty input gives an empty string.
inline std::string fromUtf16le(const std::string& bytes)
{
    std::u16string text;
    // The bytes go through unsigned char because a negative char would be sign-extended over the
    // other half: 0x36, 0x04 gives 0x0436.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return ocrane::toUtf8(text);
}

// The three lines the loader writes, each ended by one LF.
inline std::string writeSettings(const std::string& dir, const std::string& image, const std::string& result, int language = 0)
{
    const std::string path = dir + "/settings.ini";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << utf16le("Image=" + image + "\nResult=" + result + "\nLanguage=" +
                                                     std::to_string(language) + "\n");
    return path;
}

inline void useEngine(const std::string& dir, const std::string& clsid, const std::string& library)
{
    const std::string table = dir + "/com-registry.txt";
    std::ofstream(table) << "# test table\nCognitive.Puma " << clsid << " " << library << "\n";
    // This changes the environment of the test process itself, so the table stays in force until
    // the next call.
    setenv("TESSARY_COM_REGISTRY", table.c_str(), 1);
}

inline bool writeTiff(const std::string& path, const std::vector<Rgb>& pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    // Each page is a directory of its own. TIFFWriteDirectory closes it and starts an empty one,
    // so the fields are set again for every page, before its first scanline.
    for (const Rgb& page : pages) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (int y = 0; y < page.height; ++y)
            TIFFWriteScanline(tiff, const_cast<unsigned char*>(page.pixels.data()) + size_t(y) * page.width * 3, y, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return true;
}

inline bool writePng(const std::string& path, const Rgb& page)
{
    return lodepng::encode(path, page.pixels, page.width, page.height, LCT_RGB, 8) == 0;
}

// Black text in DejaVu Sans on white, 48 pixels high glyphs, 40 pixels of margin.
inline Rgb drawText(const std::string& text)
{
    // The size stays 0 x 0 until the font is open, so both early returns hand back an empty
    // picture.
    Rgb page;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0)
        return page;
    if (FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0) {
        FT_Done_FreeType(library);
        return page;
    }
    FT_Set_Pixel_Sizes(face, 0, 48);
    // A first pass adds up the advances, since the width must be known before the pixels are
    // allocated. FreeType counts them in 1/64 pixel, hence the shift by 6.
    int advance = 0;
    for (char c : text) {
        if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) == 0)
            advance += static_cast<int>(face->glyph->advance.x >> 6);
    }
    page.width = advance + 80;
    page.height = 48 + 80;
    page.pixels.assign(size_t(page.width) * page.height * 3, 255);
    int penX = 40;
    // The baseline is row 80 of 128, which leaves 48 rows below it for descenders and margin.
    const int baseline = 40 + 40;
    // The face has a single glyph slot that each load overwrites, so every character is loaded
    // again, now with its bitmap.
    for (char c : text) {
        if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0)
            continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x) {
                const int px = penX + face->glyph->bitmap_left + static_cast<int>(x);
                // bitmap_top counts upwards from the baseline: with 35 the glyph's first row lands
                // on row 45.
                const int py = baseline - face->glyph->bitmap_top + static_cast<int>(y);
                if (px < 0 || py < 0 || px >= page.width || py >= page.height)
                    continue;
                // Coverage becomes grey on white: 0 stays 255 and 255 becomes 0.
                const unsigned char v = static_cast<unsigned char>(255 - b.buffer[y * b.pitch + x]);
                unsigned char* p = &page.pixels[(size_t(py) * page.width + px) * 3];
                // Taking the darker value keeps ink already drawn where the boxes of neighbouring
                // glyphs overlap.
                p[0] = p[1] = p[2] = std::min(p[0], v);
            }
        penX += static_cast<int>(face->glyph->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return page;
}

inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

inline testsupport::RunResult runOcrane(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {OCRANE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::run(argv, std::string(), 120);
}

} // namespace ocranetest
