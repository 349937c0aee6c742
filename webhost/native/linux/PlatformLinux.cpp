// The Linux forms of the platform primitives without a toolkit.
#include "Platform.h"

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace webhost {
namespace platform {

namespace {
std::atomic<MessageBoxFn> g_messageBox{nullptr};
}

// The program's own path from the kernel, so that no blank or look-alike folder name in
// the memory map can move the add-in elsewhere.
std::string programFolder()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            if (path.empty() || path[0] != '/' || slash == std::string::npos)
                return std::string();
            return path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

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

void setMessageBox(MessageBoxFn box) { g_messageBox = box; }

bool messageBox(const std::string& text, MessageKind kind)
{
    const MessageBoxFn box = g_messageBox;
    return box ? box(text, kind) : false;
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
