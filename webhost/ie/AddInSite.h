/*
 * Declares a reference-counted COM object that faces two ways: script drives the add-in through
 * one set of methods, and the add-in's callbacks come in through another and go on to the page's
 * listener. The members hold the counted pointers to both sides, the settings gathered before the
 * connection, and the member list read after it. The creating thread's id is shared by the
 * callback methods, which use it to choose between a direct call, queueing and refusal.
 */
#pragma once
// One add-in object as the page sees it, and the receiver of that object's callbacks.
#include <dispex.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "DispatchSupport.h"
#include "Interfaces.h"

namespace iehost {

// Each IUnknown method is overridden once and serves all the bases. Methods of the add-in's
// interface start with a capital; their lower-case namesakes in ISiteEx make the actual listener
// call.
class AddInSite : public IAddInSite, public IInnerListener, public ISiteEx, public IObjectWithSite {
public:
    AddInSite();

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IUnknown of the object itself, and its aggregation (Server.cpp attaches an outer object).
    HRESULT ownQueryInterface(REFIID iid, void** object);
    ULONG ownAddRef();
    ULONG ownRelease();
    // Public so that an outer object can be attached from outside; the inherited IUnknown methods
    // go through it, the own ones bypass it.
    Aggregation<AddInSite> aggregation{this};

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;

    // IAddInSite
    HRESULT initialize(BSTR clsid, LONG getInfo, SHORT type, BSTR filename) override;
    HRESULT getName(BSTR* name) override;
    // Unrelated to the overload taking a BSTR, which queries the listener. The two getVersion
    // overloads differ in the same way: LONG is the cached add-in version, BSTR is the page's
    // answer.
    HRESULT getObject(IUnknown** object) override;
    HRESULT getPropertyValue(BSTR name, VARIANT* value) override;
    HRESULT setPropertyValue(BSTR name, VARIANT* value) override;
    HRESULT call(BSTR name, VARIANT* params, VARIANT* result) override;
    HRESULT done() override;
    HRESULT getVersion(LONG* version) override;
    HRESULT getInfo(BSTR* info) override;

    // ISiteEx
    HRESULT setListener(IDispatch* listener) override;
    HRESULT setLocale(BSTR text) override;
    HRESULT setUserLanguage(BSTR text) override;
    HRESULT addError(WORD code, BSTR source, BSTR description, LONG result) override;
    HRESULT readValue(BSTR name, VARIANT* value) override;
    HRESULT writeValue(BSTR name, VARIANT* value) override;
    HRESULT registerProfileAs(BSTR name) override;
    HRESULT setStatusLine(BSTR text) override;
    HRESULT resetStatusLine() override;
    HRESULT externalEvent(BSTR source, BSTR message, BSTR data) override;
    HRESULT getObject(BSTR name) override;
    HRESULT registerClassName(BSTR key) override;
    HRESULT messageBox(BSTR text) override;
    HRESULT queryBox(BSTR text, VARIANT* answer) override;
    HRESULT getUserAgent(VARIANT* value) override;
    HRESULT createObject(BSTR name, VARIANT* value) override;
    HRESULT getVersion(BSTR* version) override;

    // IInnerListener
    HRESULT SetEventBufferDepth(LONG depth) override;
    HRESULT GetEventBufferDepth(LONG* depth) override;
    HRESULT CleanEventBuffer() override;
    HRESULT ExternalEvent(BSTR source, BSTR message, BSTR data) override;
    HRESULT AddError(WORD code, BSTR source, BSTR description, LONG result) override;
    HRESULT Read(BSTR name, VARIANT* value, LONG* errorCode, BSTR* errorText) override;
    HRESULT Write(BSTR name, VARIANT* value) override;
    HRESULT RegisterProfileAs(BSTR name) override;
    HRESULT SetStatusLine(BSTR text) override;
    HRESULT ResetStatusLine() override;

    // IObjectWithSite: the page's container, whose address decides whether add-ins load.
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID iid, void** site) override;

private:
    // Private, so outside code can end the object just by releasing it.
    virtual ~AddInSite();

    // A kept entry has exactly two names, alias 0 then alias 1. Each pair in params is a parameter
    // index and whether it has a default value.
    struct MethodEntry {
        std::vector<std::u16string> names;
        bool hasRetVal = false;
        LONG nParams = 0;
        std::vector<std::pair<LONG, bool>> params;
    };
    struct PropEntry {
        std::vector<std::u16string> names;
        bool readable = false;
        bool writable = false;
    };

    // Calls the page listener's method; args in call order.
    HRESULT callListener(const char16_t* method, VARIANT* args, UINT count, VARIANT* result);
    HRESULT callWithTexts(const char16_t* method, std::initializer_list<BSTR> texts, VARIANT* result);
    bool onCreatorThread() const;
    void readMembers();

    // Starts at 1, the reference that belongs to the creator. Atomic because other threads may
    // hold references.
    std::atomic<ULONG> m_refs{1};
    // Stays -1 until initialize has accepted the page and the add-in.
    int16_t m_kind = -1;
    // Set together with m_context after loading, each with its own reference; both are null before
    // that.
    IAdapterDefBase* m_adapter = nullptr;
    IContext* m_context = nullptr;
    IDispatch* m_listener = nullptr;
    std::u16string m_registeredName;
    bool m_hasRegisteredName = false;
    // -1 means that no version has been read.
    LONG m_version = -1;
    std::u16string m_className;
    std::u16string m_locale;
    std::u16string m_userLanguage;
    // The plain counts are what the add-in reports, the Actual ones what was kept in the lists.
    LONG m_nMethods = 0, m_nProps = 0, m_nMethodsActual = 0, m_nPropsActual = 0;
    std::vector<MethodEntry> m_methods;
    std::vector<PropEntry> m_props;
    bool m_autoFill = false;
    // Guards m_depth alone; listener calls rely on the thread check instead.
    std::mutex m_lock;
    LONG m_depth = 1;
    // Written just in the constructor, so other threads can read it without the lock.
    uint32_t m_creatorThread;
    bool m_initialized = false;
    IUnknown* m_container = nullptr;
};

// A new site, counted once.
AddInSite* createSiteObject();

} // namespace iehost
