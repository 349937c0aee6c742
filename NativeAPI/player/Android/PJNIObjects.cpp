/*
 * Creates Java objects for native callers and releases them again. The global reference stays in
 * the bridge's object table, and the caller gets a wrapper made from its id. A wrapper from
 * createClassObj should go back through destroyClassObj, which removes both the wrapper and the
 * table entry.
 */
#include <cstdarg>

#include "PJNIHelper.h"
#include "PJNIHelper_p.h"

using namespace player::jni;

PJNIClassObject* PJNIHelper::createClassObj(const PString& className, const char* signature, ...)
{
    clearLastError();
    PJNIClassObject* answer = nullptr;
    va_list args;
    // The steps that can throw run inside the try block, so va_end is still reached after a
    // failure.
    va_start(args, signature);
    try {
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            P_THROW_NM(2, "jni is not available");
        if (!isConnected())
            P_THROW_NM(2, "PJNIHelper not properly initialized");
        PJNIClass javaClass = getClass(className);
        jclass cls = javaClass.getJClass();
        if (cls == nullptr)
            P_THROW_NM(2, PString("class ") + className + " not found");
        jmethodID constructor = signature != nullptr ? env->GetMethodID(cls, "<init>", signature) : nullptr;
        if (constructor == nullptr) {
            // A failed GetMethodID raises a Java error, which must be cleared before further JNI
            // calls.
            if (env->ExceptionCheck())
                env->ExceptionClear();
            P_THROW_NM(2, PString("method ") + PString(signature != nullptr ? signature : "") + " not fount");
        }
        // JNI reads the arguments by the signature, not by their C++ types: "(I)V" needs one jint.
        jobject local = env->NewObjectV(cls, constructor, args);
        // A throwing constructor leaves no object and no table entry.
        const PError pending = getPendingErrors();
        if (pending.code() != 0) {
            if (local != nullptr)
                env->DeleteLocalRef(local);
            throw pending;
        }
        if (local == nullptr)
            P_THROW_NM(2, PString("object of class ") + className + " not created");
        jobject global = env->NewGlobalRef(local);
        env->DeleteLocalRef(local);
        if (global == nullptr)
            P_THROW_NM(2, "Fail to make global ref");
        answer = new PJNIClassObject(addObject(global, className));
    } catch (...) {
        const PError error = caughtError("Unexpected");
        if (error.code() != 0)
            setLastError(error);
        answer = nullptr;
    }
    va_end(args);
    return answer;
}

bool PJNIHelper::destroyClassObj(PJNIClassObject* object)
{
    if (object == nullptr)
        return false;
    try {
        // Read first, because the wrapper is gone after the delete.
        const uint32_t id = object->getId();
        delete object;
        JNIEnv* env = getJniEnv();
        // The wrapper is gone, but its table entry stays until disconnect releases it.
        if (env == nullptr)
            return true;
        PJNIExclusiveSection section;
        auto& objects = state().objects;
        auto it = objects.find(id);
        // After a disconnect the id is no longer in the table and nothing is left to release.
        if (it != objects.end()) {
            if (it->second.objectRef != nullptr)
                env->DeleteGlobalRef(it->second.objectRef);
            objects.erase(it);
        }
    } catch (...) {
    }
    return true;
}
