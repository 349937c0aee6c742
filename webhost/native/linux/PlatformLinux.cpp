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

bool addInNeedsProgramFolder() { return false; }

void setMessageBox(MessageBoxFn box) { g_messageBox = box; }

bool messageBox(const std::string& text, MessageKind kind)
{
    const MessageBoxFn box = g_messageBox;
    return box ? box(text, kind) : false;
}

} // namespace platform
} // namespace webhost
