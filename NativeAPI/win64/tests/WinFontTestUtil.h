// Fixture font folders for the Windows-layer tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "testsupport.h"

namespace winfonttest {

inline const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

inline void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// A one-glyph BDF bitmap font: FreeType reads it, but it is no TrueType face.
inline const char* const kBitmapFont =
    "STARTFONT 2.1\nFONT -test-Bitmapped-Medium-R-Normal--8-80-75-75-C-80-ISO10646-1\nSIZE 8 75 75\n"
    "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFAMILY_NAME \"Bitmapped\"\nFONT_ASCENT 8\nENDPROPERTIES\n"
    "CHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n18\n24\n42\n42\n7E\n42\n42\n00\n"
    "ENDCHAR\nENDFONT\n";

// A fresh folder holding the named DejaVu files (and optionally the bitmap font).
inline std::string fontFolder(const std::string& name, const std::vector<std::string>& files, bool bitmap = false)
{
    const std::string folder = testsupport::tempDir() + "/" + name;
    mkdir(folder.c_str(), 0700);
    for (const std::string& file : files)
        copyFile(kDejaVu + file, folder + "/" + file);
    if (bitmap) {
        std::ofstream out(folder + "/Bitmapped.bdf");
        out << kBitmapFont;
    }
    return folder;
}

} // namespace winfonttest
