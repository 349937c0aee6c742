#ifndef ANDROIDHOST_H
#define ANDROIDHOST_H

// The JVM test host: one Java virtual machine per process, and the host's side of the
// Android run time over it, as Tessary's callback object answers it. Test libraries use
// this header only; the launcher links the implementation.

#include <jni.h>

#include <string>

#include "tessary/android.h"

namespace androidhost {

class AndroidTestHost {
public:
    virtual JavaVM* vm() = 0;
    // The host's callback object: GetInterface(InterfaceAttachedInfo) answers the run time.
    virtual IAddInDefBaseEx* callback() = 0;

    // Calls seen since the last resetCounters().
    virtual int getInterfaceCalls(int iface) = 0;
    virtual int activityCalls() = 0;
    virtual int findClassCalls(const std::string& dottedName) = 0;
    virtual void resetCounters() = 0;

    // Make GetInterface(InterfaceAttachedInfo) answer null, or the run time's Activity null.
    virtual void setRunTimeAvailable(bool available) = 0;
    virtual void setActivityAvailable(bool available) = 0;
    // Each GetActivity makes a new Activity and keeps only a weak reference to it.
    virtual jweak lastActivity() = 0;

    // Everything the VM printed through its vfprintf hook.
    virtual std::string vmOutput() = 0;

protected:
    ~AndroidTestHost() = default;
};

// Creates the process's VM (-Xcheck:jni, output through the vfprintf hook) with the class
// path and java.library.path given. Null with a reason on failure; a second call answers the first host.
AndroidTestHost* startHost(const std::string& classPath, const std::string& libraryPath, std::string* error);

// Entry point a test library exports for the launcher.
typedef int (*RunTestsFunction)(int argc, char** argv, AndroidTestHost* host);

} // namespace androidhost

#endif
