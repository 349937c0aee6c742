// Font files as the GDI font list sees them: enumerated, created again and read back;
// and enumeration records with unterminated names handed to the list's callback.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gdi_standin.h>
#include <wingdi.h>

#include "PSystemFontHelper.h"

namespace {
std::string folder()
{
    static std::string path = [] {
        char name[] = "/tmp/gdi-fonts-fuzz-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return path;
}

std::vector<LOGFONTA> listed;
int collect(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM)
{
    listed.push_back(*font);
    return 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The callback with a record made of the input.
    ENUMLOGFONTEXA record;
    std::memset(&record, 0x41, sizeof record);
    std::memcpy(&record, data, std::min(size, sizeof record));
    std::map<PString, PFontInfo> fonts;
    fontEnumProc(&record.elfLogFont, nullptr, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&fonts));

    // The input as the only installed font file.
    const std::string file = folder() + "/font.ttf";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    winstandin::gdi::setFontFolder(folder());
    listed.clear();
    HDC screen = GetDC(nullptr);
    LOGFONTA all;
    std::memset(&all, 0, sizeof all);
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(screen, &all, collect, 0, 0);
    ReleaseDC(nullptr, screen);
    for (const LOGFONTA& font : listed) {
        HFONT f = CreateFontIndirectA(&font);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(dc, f);
        const DWORD n = GetFontData(dc, 0, 0, nullptr, 0);
        if (n != GDI_ERROR && n > 0) {
            std::vector<unsigned char> bytes(n);
            GetFontData(dc, 0, 0, bytes.data(), n);
        }
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(f);
    }
    return 0;
}
