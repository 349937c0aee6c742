#pragma once
// The PNG files the chunk-length checks are tried on, made from one 6 x 1 grey picture as
// stb_image_write writes it: 72 bytes, its IDAT chunk header at offset 33 declaring 15 bytes.
#include <string>

#include <stb/stb_image_write.h>

#include "testsupport.h"

namespace testsupport {

// The picture's one row of grey values.
constexpr unsigned char kPngChunkRow[6] = {0, 1, 127, 128, 254, 255};

struct PngChunkFiles {
    std::string good;   // the picture, also written as <dir>/good.png; empty when that fails
    std::string claims; // the recognition fuzzer's file: IDAT claims 0x6000000F bytes, last byte gone (71 bytes)
    std::string second; // a second IDAT header before IEND claims 2^31 - 1 bytes
};

inline PngChunkFiles pngChunkFiles(const std::string& dir)
{
    PngChunkFiles files;
    if (!stbi_write_png((dir + "/good.png").c_str(), 6, 1, 1, kPngChunkRow, 6))
        return files;
    files.good = readFile(dir + "/good.png");
    if (files.good.size() != 72)
        return files;
    files.claims = files.good.substr(0, 71);
    files.claims[33] = '\x60';
    files.second = files.good.substr(0, 60) + std::string("\x7F\xFF\xFF\xFF" "IDAT", 8) + files.good.substr(60);
    return files;
}

} // namespace testsupport
