#include "Module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "Values.h"

namespace iehost {

namespace {
std::atomic<long> g_locks{0};
}

void moduleLock() { ++g_locks; }
void moduleUnlock() { --g_locks; }
long moduleLockCount() { return g_locks.load(); }

std::u16string moduleFolder()
{
    // The library that carries this code; a program linking it statically answers its own folder.
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname)
        return std::u16string();
    std::u16string path = fromThreadCodePage(info.dli_fname);
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

} // namespace iehost
