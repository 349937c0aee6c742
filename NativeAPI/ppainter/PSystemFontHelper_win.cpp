// The Windows font list: the TrueType faces GDI enumerates.
#include <cstring>
#include <map>

#include "PSystemFontHelper.h"

namespace {
// The map gives the final list its key order and drops repeated faces.
typedef std::map<PString, PFontInfo> FontMap;

// GDI's narrow names, bounded by their fields.
PString narrow(const void* field, size_t size)
{
    // strnlen stops at the field's size, so a name that fills its field without a closing zero is
    // not read past its end.
    const char* text = static_cast<const char*>(field);
    const size_t length = strnlen(text, size);
    return length ? PString(text, static_cast<unsigned long>(length)) : PString();
}
} // namespace

int fontEnumProc(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD type, LPARAM lParam)
{
    auto* fonts = reinterpret_cast<FontMap*>(lParam);
    // Returning 1 asks GDI for the next face, so unwanted ones are skipped; 0 would end the
    // enumeration.
    if (type != TRUETYPE_FONTTYPE || !fonts || !logFont)
        return 1;
    // For the Ex enumeration GDI passes an ENUMLOGFONTEXA whose first member is the LOGFONTA,
    // which makes the full name and style reachable.
    const auto* record = reinterpret_cast<const ENUMLOGFONTEXA*>(logFont);
    auto* info = new PFontInfoPrivate;
    info->family = narrow(record->elfLogFont.lfFaceName, LF_FACESIZE);
    info->name = narrow(record->elfFullName, LF_FULLFACESIZE);
    info->style = narrow(record->elfStyle, LF_FACESIZE);
    info->format = PString("TrueType");
    info->flags = 1;
    std::memcpy(&info->logFont, logFont, sizeof(LOGFONTA));
    PFontInfo font(info);
    const PString key = font.family() + PString(":") + font.name();
    fonts->emplace(key, font); // the first face under a key stays
    return 1;
}

std::list<PFontInfo> enumerateSystemFonts()
{
    FontMap fonts;
    LOGFONTA wanted;
    std::memset(&wanted, 0, sizeof wanted);
    // DEFAULT_CHARSET asks for all character sets, and GDI may then report one face several times,
    // once per set.
    wanted.lfCharSet = DEFAULT_CHARSET;
    if (HDC screen = GetDC(nullptr)) {
        // The callback runs before this call returns, so passing the address of a local map is
        // sound. Without a screen context the list stays empty.
        EnumFontFamiliesExA(screen, &wanted, fontEnumProc, reinterpret_cast<LPARAM>(&fonts), 0);
        ReleaseDC(nullptr, screen);
    }
    std::list<PFontInfo> result;
    for (const auto& entry : fonts)
        result.push_back(entry.second);
    return result;
}
