/*
 * Finds the machine's font files and keeps them in one process-wide list, guarded by a mutex, with
 * an index by name beside it. The public getters first call loadFontsInfo, which fills list and
 * index if the list is empty, and then take the lock again to read. Changing the folders empties
 * both, so the next getter lists anew. The platform decides whether the fonts come from a
 * recursive folder walk, from one Android folder or from GDI.
 */
#include "PSystemFontHelper.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

namespace {

struct PSystemFontHelperPrivate {
    std::mutex mutex;
    std::vector<PFontInfo> fonts;
    std::map<PString, PFontInfo> index;
    // Filled while the global is being constructed, so HOME is read at that moment and
    // defaultFontFolders must not touch g_sfh_dptr.
    std::vector<std::string> folders = PSystemFontHelper::defaultFontFolders();
};

PSystemFontHelperPrivate g_sfh_dptr;

// Cuts blanks at both ends and keeps inner ones: "  a b " has first 2 and last 4, so three
// characters from 2 give "a b". Text of blanks alone gives an empty string.
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Pre-order walk like `find -type f`: regular files only, symbolic links neither
// listed nor followed (no loops), entries of a folder in name order.
void walk(const std::string& folder, std::list<PFontInfo>& out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    // The names are collected and the folder closed before any recursion, so a deep tree holds
    // just one directory handle open at a time. readdir promises no order, hence the sort.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat st;
        // An entry that cannot be examined, for example because it was deleted since the listing,
        // is skipped and the walk goes on.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path, out);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        static const std::string ext = ".ttf";
        // The length is tested first because the unsigned subtraction would wrap for names shorter
        // than the extension. The comparison is case-sensitive, so "A.TTF" is not listed.
        if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        // Only the font's name is trimmed; the path keeps the file name as it is on disk. A file
        // called just ".ttf" leaves nothing and is skipped.
        std::string base = trimmed(name.substr(0, name.size() - ext.size()));
        if (base.empty())
            continue;
        auto* record = new PFontInfoPrivate;
        record->name = PString(base);
        record->format = PString("TrueType");
        record->filePath = PString(path);
        record->flags = 1;
        out.push_back(PFontInfo(record));
    }
}

} // namespace

std::list<PFontInfo> enumerateFonts(const std::string& folder)
{
    std::list<PFontInfo> result;
    if (!folder.empty())
        walk(folder, result);
    return result;
}

std::vector<std::string> PSystemFontHelper::defaultFontFolders()
{
    std::vector<std::string> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    // With HOME unset or empty, only the two system folders are returned.
    const char* home = std::getenv("HOME");
    if (home && *home) {
        const std::string h = home;
        folders.push_back(h + "/.local/share/fonts");
        folders.push_back(h + "/.fonts");
    }
    return folders;
}

std::vector<std::string> PSystemFontHelper::fontFolders()
{
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    return g_sfh_dptr.folders;
}

void PSystemFontHelper::setFontFolders(const std::vector<std::string>& folders)
{
    // Folders, list and index change under one lock, so no reader sees the new folders with the
    // old fonts. During a walk by loadFontsInfo this call waits.
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    g_sfh_dptr.folders = folders;
    g_sfh_dptr.fonts.clear();
    g_sfh_dptr.index.clear();
}

#if !PLAYER_ANDROID && !defined(TESSARY_WINDOWS_LAYER)
namespace {
// Each folder goes in front of those listed before it, so the index (where a later
// entry wins) resolves a shared name to the earliest folder.
std::list<PFontInfo> listFolders(const std::vector<std::string>& folders)
{
    std::list<PFontInfo> result;
    for (const std::string& folder : folders) {
        std::list<PFontInfo> found = enumerateFonts(folder);
        result.splice(result.begin(), found);
    }
    return result;
}
} // namespace
#endif

#if PLAYER_ANDROID
// The system font folder with its closing slash; a build constant.
const char* androidSystemFontFolder();

// The TrueType files of the Android font folder, as "ls <folder> | grep ttf" lists them,
// read straight from the folder: no shell is started.
std::list<PFontInfo> PSystemFontHelper::getSystemFontsInfo()
{
    const std::string folder = androidSystemFontFolder();
    std::list<PFontInfo> result;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return result;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!name.empty() && name[0] != '.' && name.find("ttf") != std::string::npos)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The extension need not end the name: "a.ttf.bak" is listed as "a", while "attf" passes
        // the filter above but has no ".ttf" and is skipped.
        const size_t at = name.rfind(".ttf");
        if (at == std::string::npos || at == 0)
            continue;
        auto* record = new PFontInfoPrivate;
        record->name = PString(trimmed(name.substr(0, at)));
        record->format = PString("TrueType");
        record->filePath = PString(folder + trimmed(name));
        record->flags = 1;
        result.push_back(PFontInfo(record));
    }
    return result;
}
#else
std::list<PFontInfo> PSystemFontHelper::getSystemFontsInfo()
{
#ifdef TESSARY_WINDOWS_LAYER
    return enumerateSystemFonts();
#else
    // fontFolders returns a copy and releases the mutex, so this walk runs unlocked and leaves the
    // stored list alone.
    return listFolders(fontFolders());
#endif
}
#endif

// Returns whether there are fonts. An empty list counts as not loaded, so on a machine where none
// are found each call searches again.
bool PSystemFontHelper::loadFontsInfo()
{
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    if (g_sfh_dptr.fonts.empty()) {
        // The mutex is held for the whole walk; fontFolders() would lock it again.
#if PLAYER_ANDROID
        std::list<PFontInfo> found = getSystemFontsInfo();
#elif defined(TESSARY_WINDOWS_LAYER)
        std::list<PFontInfo> found = enumerateSystemFonts();
#else
        std::list<PFontInfo> found = listFolders(g_sfh_dptr.folders);
#endif
        g_sfh_dptr.fonts.assign(found.begin(), found.end());
        g_sfh_dptr.index.clear();
        // Assignment lets the last font of a name win. For folders A and B that both hold X, the
        // list has B's X before A's, so the index ends with A's; the list itself keeps both.
        for (const PFontInfo& font : g_sfh_dptr.fonts)
            g_sfh_dptr.index[font.name()] = font;
    }
    return !g_sfh_dptr.fonts.empty();
}

unsigned int PSystemFontHelper::getFontsCount()
{
    // Must come before the lock below: loadFontsInfo takes the same mutex, and std::mutex cannot
    // be locked twice by one thread.
    loadFontsInfo();
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    return static_cast<unsigned int>(g_sfh_dptr.fonts.size());
}

std::vector<PFontInfo> PSystemFontHelper::getFontsInfo()
{
    loadFontsInfo();
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    return g_sfh_dptr.fonts;
}

PFontInfo PSystemFontHelper::getFontInfo(const PString& name)
{
    loadFontsInfo();
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    auto it = g_sfh_dptr.index.find(name);
    return it == g_sfh_dptr.index.end() ? PFontInfo() : it->second;
}

// Positions follow the loaded list, duplicates of a name included. A position past the end gives a
// default PFontInfo.
PFontInfo PSystemFontHelper::getFontInfo(unsigned int index)
{
    loadFontsInfo();
    std::lock_guard<std::mutex> lock(g_sfh_dptr.mutex);
    return index < g_sfh_dptr.fonts.size() ? g_sfh_dptr.fonts[index] : PFontInfo();
}
