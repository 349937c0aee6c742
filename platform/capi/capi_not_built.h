// The form of an export not built yet: it is journalled and fails with
// ERROR_CALL_NOT_IMPLEMENTED, answering 0 (FALSE or null). Kept apart from the
// declarations so that one form serves every signature.
#pragma once

#include <cstdint>

extern "C" void capi_not_implemented(const char* function);

#define CAPI_NOT_BUILT(name)                 \
    extern "C" uintptr_t name(...)            \
    {                                         \
        capi_not_implemented(#name);          \
        return 0;                             \
    }
