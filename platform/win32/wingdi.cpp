// GDI fonts over a folder of font files, read with FreeType.
#include "wingdi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "gdi_standin.h"

// The selected object is borrowed, not owned. The screen flag decides which call may end the
// context: ReleaseDC takes those from GetDC, DeleteDC those from CreateCompatibleDC.
struct HDC__ {
    HGDIOBJ selected = nullptr;
    bool screen = false;
};

// A font is no more than the path of its file; GetFontData reads the bytes from disk on each call.
struct HGDIOBJ__ {
    std::string file; // empty for the stock font
};

namespace {

// What enumeration and font creation need to know of one file, held as copies that outlive the
// FreeType face.
struct Face {
    std::string file;
    std::string family;
    std::string fullName;
    std::string style;
    bool bold = false;
    bool italic = false;
    bool trueType = false;
    std::vector<BYTE> charsets;
};

// The lock guards all fields but the atomic counter. It is not recursive, so code holding it must
// not call switches() or fontFolder(), which take it themselves. The two sets hold the live
// handles, against which the calls check what they are given.
struct State {
    std::mutex lock;
    std::string folder;
    winstandin::gdi::Switches switches;
    std::set<HDC> dcs;
    std::set<HGDIOBJ> fonts;
    std::atomic<int> calls{0};
};

// Built on first use, so it is ready even for a call made while other static objects are being
// constructed.
State& state()
{
    static State s;
    return s;
}

// Selected in every new context. It is never entered in the set of live fonts, so DeleteObject
// refuses it and GetFontData has no data for it.
HGDIOBJ__ stockFont;

// OS/2 code-page bits and the character set GDI reports for each.
const struct {
    int bit;
    BYTE charset;
    const char* script;
} codePages[] = {
    {0, ANSI_CHARSET, "Western"},      {1, EASTEUROPE_CHARSET, "Central European"},
    {2, RUSSIAN_CHARSET, "Cyrillic"},  {3, GREEK_CHARSET, "Greek"},
    {4, TURKISH_CHARSET, "Turkish"},   {5, HEBREW_CHARSET, "Hebrew"},
    {6, ARABIC_CHARSET, "Arabic"},     {7, BALTIC_CHARSET, "Baltic"},
    {8, VIETNAMESE_CHARSET, "Vietnamese"}, {16, THAI_CHARSET, "Thai"},
    {17, SHIFTJIS_CHARSET, "Japanese"}, {18, GB2312_CHARSET, "CHINESE_GB2312"},
    {19, HANGUL_CHARSET, "Hangul"},    {20, CHINESEBIG5_CHARSET, "CHINESE_BIG5"},
    {21, JOHAB_CHARSET, "Johab"},      {31, SYMBOL_CHARSET, "Symbol"},
};

// A character set absent from the table is reported as Western.
const char* scriptName(BYTE charset)
{
    for (const auto& page : codePages)
        if (page.charset == charset)
            return page.script;
    return "Western";
}

// The English full name (name id 4) in the Macintosh Roman or Windows Unicode record;
// characters outside ASCII become '?', as a narrow GDI name would hold them.
std::string fullNameOf(FT_Face face)
{
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        // The first record with a usable encoding and a non-empty text wins; the others are passed
        // over.
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FULL_NAME)
            continue;
        std::string text;
        if (name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id == TT_MS_ID_UNICODE_CS) {
            // The record is big-endian UTF-16. Testing k + 1 drops an odd last byte, and a
            // surrogate pair turns into two question marks.
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
                unsigned unit = (name.string[k] << 8) | name.string[k + 1];
                text += unit < 0x80 ? char(unit) : '?';
            }
        } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
            for (FT_UInt k = 0; k < name.string_len; ++k)
                text += name.string[k] < 0x80 ? char(name.string[k]) : '?';
        } else {
            continue;
        }
        if (!text.empty())
            return text;
    }
    // Without a usable record the name is put together: family "Sans" with style "Bold" gives
    // "Sans Bold", while "Regular" and "Book" add nothing.
    std::string family = face->family_name ? face->family_name : "";
    std::string style = face->style_name ? face->style_name : "";
    return style.empty() || style == "Regular" || style == "Book" ? family : family + " " + style;
}

// With a null buffer and a length of zero FreeType reports the table's size without loading it. An
// OpenType font with CFF outlines has no such table and so does not count as TrueType.
bool hasGlyfTable(FT_Face face)
{
    FT_ULong length = 0;
    return FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &length) == 0 && length > 0;
}

