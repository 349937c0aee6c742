#include "Module.h"

#include <windows.h>

#include <atomic>

#include "BuildConstants.h"

namespace iehost {

namespace {
std::atomic<long> g_locks{0};
}

void moduleLock() { ++g_locks; }
void moduleUnlock() { --g_locks; }
long moduleLockCount() { return g_locks.load(); }

std::u16string moduleFolder()
{
    // The module that carries the build's file name; when none does (a copy under another
    // name), the program that loaded us.
    HMODULE module = GetModuleHandleW(ieBuild().moduleFileName);
    char16_t path[2048] = {};
    const uint32_t n = GetModuleFileNameW(module, path, 2048);
    if (n == 0 || n >= 2048)
        return std::u16string();
    const std::u16string full(path, n);
    const size_t slash = full.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : full.substr(0, slash + 1);
}

} // namespace iehost
