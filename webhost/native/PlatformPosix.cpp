// The platform primitives that every POSIX host shares: libraries by full path, and trimming.
#include "Platform.h"

#include <dlfcn.h>

namespace webhost {
namespace platform {

void* loadLibrary(const std::string& path)
{
    // Only a full path: an empty or relative one would let the loader search for the file.
    if (path.empty() || path[0] != '/')
        return nullptr;
    return ::dlopen(path.c_str(), RTLD_LAZY);
}

void* findSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

void unloadLibrary(void* library)
{
    if (library)
        ::dlclose(library);
}

std::string ltrim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string rtrim(const std::string& text)
{
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trim(const std::string& text) { return ltrim(rtrim(text)); }

} // namespace platform
} // namespace webhost
