#ifndef PJNICLASS_H
#define PJNICLASS_H

#include <jni.h>

#include <memory>

#include "PByteArray.h"
#include "PError.h"
#include "PString.h"

struct PJNIClassPrivate {
    PError lastError;
    PString className;
};

// Handle of a Java class in the bridge's class cache, by dotted name. It holds no
// reference itself: it is valid while its class is cached. Copies share one last error.
class PJNIClass {
public:
    PJNIClass();
    explicit PJNIClass(const PString& className);

    // The cached global reference, or null when the class is not cached.
    jclass getJClass() const;
    bool isValid() const;
    PString className() const;

    void setLastError(const PError& error);
    PError lastError() const;
    void clearLastError();

    // Static calls: the arguments after the signature are the Java arguments in the
    // JNI calling convention of that signature. Failures go to lastError().
    void callStaticVoidMethod(const PString& name, const char* signature, ...);
    bool callStaticBooleanMethod(const PString& name, const char* signature, ...);
    int callStaticIntMethod(const PString& name, const char* signature, ...);
    PString callStaticStringMethod(const PString& name, const char* signature, ...);
    PByteArray callStaticByteArrayMethod(const PString& name, const char* signature, ...);

    // Not implemented: records code 2 "Not Implemented" and answers null.
    jobject createObject(const char* signature, ...);

private:
    std::shared_ptr<PJNIClassPrivate> d;
};

#endif
