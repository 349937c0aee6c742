// File search over one folder with the name part as a wildcard pattern.
#include "kernel_object.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <utf8cpp/utf8.h>

#include "windows.h"

namespace {

using namespace winstandin;

// Walks one folder and hands out the entries whose names match a pattern. FindFirstFileW splits
// the path, opens the folder, fetches the first match and only then registers the Search as a
// handle. FindNextFileW continues from the directory position kept in dir, so calls on one handle
// share a single pass. Closing the folder is left to the destructor, which also serves the failed
// starts.
class Search : public KernelObject {
public:
    ~Search() override
    {
        if (dir)
            ::closedir(dir);
    }
    int waitFd() override { return -1; }
    bool acquire() override { return false; }

    // The next matching entry into data; false at the end.
    bool next(WIN32_FIND_DATAW* data)
    {
        while (dirent* entry = ::readdir(dir)) {
            // Without flags a leading dot needs no special match, so "*" also lists hidden names,
            // "." and "..".
            if (::fnmatch(pattern.c_str(), entry->d_name, 0) != 0)
                continue;
            std::u16string name;
            try {
                utf8::utf8to16(entry->d_name, entry->d_name + std::strlen(entry->d_name), std::back_inserter(name));
            } catch (const utf8::exception&) {
                continue; // a name the wide form cannot carry
            }
            // cFileName holds 260 units with the terminator, so 259 is the longest name that fits;
            // longer ones are passed over.
            if (name.size() >= 260)
                continue;
            *data = WIN32_FIND_DATAW();
            struct stat st {};
            // An entry that cannot be examined, such as a dangling link, is still reported, with
            // attributes and size left at 0.
            if (::stat((folder + entry->d_name).c_str(), &st) == 0) {
                data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
                // The size is split into two halves: 4294967301 bytes give 1 here and 5 in the low
                // part.
                data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
                data->nFileSizeLow = static_cast<DWORD>(st.st_size);
            }
            std::memcpy(data->cFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
            return true;
        }
        return false;
    }

    DIR* dir = nullptr;
    std::string folder; // with its final separator, or empty for the current folder
    std::string pattern;
};

} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<Search>();
    try {
        const std::string full = narrowText(pattern);
        const size_t slash = full.rfind('/');
        search->folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
        search->pattern = slash == std::string::npos ? full : full.substr(slash + 1);
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    search->dir = ::opendir(search->folder.empty() ? "." : search->folder.c_str());
    if (!search->dir) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // With no match there is no handle to close: the Search is dropped here and its destructor
    // closes the folder.
    if (!search->next(data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return registerObject(search);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
{
    auto search = findAs<Search>(find);
    if (!search || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // At the end data keeps what the last match put there, since next() writes to it only for an
    // entry it answers.
    if (!search->next(data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    // Checks the type first, so a handle of another kind is refused instead of being closed.
    if (!findAs<Search>(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(find);
}
