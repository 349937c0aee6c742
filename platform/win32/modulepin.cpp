// The module that holds an address, optionally pinned for the life of the process.
#include "win_module.h"

#include <dlfcn.h>

extern "C" uint32_t* win_last_error_slot();

int32_t GetModuleHandleExW(uint32_t flags, const char16_t* moduleName, HMODULE* module)
{
    if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || moduleName == nullptr ||
        (flags & ~(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) != 0) {
        *win_last_error_slot() = 87;  // ERROR_INVALID_PARAMETER
        return 0;
    }
    *module = nullptr;
    Dl_info info{};
    if (dladdr(moduleName, &info) == 0 || info.dli_fname == nullptr) {
        *win_last_error_slot() = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    // A module already loaded: no new load, one more reference unless left unchanged.
    int mode = RTLD_NOW | RTLD_NOLOAD;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0)
        mode |= RTLD_NODELETE;
    void* handle = dlopen(info.dli_fname, mode);
    if (handle == nullptr) {
        *win_last_error_slot() = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0 && (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) == 0)
        dlclose(handle);
    *module = static_cast<HMODULE>(handle);
    return 1;
}
