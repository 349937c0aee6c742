// A JaCarta-style module over softhsm2: the standard entry points forward to softhsm2,
// and the vendor names softhsm2 lacks are added. Fixture builds rename or drop exports
// (see CMakeLists.txt).

#include "cryptoki_types.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kSoftHsmPath[] = "/usr/lib/softhsm/libsofthsm2.so";

CK_FUNCTION_LIST* shimTarget()
{
    static CK_FUNCTION_LIST* target = [] {
        CK_FUNCTION_LIST* list = nullptr;
        void* module = ::dlopen(kSoftHsmPath, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return list;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
        if (!get || get(&list) != 0)
            list = nullptr;
        return list;
    }();
    return target;
}

} // namespace

#include "shim_forwarders.inc"

SHIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppFunctionList)
{
    if (!ppFunctionList)
        return 0x7; // CKR_ARGUMENTS_BAD
    CK_FUNCTION_LIST* target = shimTarget();
    if (!target)
        return 0x6;
    *ppFunctionList = target;
    return 0;
}

#ifndef SHIM_NO_VENDOR_EXTENSIONS
SHIM_EXPORT CK_RV SHIM_CSR_NAME(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                                CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, char**, CK_ULONG)
{
    return 0x54; // CKR_FUNCTION_NOT_SUPPORTED
}
SHIM_EXPORT CK_RV SHIM_PKCS7_NAME(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE**,
                                  CK_ULONG*, CK_ULONG)
{
    return 0x54;
}
SHIM_EXPORT CK_RV SHIM_FREE_NAME(CK_BYTE* buffer)
{
    std::free(buffer);
    return 0;
}
#endif
