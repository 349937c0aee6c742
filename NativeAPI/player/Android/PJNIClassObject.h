#ifndef PJNICLASSOBJECT_H
#define PJNICLASSOBJECT_H

#include <jni.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "PByteArray.h"
#include "PError.h"
#include "PJNIClass.h"
#include "PString.h"
#include "PVariant.h"

struct PJNIClassObjectPrivate {
    uint32_t id = 0;
    PJNIClass javaClass;
    PError lastError;
};

// Handle of a Java object in the bridge's object table, by id. Made and destroyed
// through PJNIHelper::createClassObj and PJNIHelper::destroyClassObj.
class PJNIClassObject {
public:
    PJNIClassObject();
    explicit PJNIClassObject(uint32_t id);
    PJNIClassObject(const PJNIClassObject&) = delete;
    PJNIClassObject& operator=(const PJNIClassObject&) = delete;
    ~PJNIClassObject();

    uint32_t getId() const;
    // The object's global reference, or null when the id is not in the table.
    jobject getJObject() const;
    jclass getJClass() const;
    bool isValid() const;
    bool isValidForStaticCall() const;

    void setLastError(const PError& error);
    void clearLastError();
    PError lastError() const;

    // Instance calls: the arguments after the signature are the Java arguments in the
    // JNI calling convention of that signature. Failures go to lastError().
    void callVoidMethod(const PString& name, const char* signature, ...);
    bool callBooleanMethod(const PString& name, const char* signature, ...);
    int callIntMethod(const PString& name, const char* signature, ...);
    PString callStringMethod(const PString& name, const char* signature, ...);
    PByteArray callByteArrayMethod(const PString& name, const char* signature, ...);

    // Not implemented: record code 1 "Not Implemented" and answer the empty result.
    bool callBooleanMethod(const PString& name, const std::vector<PVariant>& args, const PString& signature);
    int callIntMethod(const PString& name, const std::vector<PVariant>& args, const PString& signature);
    PString callStringMethod(const PString& name, const std::vector<PVariant>& args, const PString& signature);
    PByteArray callByteArrayMethod(const PString& name, const std::vector<PVariant>& args, const PString& signature);

private:
    std::unique_ptr<PJNIClassObjectPrivate> d;
};

#endif
