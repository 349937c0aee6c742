#ifndef QUILLFOX_CLASS_NATIVE_H
#define QUILLFOX_CLASS_NATIVE_H

// The adapter of a native add-in library: drives one add-in object through its component
// interface and plays the platform's callback object and memory manager towards it.

#include <atomic>
#include <string>

#include <tessary/addin.h>
#include <xpcom/glue.h>

#include "QuillfoxInterfaces.h"

namespace quillfox {

class ClassNative final : public IAdapterFF, public IAddInDefBase, public IMemoryManager {
    XPCOM_DECL_REFCOUNT
public:
    ClassNative();

    nsresult QueryInterface(const nsIID& iid, void** result) override;

    // IAdapterBaseFF
    QUILLFOX_ADAPTER_OVERRIDES

    // IAdapterFF
    QUILLFOX_ADAPTER_FF_OVERRIDES

    // IAddInDefBase, for the add-in (any thread)
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) override;
    bool Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T** errorDescription) override;
    bool Write(const WCHAR_T* name, tVariant* value) override;
    bool RegisterProfileAs(const WCHAR_T* name) override;
    bool SetEventBufferDepth(long depth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(const WCHAR_T* text) override;
    void ResetStatusLine() override;

    // IMemoryManager
    bool AllocMemory(void** block, unsigned long size) override;
    void FreeMemory(void** block) override;

private:
    ~ClassNative();
    void copyAddInText(const WCHAR_T* text, nsAString& out);
    void unload();

    std::atomic<ISiteCallbackFF*> m_site{nullptr};
    std::u16string m_className;
    std::u16string m_libraryPath;
    void* m_library = nullptr;
    IComponentBase* m_object = nullptr;
};

} // namespace quillfox

#endif
