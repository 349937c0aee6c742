/*
 * Keeps process-wide COM state behind one mutex: a lazily created global interface table and a
 * list of callbacks that Term runs. Destroying the module calls Term too, and a repeated call
 * finds the list and pointer already emptied.
 */
#include "CAddInWebModule.h"

namespace webhost {

CAddInWebModule& CAddInWebModule::get()
{
    static CAddInWebModule module;
    return module;
}

CAddInWebModule::CAddInWebModule() { m_replacements[u"APPID"] = u""; }

CAddInWebModule::~CAddInWebModule() { Term(); }

HRESULT CAddInWebModule::GetGITPtr(IGlobalInterfaceTable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_git) {
        const HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_git));
        if (FAILED(hr)) {
            m_git = nullptr;
            return hr;
        }
    }
    // This extra reference belongs to the caller; the module keeps its own until Term.
    m_git->AddRef();
    *table = m_git;
    return S_OK;
}

void CAddInWebModule::AddTermFunc(TermFunc func, void* data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_termFuncs.emplace_back(func, data);
}

void CAddInWebModule::Term()
{
    std::vector<std::pair<TermFunc, void*>> funcs;
    IGlobalInterfaceTable* git = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taking the list out under the lock lets callbacks run unlocked, so one that calls
        // AddTermFunc does not deadlock on the non-recursive mutex.
        funcs.swap(m_termFuncs);
        git = m_git;
        m_git = nullptr;
    }
    for (auto it = funcs.rbegin(); it != funcs.rend(); ++it)
        it->first(it->second);
    if (git)
        git->Release();
}

} // namespace webhost
