#ifndef QUILLFOX_ADDIN_SITE_FF_H
#define QUILLFOX_ADDIN_SITE_FF_H

// One add-in object as the page sees it, and the library-wide dispatcher that brings the
// add-in's notifications from other threads to the main thread.

#include <deque>
#include <mutex>
#include <xpcom/xpcom.h>
#include <string>

#include <xpcom/glue.h>
#include <xpcom/threads.h>

#include "QuillfoxInterfaces.h"

namespace quillfox {

class AddInSiteFF final : public IAddInSiteFF, public ISiteCallbackFF {
    XPCOM_DECL_REFCOUNT
public:
    AddInSiteFF();

    nsresult QueryInterface(const nsIID& iid, void** result) override;

    // IAddInSiteFF: members for the page
    QUILLFOX_ADAPTER_OVERRIDES

    PRBool initialize(const PRUnichar* className, PRBool readVersion, PRInt32 kind,
                      const PRUnichar* libraryPath) override;
    nsresult getName(nsAString& name) override;
    nsresult getObject(nsISupports** object) override;
    PRInt32 getVersion() override;
    nsID getClassId() override;
    nsresult setListener(IAddInListenerFF* listener) override;
    IAddInListenerFF* getListener() override;
    nsresult getPropertyValue(const PRUnichar* name, nsIVariant** value) override;
    nsresult setPropertyValue(const PRUnichar* name, nsIVariant* value) override;
    nsresult setLocale(const PRUnichar* locale) override;
    nsresult getEvent(IEventDataFF** event) override;
    nsresult done() override;

    // ISiteCallbackFF: the add-in's callbacks, any thread
    PRBool setEventBufferDepth(PRInt32 depth) override;
    PRInt32 getEventBufferDepth() override;
    nsresult cleanEventBuffer() override;
    nsresult externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data) override;
    PRBool addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description, PRInt32 scode) override;
    PRBool read(const PRUnichar* name, nsIVariant** value, PRInt32* errorCode, nsAString& errorDescription) override;
    PRBool write(const PRUnichar* name, nsIVariant* value) override;
    PRBool registerProfileAs(const PRUnichar* name) override;
    PRBool setStatusLine(const PRUnichar* text) override;
    nsresult resetStatusLine() override;

    // Adds a triple to the buffer that getEvent serves.
    void bufferEvent(const std::u16string& source, const std::u16string& message, const std::u16string& data);

private:
    ~AddInSiteFF();
    xpcom::Ptr<IAddInListenerFF> listener();
    // The listener when the caller is on the main thread.
    xpcom::Ptr<IAddInListenerFF> directListener();

    struct Triple {
        std::u16string source, message, data;
    };

    xpcom::Ptr<IAdapterFF> m_adapter;
    xpcom::Ptr<IAdapterBaseFF> m_members;
    PRInt32 m_kind = 0;
    std::u16string m_locale;
    std::u16string m_extensionName;
    PRInt32 m_version = -1;

    std::mutex m_listenerMutex;
    xpcom::Ptr<IAddInListenerFF> m_listener;

    // Guards the buffer and the page's answers to read and write.
    PRMonitor* m_lock;
    std::deque<Triple> m_buffer;
    PRInt32 m_depth = 1;
};

// A notification of one site, queued for the main thread.
struct SiteEventRecord {
    enum Kind : PRInt32 { ExternalEvent = 0, StatusLine = 1, ResetStatusLine = 2, Error = 3 };
    xpcom::Ptr<IAddInSiteFF> site;
    PRInt32 kind = ExternalEvent;
    std::u16string first, second, third;
    PRUint16 code = 0;
    PRInt32 scode = 0;
};

class SiteEventPump final : public nsIRunnable {
    XPCOM_DECL_REFCOUNT
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override;
    // Delivers what is queued, in order, to each record's site's listener (main thread).
    nsresult Run() override;

    // The library's dispatcher, made when none is alive.
    static xpcom::Ptr<SiteEventPump> acquire();
    // Queues a record on the live dispatcher; without one the record is dropped.
    static void queue(IAddInSiteFF* site, SiteEventRecord record);
    // Drops, without releasing them, the records of a site that is being destroyed.
    static void forgetSite(IAddInSiteFF* site);

private:
    SiteEventPump() = default;
    ~SiteEventPump();
    bool tryAddRef() { return m_refCount.tryIncrement(); }

    PRMonitor* m_monitor = PR_NewMonitor();
    std::deque<SiteEventRecord> m_queue;
};

class EventDataFF final : public IEventDataFF {
    XPCOM_DECL_REFCOUNT
public:
    EventDataFF(std::u16string source, std::u16string message, std::u16string data);
    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsresult getSource(nsAString& value) override;
    nsresult getMessage(nsAString& value) override;
    nsresult getData(nsAString& value) override;

private:
    ~EventDataFF() = default;
    const std::u16string m_source, m_message, m_data;
};

} // namespace quillfox

#endif
