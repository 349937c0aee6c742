#ifndef PSYSTEMFONTHELPER_H
#define PSYSTEMFONTHELPER_H

#include <list>
#include <string>
#include <vector>

#include "PFontInfo.h"

// The process-wide list of the machine's font files, filled on first use.
class PSystemFontHelper {
public:
    static bool loadFontsInfo();
    static unsigned int getFontsCount();
    static std::vector<PFontInfo> getFontsInfo();
    static PFontInfo getFontInfo(const PString& name);
    static PFontInfo getFontInfo(unsigned int index);

    // The platform's fonts: on Linux a walk over fontFolders().
    static std::list<PFontInfo> getSystemFontsInfo();

    // Folders walked on Linux, in order of precedence: when two folders hold the same
    // name, the earlier folder's file is the one found by name.
    static std::vector<std::string> defaultFontFolders();
    static std::vector<std::string> fontFolders();
    // Replaces the folders and forgets the current list, so the next call lists again.
    static void setFontFolders(const std::vector<std::string>& folders);
};

// The TrueType files (lower-case ".ttf") under one folder and its subfolders.
std::list<PFontInfo> enumerateFonts(const std::string& folder);

#ifdef TESSARY_WINDOWS_LAYER
// The TrueType faces GDI lists, one per "family:name" key, in ascending key order.
std::list<PFontInfo> enumerateSystemFonts();
// Enumeration callback; lParam points to the map being filled. Always continues.
int fontEnumProc(const LOGFONTA* logFont, const TEXTMETRICA* metrics, DWORD type, LPARAM lParam);
#endif

#endif
