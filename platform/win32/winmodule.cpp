#include "windows.h"
#include "winnt_version.h"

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

std::string defaultFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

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
            std::lock_guard<std::mutex> lock(folderMutex);
            folder = moduleFolder;
        }
        name = (folder.empty() ? defaultFolder() : folder) + "/" + name;
    }
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Windows names ignore case; our files are in lower case.
        std::string::size_type slash = name.rfind('/');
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
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

int32_t SetDllDirectoryW(const char16_t* path)
{
    std::string folder;
    if (path != nullptr && !narrow(path, folder)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(folderMutex);
    moduleFolder = folder;
    return TRUE;
}

uint32_t GetCurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
