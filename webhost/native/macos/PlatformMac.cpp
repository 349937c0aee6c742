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

bool addInNeedsProgramFolder() { return true; }

void setMessageBox(MessageBoxFn box) { g_messageBox = box; }

bool messageBox(const std::string& text, MessageKind kind)
{
    const MessageBoxFn box = g_messageBox;
    return box ? box(text, kind) : false;
}

} // namespace platform
} // namespace webhost
