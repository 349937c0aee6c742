#ifndef WINBASE_STANDIN_WINNT_VERSION_H
#define WINBASE_STANDIN_WINNT_VERSION_H

// "ntdll.dll" as an always-loaded module with its one export "RtlGetVersion". The record
// it answers comes from $TESSARY_NTDLL_RECORD, read at each call:
//   unset or empty     Windows 10.0.19045
//   "6.3.9600"         major.minor.build
//   "no-module"        GetModuleHandleW(L"ntdll.dll") fails
//   "no-function"      GetProcAddress finds no "RtlGetVersion"
//   "status:N"         RtlGetVersion answers the status N (decimal or 0x hexadecimal)
//   "raise"            RtlGetVersion throws

#include "windows.h"

typedef int32_t NTSTATUS;

typedef OSVERSIONINFOW RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "the system's record size");

#define STATUS_SUCCESS 0
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000Du)

typedef NTSTATUS (*RtlGetVersionFn)(PRTL_OSVERSIONINFOW info);

// "kernel32.dll" is always loaded too, for its export "IsWow64Process"; what that answers comes
// from $TESSARY_KERNEL32_RECORD, read at each call:
//   unset or empty     success, TRUE for a 32-bit process on an x86-64 kernel, else FALSE
//   "native"           success, FALSE
//   "fail"             the call fails (FALSE, ERROR_ACCESS_DENIED)
//   "no-function"      GetProcAddress finds no "IsWow64Process"
//   "raise"            the call throws
typedef BOOL (*IsWow64ProcessFn)(void* process, BOOL* wow64);

// The pseudo handle of the calling process.
void* GetCurrentProcess();

// Modules that are always loaded: "ntdll.dll" and "kernel32.dll" (any case, with or without
// ".dll"). Null with ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// The exports of the always-loaded modules; GetProcAddress on such a module answers them by name.
FARPROC ntdllProcAddress(HMODULE module, const char* procName, bool* isNtdll);

#endif
