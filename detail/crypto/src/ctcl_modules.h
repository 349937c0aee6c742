#ifndef SIGVAULT_CTCL_MODULES_H
#define SIGVAULT_CTCL_MODULES_H

#include <windows.h>

#include <cstddef>

// The support library's module handles (crypt32 first). Until the library itself is
// here the call only records what it was given.
void ctclSetModules(HMODULE crypt32, HMODULE advapi32);

struct CtclModulesRecord {
    HMODULE crypt32 = nullptr;
    HMODULE advapi32 = nullptr;
    std::size_t calls = 0;
};
CtclModulesRecord ctclRecordedModules();

#endif
