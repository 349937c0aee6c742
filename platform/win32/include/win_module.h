#ifndef WINBASE_STANDIN_WIN_MODULE_H
#define WINBASE_STANDIN_WIN_MODULE_H

// Run-time modules and thread ids. A name "x.dll" loads "x.so" from the folder set with
// SetDllDirectoryW, else from the folder of the library that carries this code.

#include <cstdint>

typedef struct HINSTANCE__* HMODULE;
typedef intptr_t (*FARPROC)();

#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u

// Null for a name that does not load (ERROR_MOD_NOT_FOUND).
HMODULE LoadLibraryW(const char16_t* fileName);
// Only the module's own exports; what it merely links to is not found (ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE module, const char* procName);
int32_t FreeLibrary(HMODULE module);
// Null or empty restores the default folder.
int32_t SetDllDirectoryW(const char16_t* path);
uint32_t GetCurrentThreadId();

// The calling thread's last-error cell, shared by every module of the process.
extern "C" uint32_t* win_last_error_slot();

// FROM_ADDRESS is required: `moduleName` is then an address inside the module. PIN keeps the
// module loaded until the process ends.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
int32_t GetModuleHandleExW(uint32_t flags, const char16_t* moduleName, HMODULE* module);

// A module of the process by its file name ("x.dll" is "x.so"; any case, no folder compared),
// without a reference of its own; null with ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleW(const char16_t* moduleName);
// The full path of the module, or of the program for null, cut to size - 1 characters and
// terminated; answers the characters copied (size when cut, with ERROR_INSUFFICIENT_BUFFER),
// 0 on failure.
uint32_t GetModuleFileNameW(HMODULE module, char16_t* fileName, uint32_t size);
// Used by GetModuleHandleW after the built-in modules.
HMODULE findLoadedModule(const char16_t* moduleName);

#endif