// Walks the folder and its subfolders, adding one entry for each file FreeType can open. Missing
// or unreadable folders add nothing.
void listFolder(const std::string& folder, FT_Library library, std::vector<Face>& out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // Closed before any recursion, so that nested folders do not each hold a directory open.
    closedir(dir);
    // readdir promises no order; sorting keeps enumeration and the choice between equal fonts
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            listFolder(path, library, out);
            continue;
        }
        FT_Face face = nullptr;
        // Files that are no fonts fail here and are skipped. Index 0 takes just the first face of
        // a collection.
        if (!S_ISREG(st.st_mode) || FT_New_Face(library, path.c_str(), 0, &face) != 0)
            continue;
        Face f;
        f.file = path;
        f.family = face->family_name ? face->family_name : name;
        f.style = face->style_name ? face->style_name : "";
        f.fullName = FT_IS_SFNT(face) ? fullNameOf(face) : f.family;
        f.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        f.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        f.trueType = FT_IS_SFNT(face) && hasGlyfTable(face);
        // The table is null for fonts without one. A range value of 5 has bits 0 and 2 set and
        // yields the ANSI and Russian character sets.
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
            for (const auto& page : codePages)
                if (os2->ulCodePageRange1 & (1ul << page.bit))
                    f.charsets.push_back(page.charset);
        }
        // A face with an empty list would never reach the callback in EnumFontFamiliesExA, which
        // reports once per character set.
        if (f.charsets.empty())
            f.charsets.push_back(ANSI_CHARSET);
        FT_Done_Face(face);
        out.push_back(f);
    }
}

// Reads the folder anew on each call, so added or removed files show at once. It must run without
// the state lock, because fontFolder() takes it.
std::vector<Face> installedFaces()
{
    std::vector<Face> faces;
    const std::string folder = winstandin::gdi::fontFolder();
    if (folder.empty())
        return faces;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return faces;
    listFolder(folder, library, faces);
    FT_Done_FreeType(library);
    return faces;
}

// Copies at most size - 1 bytes into the zeroed field, so a terminator always remains: a name of
// 40 characters keeps 31 in a field of 32. The size must be at least 1.
void copyName(void* target, size_t size, const std::string& text)
{
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

void count() { ++state().calls; }

} // namespace

namespace winstandin {
namespace gdi {

void setFontFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().folder = folder;
}

// A folder set by setFontFolder goes before the environment variable; an empty result means no
// fonts at all.
std::string fontFolder()
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (!state().folder.empty())
        return state().folder;
    const char* env = std::getenv("TESSARY_GDI_FONT_DIR");
    return env ? env : "";
}

void setSwitches(const Switches& s)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().switches = s;
}

Switches switches()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().switches;
}

int liveDeviceContexts()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return static_cast<int>(state().dcs.size());
}

int liveFonts()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return static_cast<int>(state().fonts.size());
}

int callCount() { return state().calls; }

// The font folder and the live handles stay as they are.
void reset()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().switches = Switches();
    state().calls = 0;
}

} // namespace gdi
} // namespace winstandin

HDC GetDC(HWND)
{
    count();
    // The switches are read before the lock is taken below, since reading them takes the same
    // lock.
    if (winstandin::gdi::switches().noScreenDC)
        return nullptr;
    HDC dc = new HDC__;
    dc->screen = true;
    dc->selected = &stockFont;
    std::lock_guard<std::mutex> guard(state().lock);
    state().dcs.insert(dc);
    return dc;
}

int ReleaseDC(HWND, HDC dc)
{
    count();
    std::lock_guard<std::mutex> guard(state().lock);
    if (!dc || !dc->screen || !state().dcs.erase(dc))
        return 0;
    delete dc;
    return 1;
}

int EnumFontFamiliesExA(HDC dc, LOGFONTA* logFont, FONTENUMPROCA proc, LPARAM lParam, DWORD)
{
    count();
    if (!dc || !logFont || !proc)
        return 0;
    // The faces are a private copy and no lock is held during the loop, so the callback may itself
    // call functions of this file.
    std::vector<Face> faces = installedFaces();
    if (winstandin::gdi::switches().reverseOrder)
        std::reverse(faces.begin(), faces.end());
    // The name field may be full and lack a terminator, so the length is bounded by its size.
    const std::string wantedFace(logFont->lfFaceName, strnlen(logFont->lfFaceName, LF_FACESIZE));
    // Returned when nothing matches and the callback never runs.
    int last = 1;
    for (const Face& face : faces) {
        // An empty name asks for all families; otherwise the match is exact, letter case included.
        if (!wantedFace.empty() && wantedFace != face.family)
            continue;
        for (BYTE charset : face.charsets) {
            if (logFont->lfCharSet != DEFAULT_CHARSET && logFont->lfCharSet != charset)
                continue;
            ENUMLOGFONTEXA record;
            std::memset(&record, 0, sizeof record);
            record.elfLogFont.lfHeight = 16;
            record.elfLogFont.lfWeight = face.bold ? FW_BOLD : FW_NORMAL;
            record.elfLogFont.lfItalic = face.italic ? 1 : 0;
            record.elfLogFont.lfCharSet = charset;
            copyName(record.elfLogFont.lfFaceName, LF_FACESIZE, face.family);
            copyName(record.elfFullName, LF_FULLFACESIZE, face.fullName);
            copyName(record.elfStyle, LF_FACESIZE, face.style);
            copyName(record.elfScript, LF_FACESIZE, scriptName(charset));
            TEXTMETRICA metrics;
            std::memset(&metrics, 0, sizeof metrics);
            metrics.tmCharSet = charset;
            const DWORD type = face.trueType ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE;
            // The callback gets the address of the inner LOGFONT but may read the full name, style
            // and script from the record around it, as in GDI. Zero from it ends the enumeration.
            last = proc(&record.elfLogFont, &metrics, type, lParam);
            if (last == 0)
                return 0;
        }
    }
    return last;
}

