#pragma once
// A harness that plays Firefox and the page towards the component: it starts the component
// model, registers a copy of libQuillfox.so that lies in a folder with an add-in library
// named libPortwatch.so, creates the service by its contract, listens as the page does and
// runs the main thread's event loop.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xpcom/browser.h>
#include <xpcom/glue.h>
#include <xpcom/jsapi.h>
#include <xpcom/threads.h>
#include <xpcom/variant.h>

#include "QuillfoxInterfaces.h"

namespace harness {

using quillfox::IAddInListenerFF;
using quillfox::IAddInServiceFF;
using quillfox::IAddInSiteFF;
using xpcom::Ptr;

std::string utf8(const std::u16string& text);
std::u16string wide(const std::string& text);

// A fresh folder holding a copy of the component under `componentName` and a copy of
// `addInLibrary` as libPortwatch.so (none when empty).
std::string componentFolder(const std::string& addInLibrary, const std::string& componentName = "libQuillfox.so");

// The stand-in's folder and file for a variant: "" (full), "noclassnames", "nodestroy".
std::string standInLibrary(const std::string& variant = std::string());

// The component model, started on the calling thread (which becomes the main thread),
// with one component library registered.
class Browser {
public:
    explicit Browser(const std::string& componentLibrary);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool registered() const { return m_registered; }
    Ptr<IAddInServiceFF> service();
    // Runs the main thread's events until `done` or the time is up; answers `done()`.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    // Runs the main thread's events for a while.
    void runFor(int ms);

private:
    nsIServiceManager* m_manager = nullptr;
    bool m_registered = false;
};

// What the listener was told, and on which thread.
struct ListenerCall {
    std::string operation;
    std::u16string first, second, third;
    PRUint16 code = 0;
    PRInt32 scode = 0;
    std::thread::id thread;
    long sequence = 0;  // across every listener of the process
};

class RecordingListener final : public IAddInListenerFF {
    XPCOM_DECL_REFCOUNT
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsresult addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description, PRInt32 scode,
                      PRBool* answer) override;
    nsresult readValue(const PRUnichar* name, PRInt32* errorCode, nsAString& errorDescription,
                       nsIVariant** value) override;
    nsresult writeValue(const PRUnichar* name, nsIVariant* value, PRBool* answer) override;
    nsresult registerProfileAs(const PRUnichar* name, PRBool* answer) override;
    nsresult setStatusLine(const PRUnichar* text) override;
    nsresult resetStatusLine() override;
    nsresult externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data) override;
    nsresult reserved8(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult reserved9(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult registerClassName(const PRUnichar* name) override;

    // readValue fails from now on with this code and description.
    void failReads(PRInt32 code, const std::u16string& description);

    std::vector<ListenerCall> calls();
    std::vector<ListenerCall> callsOf(const std::string& operation);

private:
    ~RecordingListener() = default;
    void record(ListenerCall call);
    std::mutex m_mutex;
    std::vector<ListenerCall> m_calls;
    bool m_failReads = false;
    PRInt32 m_readCode = 0;
    std::u16string m_readDescription;
};

// A new listener with one reference for the caller.
Ptr<RecordingListener> newListener();

// A writable variant from the layer.
Ptr<nsIWritableVariant> newVariant();
// The variant's text (wide or narrow), or "<type N>" when it holds no text.
std::u16string variantText(nsIVariant* value);

// The exported test functions of a stand-in that the test keeps loaded.
class StandIn {
public:
    explicit StandIn(const std::string& path);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    bool loaded() const { return m_handle != nullptr; }
    template <class F>
    F function(const char* name) const
    {
        return reinterpret_cast<F>(symbol(name));
    }
    int classNamesCalls() const;
    int objectCount() const;
    int doneCalls() const;
    int capabilitiesCalls() const;
    bool alive(int index) const;
    std::string text(int index, const char* which) const;
    // Writes one line (a line feed is added) into the index-th object's pipe.
    bool writeLine(int index, const std::string& line) const;

private:
    void* symbol(const char* name) const;
    void* m_handle = nullptr;
};

} // namespace harness
