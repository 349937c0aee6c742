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

// The record of windows.h.
typedef OSVERSIONINFOW RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "the system's record size");

#define STATUS_SUCCESS 0
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000Du)

typedef NTSTATUS (*RtlGetVersionFn)(PRTL_OSVERSIONINFOW info);

// Modules that are always loaded: only "ntdll.dll" (any case). Null with ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// The export of the ntdll module; GetProcAddress on that module answers it by name.
FARPROC ntdllProcAddress(HMODULE module, const char* procName, bool* isNtdll);

#endif
