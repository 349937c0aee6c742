#ifndef XPCOM_LAYER_THREADS_H
#define XPCOM_LAYER_THREADS_H

// Runnables, the main thread's event loop, the thread manager and timers. Timers fire on
// the main thread, from its event loop.

#include "xpcom/xpcom.h"

class nsIRunnable : public nsISupports {
public:
    static constexpr nsIID kIID = {0xe37c0a45, 0x5972, 0x4d84, {0xac, 0x9e, 0x75, 0x5d, 0x4e, 0x1a, 0x39, 0xfc}};
    virtual nsresult Run() = 0;
};

#define NS_DISPATCH_NORMAL 0u

class nsIEventTarget : public nsISupports {
public:
    static constexpr nsIID kIID = {0xf8a684fa, 0xb550, 0x48c7, {0xb5, 0x56, 0x31, 0xbb, 0xc4, 0x20, 0xa7, 0xb4}};
    // Queues the runnable (a reference is taken) to run on the target's thread.
    virtual nsresult Dispatch(nsIRunnable* event, PRUint32 flags) = 0;
    virtual nsresult IsOnCurrentThread(PRBool* result) = 0;
};

class nsIThread : public nsIEventTarget {
public:
    static constexpr nsIID kIID = {0xc777e4b9, 0x62de, 0x45ae, {0x81, 0x96, 0xe4, 0x2e, 0xba, 0x55, 0x4d, 0x9d}};
    virtual nsresult HasPendingEvents(PRBool* result) = 0;
    // Runs one queued runnable or due timer; with mayWait, waits for one first.
    // Only the thread itself may call it.
    virtual nsresult ProcessNextEvent(PRBool mayWait, PRBool* processed) = 0;
};

class nsIThreadManager : public nsISupports {
public:
    static constexpr nsIID kIID = {0x221e5c02, 0x9633, 0x430a, {0xb0, 0xe3, 0x1c, 0xa3, 0x92, 0x97, 0x2e, 0xc0}};
    virtual nsresult GetMainThread(nsIThread** result) = 0;
    virtual nsresult GetIsMainThread(PRBool* result) = 0;
};

class nsITimer;
typedef void (*nsTimerCallbackFunc)(nsITimer* timer, void* closure);

class nsITimerCallback : public nsISupports {
public:
    static constexpr nsIID kIID = {0x1eca9c3b, 0x4a46, 0x4863, {0x91, 0xbc, 0x9f, 0x5a, 0x57, 0x0f, 0xcf, 0xae}};
    virtual nsresult Notify(nsITimer* timer) = 0;
};

class nsITimer : public nsISupports {
public:
    static constexpr nsIID kIID = {0x436a83fa, 0xb396, 0x11d9, {0xbc, 0xfa, 0x00, 0x11, 0x24, 0x78, 0xd6, 0x26}};
    enum { TYPE_ONE_SHOT = 0, TYPE_REPEATING_SLACK = 1, TYPE_REPEATING_PRECISE = 2 };
    // An observer's "timer-callback" notification; observers are not offered here.
    virtual nsresult Init(nsISupports* observer, PRUint32 delay, PRUint32 type) = 0;
    virtual nsresult InitWithFuncCallback(nsTimerCallbackFunc callback, void* closure, PRUint32 delay,
                                          PRUint32 type) = 0;
    virtual nsresult InitWithCallback(nsITimerCallback* callback, PRUint32 delay, PRUint32 type) = 0;
    virtual nsresult Cancel() = 0;
    virtual nsresult GetDelay(PRUint32* delay) = 0;
    virtual nsresult SetDelay(PRUint32 delay) = 0;
    virtual nsresult GetType(PRUint32* type) = 0;
    virtual nsresult SetType(PRUint32 type) = 0;
    virtual nsresult GetClosure(void** closure) = 0;
    virtual nsresult GetCallback(nsITimerCallback** callback) = 0;
};

// Contracts of the layer's own components.
#define NS_TIMER_CONTRACTID "@mozilla.org/timer;1"
#define NS_THREADMANAGER_CONTRACTID "@mozilla.org/thread-manager;1"
#define NS_VARIANT_CONTRACTID "@mozilla.org/variant;1"
#define NS_XPCONNECT_CONTRACTID "@mozilla.org/js/xpc/XPConnect;1"

#endif
