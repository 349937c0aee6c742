#ifndef QUILLFOX_CLASS_COM_H
#define QUILLFOX_CLASS_COM_H

// The adapter of an add-in built on COM technology: the object is created by ProgID and
// driven through its initialisation and language-extension interfaces; towards it the
// adapter is the host object with the COM callback interfaces.

#include <atomic>
#include <string>

#include <ocidl.h>
#include <ole2.h>
#include <tessary/com_addin.h>
#include <xpcom/glue.h>

#include "QuillfoxInterfaces.h"

namespace quillfox {

class ClassCOM final : public IAdapterFF,
                       public IDispatch,
                       public tessary::com::IAsyncEvent,
                       public tessary::com::IStatusLine,
                       public IErrorLog,
                       public tessary::com::IPropertyProfile {
public:
    ClassCOM();

    // One table answers both the component model's and COM's questions.
    nsresult QueryInterface(const nsIID& iid, void** result) override;
    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IAdapterBaseFF
    QUILLFOX_ADAPTER_OVERRIDES

    // IAdapterFF
    QUILLFOX_ADAPTER_FF_OVERRIDES

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;
    // IAsyncEvent
    HRESULT SetEventBufferDepth(LONG depth) override;
    HRESULT GetEventBufferDepth(LONG* depth) override;
    HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) override;
    HRESULT CleanBuffer() override;
    // IStatusLine
    HRESULT SetStatusLine(BSTR text) override;
    HRESULT ResetStatusLine() override;
    // IErrorLog
    HRESULT AddError(const OLECHAR* propertyName, EXCEPINFO* exception) override;
    // IPropertyBag, IPropertyProfile
    HRESULT Read(const OLECHAR* propertyName, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(const OLECHAR* propertyName, VARIANT* value) override;
    HRESULT RegisterProfileAs(BSTR name) override;

private:
    ~ClassCOM();
    void endCom();

    xpcom::RefCount m_refCount;
    std::atomic<ISiteCallbackFF*> m_site{nullptr};
    std::u16string m_progId;
    CLSID m_classId{};
    IUnknown* m_object = nullptr;
    tessary::com::IInitDone* m_initDone = nullptr;
    tessary::com::ILanguageExtender* m_language = nullptr;
    int m_comStarts = 0;  // CoInitialize calls not yet ended
};

} // namespace quillfox

#endif
