/*
 * Maps the Windows module calls onto the dynamic loader: a module handle is what dlopen returned,
 * and a name ending in .dll is turned into one ending in .so. LoadLibraryW looks for bare names in
 * the folder SetDllDirectoryW stored under a mutex, or else beside the library that holds this
 * code. Its handles then serve GetProcAddress, GetModuleFileNameW and FreeLibrary, while
 * findLoadedModule finds modules that are loaded already. Text is converted between UTF-16 and
 * UTF-8 at this border.
 */
#include "windows.h"
#include "winnt_version.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

namespace {

std::mutex folderMutex;
std::string moduleFolder;

// The address of LoadLibraryW lies in this very library, so dladdr gives the path it was loaded
// from. The current directory serves when there is no path or no slash in it.
std::string defaultFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The text must not be null. On false, out may hold the part converted before the bad unit.
bool narrow(const char16_t* text, std::string& out)
{
    try {
        const std::u16string wide(text);
        out.clear();
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(out));
        return true;
    } catch (const utf8::exception&) {
        return false;
    }
}

} // namespace

HMODULE LoadLibraryW(const char16_t* fileName)
{
    std::string name;
    if (fileName == nullptr || !narrow(fileName, name) || name.empty() || name.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string suffix = ".dll";
    // The ending is compared without regard to case, so "Filter.DLL" becomes "Filter.so". A name
    // that is nothing but ".dll" stays as it is.
    if (name.size() > suffix.size()) {
        std::string tail = name.substr(name.size() - suffix.size());
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == suffix)
            name = name.substr(0, name.size() - suffix.size()) + ".so";
    }
    if (name.find('/') == std::string::npos) {
        std::string folder;
        {
            // Copied so that the mutex is free during dlopen, which runs the library's
            // initialisers; one that called SetDllDirectoryW would otherwise block.
            std::lock_guard<std::mutex> lock(folderMutex);
            folder = moduleFolder;
        }
        // The slash also keeps dlopen from searching the system's library path.
        name = (folder.empty() ? defaultFolder() : folder) + "/" + name;
    }
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Windows names ignore case; our files are in lower case.
        std::string::size_type slash = name.rfind('/');
        // Just the part after the last slash is lowered; the folder keeps its case. A slash is
        // present by now, given or added above.
        for (std::string::size_type i = slash + 1; i < name.size(); ++i)
            name[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool isNtdll = false;
    // The flag decides, not the pointer, so a null answer for that module is returned without
    // trying dlsym.
    if (FARPROC ntdll = ntdllProcAddress(module, procName, &isNtdll); isNtdll)
        return ntdll;
    void* address = dlsym(module, procName);
    // The object that holds the address must be the module itself, not one it links to;
    // the loader's records are compared by identity only.
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info{};
    if (address == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

int32_t FreeLibrary(HMODULE module)
{
    // dlclose gives back one reference; the module can stay loaded while others hold it.
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

int32_t SetDllDirectoryW(const char16_t* path)
{
    std::string folder;
    // A null or empty path clears the stored folder and so brings back the default one.
    if (path != nullptr && !narrow(path, folder)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(folderMutex);
    moduleFolder = folder;
    return TRUE;
}

namespace {

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

struct ModuleSearch {
    std::string name;  // lower case
    std::string path;
};

// Called by dl_iterate_phdr for each loaded object; a non-zero result ends the walk. Objects
// without a name are passed over, and the rest are compared by file name alone.
int matchModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    const std::string path = info->dlpi_name;
    const std::string::size_type slash = path.rfind('/');
    if (lowerAscii(slash == std::string::npos ? path : path.substr(slash + 1)) != search->name)
        return 0;
    search->path = path;
    return 1;
}

} // namespace

// The handle is borrowed: it holds good as long as someone else keeps the module loaded, and must
// not be passed to FreeLibrary.
HMODULE findLoadedModule(const char16_t* moduleName)
{
    std::string name;
    if (moduleName == nullptr || !narrow(moduleName, name) || name.empty() || name.find('/') != std::string::npos)
        return nullptr;
    name = lowerAscii(name);
    // Follows the naming of LoadLibraryW, but in lower case to suit the comparison: "Filter.DLL"
    // is sought as "filter.so".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
        name = name.substr(0, name.size() - 4) + ".so";
    ModuleSearch search{name, std::string()};
    if (!dl_iterate_phdr(&matchModule, &search))
        return nullptr;
    // Only a module that is loaded already: no reference is kept.
    void* handle = dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    dlclose(handle);
    return static_cast<HMODULE>(handle);
}

uint32_t GetModuleFileNameW(HMODULE module, char16_t* fileName, uint32_t size)
{
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string path;
    if (module == nullptr) {
        char buffer[4096];
        // readlink writes no terminator, so the path is taken by its length.
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path.assign(buffer, static_cast<size_t>(n));
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = map->l_name;
        if (path.empty()) {
            // The program itself.
            return GetModuleFileNameW(nullptr, fileName, size);
        }
    }
    std::u16string wide;
    try {
        utf8::utf8to16(path.begin(), path.end(), std::back_inserter(wide));
    } catch (const utf8::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A path as long as the buffer is cut too, because the terminator needs a place: 10 units in a
    // buffer of 10 leave 9 and a zero, and the result is 10. A result equal to size thus means a
    // cut path.
    if (wide.size() >= size) {
        wide.resize(size - 1);
        std::copy(wide.begin(), wide.end(), fileName);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), fileName);
    fileName[wide.size()] = 0;
    return static_cast<uint32_t>(wide.size());
}

uint32_t GetCurrentThreadId()
{
    // The kernel's thread id, which differs from the pthread_t value.
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
