#include "ctcl_modules.h"

#include <mutex>

namespace {
std::mutex recordMutex;
CtclModulesRecord record;
} // namespace

void ctclSetModules(HMODULE crypt32, HMODULE advapi32)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    record.crypt32 = crypt32;
    record.advapi32 = advapi32;
    ++record.calls;
}

CtclModulesRecord ctclRecordedModules()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    return record;
}
