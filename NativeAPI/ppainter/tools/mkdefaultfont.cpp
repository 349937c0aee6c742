// Build-time generator of the built-in font block: renders a TrueType font through
// FreeType at the pixel sizes 6 to 42 and writes the glyph records as a C++ source.
//   mkdefaultfont <font.ttf> <output.cpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

const unsigned int kMinSize = 6;
const unsigned int kMaxSize = 42;
const uint32_t kFirstBlock = 512;
const uint32_t kRecordHeader = 24;

// Digits, small letters, capitals, then the punctuation groups in code order.
std::vector<uint16_t> characters()
{
    std::vector<uint16_t> chars;
    for (uint16_t c = '0'; c <= '9'; ++c) chars.push_back(c);
    for (uint16_t c = 'a'; c <= 'z'; ++c) chars.push_back(c);
    for (uint16_t c = 'A'; c <= 'Z'; ++c) chars.push_back(c);
    for (uint16_t c = 0x21; c <= 0x2F; ++c) chars.push_back(c);
    for (uint16_t c = 0x5B; c <= 0x5F; ++c) chars.push_back(c);
    for (uint16_t c = 0x7B; c <= 0x7E; ++c) chars.push_back(c);
    return chars;
}

int descenderFor(unsigned int size)
{
    if (size <= 9) return -1;
    if (size <= 14) return -2;
    if (size <= 19) return -3;
    if (size <= 24) return -4;
    if (size <= 29) return -5;
    if (size <= 33) return -6;
    if (size <= 38) return -7;
    return -8;
}

void put32(std::vector<unsigned char>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool fitsI8(long v) { return v >= -128 && v <= 127; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdefaultfont <font.ttf> <output.cpp>\n");
        return 2;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "mkdefaultfont: FreeType failed to start\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "mkdefaultfont: cannot open font %s\n", argv[1]);
        return 1;
    }

    const std::vector<uint16_t> chars = characters();
    std::vector<unsigned char> out(kFirstBlock, 0);
    put32(out, 0, kFirstBlock);
    put32(out, 8, kMinSize);
    put32(out, 12, kMaxSize);

    for (unsigned int size = kMinSize; size <= kMaxSize; ++size) {
        put32(out, 16 + 4 * (size - kMinSize), static_cast<uint32_t>(out.size()));
        // Pixel sizes, as the engine asks FreeType for them.
        FT_Size_RequestRec request;
        std::memset(&request, 0, sizeof request);
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.width = request.height = static_cast<FT_Long>(size) * 64;
        if (FT_Request_Size(face, &request) != 0) {
            std::fprintf(stderr, "mkdefaultfont: cannot set size %u\n", size);
            return 1;
        }
        for (uint16_t c : chars) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) {
                std::fprintf(stderr, "mkdefaultfont: no glyph for U+%04X at size %u\n", c, size);
                return 1;
            }
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            // The hinted advance is rounded up; the unhinted one, truncated, keeps
            // digits as narrow as the renderer lays them out.
            const long advance = static_cast<long>(slot->linearHoriAdvance >> 16);
            if (bm.rows > 255 || bm.width > 255 || !fitsI8(advance) || !fitsI8(slot->bitmap_left)
                || !fitsI8(slot->bitmap_top)) {
                std::fprintf(stderr, "mkdefaultfont: glyph U+%04X at size %u does not fit a record\n", c, size);
                return 1;
            }
            const size_t at = out.size();
            const uint32_t length = bm.rows * bm.width;
            out.resize(at + kRecordHeader + length, 0);
            put32(out, at, kRecordHeader);
            out[at + 4] = 0x5B;
            out[at + 5] = static_cast<unsigned char>(size);
            out[at + 6] = static_cast<unsigned char>(static_cast<int8_t>(size));
            out[at + 7] = static_cast<unsigned char>(static_cast<int8_t>(descenderFor(size)));
            out[at + 8] = static_cast<unsigned char>(bm.rows);
            out[at + 9] = static_cast<unsigned char>(bm.width);
            out[at + 10] = static_cast<unsigned char>(static_cast<int8_t>(advance));
            out[at + 11] = static_cast<unsigned char>(static_cast<int8_t>(slot->bitmap_left));
            out[at + 12] = static_cast<unsigned char>(static_cast<int8_t>(slot->bitmap_top));
            out[at + 13] = 0xFC;
            out[at + 14] = 0xC9;
            out[at + 15] = 0x00;
            out[at + 16] = static_cast<unsigned char>(c & 0xFF);
            out[at + 17] = static_cast<unsigned char>(c >> 8);
            put32(out, at + 20, length);
            const unsigned char* row = bm.buffer;
            if (bm.pitch < 0)
                row += static_cast<long>(bm.rows - 1) * -bm.pitch;
            unsigned char* dst = &out[at + kRecordHeader];
            for (unsigned int y = 0; y < bm.rows; ++y, row += bm.pitch) {
                for (unsigned int x = 0; x < bm.width; ++x) {
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                        *dst++ = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                    else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                        *dst++ = row[x];
                    else {
                        std::fprintf(stderr, "mkdefaultfont: unexpected pixel mode for U+%04X\n", c);
                        return 1;
                    }
                }
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::string text;
    text.reserve(out.size() * 5 + 512);
    text += "// Generated by mkdefaultfont from ";
    text += argv[1];
    text += "; do not edit.\n#include \"PDefaultFontHelper.h\"\n\n";
    text += "alignas(4) const unsigned char g_default_font_data[] = {\n";
    char cell[8];
    for (size_t i = 0; i < out.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%u,", out[i]);
        text += cell;
        if (i % 24 == 23)
            text += '\n';
    }
    text += "\n};\nconst unsigned long g_default_font_data_size = sizeof g_default_font_data;\n";

    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::fprintf(stderr, "mkdefaultfont: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "mkdefaultfont: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
