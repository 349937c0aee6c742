#pragma once
// The process's one module object: the lock every live COM adapter holds, the global
// interface table, the registry replacements and the termination callbacks.
#include <ole2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webhost {

class CAddInWebModule {
public:
    using TermFunc = void (*)(void* data);

    static CAddInWebModule& get();

    LONG Lock() { return ++m_locks; }
    LONG Unlock() { return --m_locks; }
    LONG GetLockCount() const { return m_locks; }

    // The table, made on first request; the caller releases the reference it gets.
    HRESULT GetGITPtr(IGlobalInterfaceTable** table);
    // Replacement texts for registry scripts: "APPID" is empty.
    const std::map<std::u16string, std::u16string>& replacements() const { return m_replacements; }
    void AddTermFunc(TermFunc func, void* data);
    // Runs the termination callbacks, newest first, and releases what the module holds.
    void Term();

    ~CAddInWebModule();

private:
    CAddInWebModule();

    std::atomic<LONG> m_locks{0};
    std::mutex m_lock;
    IGlobalInterfaceTable* m_git = nullptr;
    std::map<std::u16string, std::u16string> m_replacements;
    std::vector<std::pair<TermFunc, void*>> m_termFuncs;
};

} // namespace webhost