// The face of that family whose weight and slant come nearest.
HFONT CreateFontIndirectA(const LOGFONTA* logFont)
{
    count();
    if (!logFont || winstandin::gdi::switches().failCreateFont)
        return nullptr;
    const std::string family(logFont->lfFaceName, strnlen(logFont->lfFaceName, LF_FACESIZE));
    const bool bold = logFont->lfWeight >= 600;
    const bool italic = logFont->lfItalic != 0;
    const Face* best = nullptr;
    int bestScore = -1;
    std::vector<Face> faces = installedFaces();
    for (const Face& face : faces) {
        if (face.family != family)
            continue;
        // Weight counts double: if bold italic is wanted and the family has just a bold and an
        // italic face, bold scores 2 and italic 1. On a tie the earlier face stays.
        int score = (face.bold == bold ? 2 : 0) + (face.italic == italic ? 1 : 0);
        if (score > bestScore) {
            best = &face;
            bestScore = score;
        }
    }
    // An unknown family gives null; no other font is put in its place.
    if (!best)
        return nullptr;
    HFONT font = new HGDIOBJ__;
    // The path is copied because best points into the local list of faces.
    font->file = best->file;
    std::lock_guard<std::mutex> guard(state().lock);
    state().fonts.insert(font);
    return font;
}

HDC CreateCompatibleDC(HDC)
{
    count();
    if (winstandin::gdi::switches().failCompatibleDC)
        return nullptr;
    HDC dc = new HDC__;
    dc->selected = &stockFont;
    std::lock_guard<std::mutex> guard(state().lock);
    state().dcs.insert(dc);
    return dc;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    count();
    std::lock_guard<std::mutex> guard(state().lock);
    // Both handles must be live, the stock font excepted; a failed call leaves the selection
    // unchanged.
    if (!dc || !object || !state().dcs.count(dc) || (object != &stockFont && !state().fonts.count(object)))
        return nullptr;
    HGDIOBJ previous = dc->selected;
    dc->selected = object;
    return previous;
}

DWORD GetFontData(HDC dc, DWORD table, DWORD offset, LPVOID buffer, DWORD length)
{
    count();
    std::string file;
    // The path and switches are copied under the lock, so the file can be read without holding it.
    winstandin::gdi::Switches s;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        if (!dc || !state().dcs.count(dc) || !dc->selected || !state().fonts.count(dc->selected))
            return GDI_ERROR; // the stock font, or a font deleted while selected
        if (dc->selected->file.empty())
            return GDI_ERROR;
        file = dc->selected->file;
        s = state().switches;
    }
    if (table != 0)
        return GDI_ERROR; // only the whole file is served
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return GDI_ERROR;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An offset equal to the file size is allowed and leaves 0 bytes available.
    if (offset > bytes.size())
        return GDI_ERROR;
    const DWORD available = static_cast<DWORD>(bytes.size() - offset);
    // A null buffer asks for the number of bytes from the offset on; two of the switches make this
    // query fail.
    if (!buffer) {
        if (s.zeroFontSize)
            return 0;
        if (s.fontSizeError)
            return GDI_ERROR;
        return available;
    }
    // With 1000 bytes, offset 900 and length 200, n is 100, or 99 when a short read is switched
    // on.
    DWORD n = std::min(available, length);
    if (s.shortRead && n > 0)
        --n;
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
}

BOOL DeleteDC(HDC dc)
{
    count();
    std::lock_guard<std::mutex> guard(state().lock);
    if (!dc || dc->screen || !state().dcs.erase(dc))
        return FALSE;
    delete dc;
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    count();
    std::lock_guard<std::mutex> guard(state().lock);
    // A font still selected in a context can be deleted. The context keeps the old pointer, but
    // GetFontData no longer finds it among the live fonts and reports an error.
    if (!object || object == &stockFont || !state().fonts.erase(object))
        return FALSE;
    delete object;
    return TRUE;
}
