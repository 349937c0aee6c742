// The always-loaded modules: "ntdll.dll" with RtlGetVersion and "kernel32.dll" with
// IsWow64Process, over records the tests choose.
#include "winnt_version.h"
#include "win_module.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Their addresses are the module handles; nothing dereferences them.
char ntdllTag;
char kernel32Tag;

HMODULE ntdllHandle()
{
    return reinterpret_cast<HMODULE>(&ntdllTag);
}

HMODULE kernel32Handle()
{
    return reinterpret_cast<HMODULE>(&kernel32Tag);
}

// An unset variable and an empty one both give an empty string, which the callers take as the
// default behaviour.
std::string record(const char* name = "TESSARY_NTDLL_RECORD")
{
    const char* env = std::getenv(name);
    return env ? std::string(env) : std::string();
}

// Folds only A to Z of the first name, so the second must be given in lower case. Both must end
// together: "NTDLL" matches "ntdll" but not "ntdll.dll".
bool sameName(LPCWSTR name, const char* ascii)
{
    for (; *name && *ascii; ++name, ++ascii) {
        char16_t c = *name;
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<unsigned char>(*ascii))
            return false;
    }
    return *name == 0 && *ascii == 0;
}

// The "raise" and "status:" records are handled before the argument is looked at, so with them
// info is neither checked nor filled.
NTSTATUS rtlGetVersion(PRTL_OSVERSIONINFOW info)
{
    const std::string r = record();
    if (r == "raise")
        throw std::runtime_error("access violation");
    // The number starts after the 7 characters of "status:". Base 0 lets strtoul accept decimal as
    // well as 0x forms.
    if (r.rfind("status:", 0) == 0)
        return static_cast<NTSTATUS>(std::strtoul(r.c_str() + 7, nullptr, 0));
    // The caller must set dwOSVersionInfoSize to 276 before the call.
    if (!info || info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW))
        return STATUS_INVALID_PARAMETER;
    unsigned long major = 10, minor = 0, build = 19045;
    if (!r.empty()) {
        char* end = nullptr;
        // Each strtoul leaves end at the character that stopped it, and a '.' there starts the
        // next part. "6.3.9600" gives 6, 3 and 9600; "6.3" gives build 0.
        major = std::strtoul(r.c_str(), &end, 10);
        minor = (*end == '.') ? std::strtoul(end + 1, &end, 10) : 0;
        build = (*end == '.') ? std::strtoul(end + 1, &end, 10) : 0;
    }
    info->dwMajorVersion = static_cast<DWORD>(major);
    info->dwMinorVersion = static_cast<DWORD>(minor);
    info->dwBuildNumber = static_cast<DWORD>(build);
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    return STATUS_SUCCESS;
}

BOOL isWow64Process(void* process, BOOL* wow64)
{
    const std::string r = record("TESSARY_KERNEL32_RECORD");
    if (r == "raise")
        throw std::runtime_error("access violation");
    if (r == "fail" || !process || !wow64) {
        SetLastError(r == "fail" ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    utsname machine{};
    // The answer is TRUE only if this process has 4-byte pointers and the kernel reports x86_64; a
    // failed uname counts as not 64-bit.
    const bool kernel64 = ::uname(&machine) == 0 && std::strcmp(machine.machine, "x86_64") == 0;
    *wow64 = r != "native" && sizeof(void*) == 4 && kernel64;
    return TRUE;
}

} // namespace

void* GetCurrentProcess()
{
    // A fixed value that is not a registered object; being non-null, it passes the check in
    // isWow64Process.
    return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName && (sameName(moduleName, "ntdll.dll") || sameName(moduleName, "ntdll")) &&
        record() != "no-module")
        return ntdllHandle();
    if (moduleName && (sameName(moduleName, "kernel32.dll") || sameName(moduleName, "kernel32")))
        return kernel32Handle();
    // The ntdll names are kept out of the search among loaded modules, so that a "no-module"
    // record ends in ERROR_MOD_NOT_FOUND whatever is loaded.
    if (moduleName && !sameName(moduleName, "ntdll.dll") && !sameName(moduleName, "ntdll"))
        if (HMODULE loaded = findLoadedModule(moduleName))
            return loaded;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// isNtdll is set for both built-in modules. It lets the caller tell a missing export (null,
// isNtdll true, last error set) from a module that is not handled here (null, isNtdll false, last
// error untouched).
FARPROC ntdllProcAddress(HMODULE module, const char* procName, bool* isNtdll)
{
    *isNtdll = module == ntdllHandle() || module == kernel32Handle();
    if (module == kernel32Handle()) {
        if (procName && std::strcmp(procName, "IsWow64Process") == 0 &&
            record("TESSARY_KERNEL32_RECORD") != "no-function")
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&isWow64Process));
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!*isNtdll || !procName || std::strcmp(procName, "RtlGetVersion") != 0 || record() == "no-function") {
        if (*isNtdll)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&rtlGetVersion));
}
