#include "host_string.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <windows.h>
#include <winfile.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "utf_conversion.h"

bool setVariantWString(tVariant* variant, const std::u16string& text, IMemoryManager* memory)
{
    if (!variant || !memory)
        return false;
    variant->value.wstr.len = 0;
    variant->type = TV_PWSTR;
    if (text.empty())
        return false;
    variant->value.wstr.ptr = nullptr;
    const unsigned long bytes = static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T));
    void* block = nullptr;
    if (!memory->AllocMemory(&block, bytes) || !block)
        return false;
    std::memcpy(block, text.data(), text.size() * sizeof(WCHAR_T));
    static_cast<WCHAR_T*>(block)[text.size()] = 0;
    variant->value.wstr.ptr = static_cast<WCHAR_T*>(block);
    variant->value.wstr.len = static_cast<uint32_t>(text.size());
    return true;
}

namespace {

// The add-in objects alive in the process and the folders createTempFolder answered them.
struct TempFolderUsers {
    std::mutex mutex;
    long live = 0;
    std::set<std::u16string> folders;
};

TempFolderUsers& tempFolderUsers()
{
    static TempFolderUsers users;
    return users;
}

#ifndef _WIN32
// An existing folder is only taken when it is a real directory of this user that nobody
// else can write: the name is predictable, so another user could have placed it first.
bool isOwnPrivateFolder(const std::u16string& path)
{
    std::string narrow;
    try {
        narrow = wstringToUtf8(path);
    } catch (...) {
        return false;
    }
    struct stat st;
    if (::lstat(narrow.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
#endif

} // namespace

std::u16string createTempFolder()
{
    std::vector<WCHAR> buffer(4096);
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size())
        return std::u16string();
    std::u16string path(buffer.data(), length);
    char name[32];
    std::snprintf(name, sizeof name, "T8EXT%d", static_cast<int>(GetCurrentProcessId()));
    for (const char* c = name; *c; ++c)
        path += static_cast<char16_t>(*c);
    // Under the users' lock: the last user's removal never meets a creation halfway.
    TempFolderUsers& users = tempFolderUsers();
    std::lock_guard<std::mutex> lock(users.mutex);
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::u16string();
#ifndef _WIN32
        if (!isOwnPrivateFolder(path))
            return std::u16string();
#endif
    }
    users.folders.insert(path);
    return path;
}

void tempFolderUserArrived()
{
    TempFolderUsers& users = tempFolderUsers();
    std::lock_guard<std::mutex> lock(users.mutex);
    ++users.live;
}

void tempFolderUserLeft()
{
    TempFolderUsers& users = tempFolderUsers();
    std::lock_guard<std::mutex> lock(users.mutex);
    if (users.live > 0)
        --users.live;
    if (users.live > 0)
        return;
    // RemoveDirectoryW takes an empty folder only: whatever a script left in it stays.
    for (const std::u16string& folder : users.folders)
        RemoveDirectoryW(folder.c_str());
    users.folders.clear();
}
