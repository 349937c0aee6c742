#ifndef TESSARY_ANDROID_H
#define TESSARY_ANDROID_H

// The Android run time's services, answered by IAddInDefBaseEx::GetInterface(InterfaceAttachedInfo)
// on Android. The two operations are used by slot position: do not reorder, add nothing before them.

#include <jni.h>

#include "tessary/host.h"

class IAndroidRunTimeN : public IInterface {
public:
    // The host's Activity, as a local reference of the calling thread.
    virtual jobject GetActivity() = 0;
    // A class by its dotted name ("java.lang.String"), zero-terminated UTF-16: a local
    // reference of the calling thread, or null when the host does not know it.
    virtual jclass FindClass(const WCHAR_T* className) = 0;
};

#endif
