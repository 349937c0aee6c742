#include "win_module.h"

// Lives in a shared library so that the add-in and the stand-in modules it loads see one
// last error per thread, as they do on the real system.
extern "C" __attribute__((visibility("default"))) uint32_t* win_last_error_slot()
{
    static thread_local uint32_t lastError = 0;
    return &lastError;
}
