// The macOS forms of the platform primitives: the program's path from the loader, dlopen,
// and the user-notification alert as message box.
#include "MacOSPanels.h"
#include "Platform.h"

#include <mach-o/dyld.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <libgen.h>

namespace webhost {
namespace platform {

namespace {

bool alertBox(const std::string& text, MessageKind kind)
{
    // The site gives no title; the confirmation's default button is the Yes.
    return MacOSPanels::messageBox(std::string(), text, kind == MessageConfirm, "Yes", "No");
}

std::atomic<MessageBoxFn> g_messageBox{alertBox};

} // namespace

std::string programFolder()
{
    char path[1025];
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0)
        return std::string();
    path[sizeof path - 1] = 0;
    const std::string folder = ::dirname(path);
    return folder.empty() ? std::string() : folder + "/";
}

void* loadLibrary(const std::string& path)
{
    // Only a full path: a bare name would let the loader search its own folders.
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
