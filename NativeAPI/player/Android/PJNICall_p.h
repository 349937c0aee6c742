#ifndef PJNICALL_P_H
#define PJNICALL_P_H

// The shared steps of the bridge's method calls; not for callers.

#include <jni.h>

#include "PJNIConversion.h"
#include "PJNIHelper.h"
#include "PJNIHelper_p.h"

namespace player {
namespace jni {

struct NoResult {};

// Result conversions: each also releases an object result's local reference.
inline bool convertResult(JNIEnv*, jboolean value) { return value != JNI_FALSE; }
inline int convertResult(JNIEnv*, jint value) { return value; }
inline NoResult convertResult(JNIEnv*, NoResult value) { return value; }

inline PString stringResult(JNIEnv* env, jobject value)
{
    PString text(jstr2str(env, static_cast<jstring>(value)));
    if (value != nullptr)
        env->DeleteLocalRef(value);
    return text;
}

inline PByteArray byteArrayResult(JNIEnv* env, jobject value)
{
    PByteArray bytes = jbyteArray2ByteArray(env, static_cast<jbyteArray>(value));
    if (value != nullptr)
        env->DeleteLocalRef(value);
    return bytes;
}

inline void releaseResult(JNIEnv* env, jobject value)
{
    if (value != nullptr)
        env->DeleteLocalRef(value);
}
template <class T>
inline void releaseResult(JNIEnv*, T) {}

// One call of the family inside the exclusive section. `check` runs the handle's tests and
// answers the environment; `lookup` finds the method; `invoke` makes the JNI call; `convert`
// turns its result into the answer. Failures go to `lastError` and give `empty`.
template <class Answer, class Check, class Lookup, class Invoke, class Convert>
Answer runCall(PError& lastError, Answer empty, const char* signature, Check check, Lookup lookup,
               Invoke invoke, Convert convert)
{
    lastError = PError();
    try {
        PJNIExclusiveSection section;
        JNIEnv* env = check();
        jmethodID method = signature != nullptr ? lookup(env, signature) : nullptr;
        if (method == nullptr) {
            if (env->ExceptionCheck())
                env->ExceptionClear();
            P_THROW_NM(2, PString("method ") + PString(signature != nullptr ? signature : "") + " not fount");
        }
        auto raw = invoke(env, method);
        const PError pending = PJNIHelper::getPendingErrors();
        if (pending.code() != 0) {
            releaseResult(env, raw);
            throw pending;
        }
        return convert(env, raw);
    } catch (...) {
        const PError error = caughtError("Unexpected");
        if (error.code() != 0)
            lastError = error;
    }
    return empty;
}

} // namespace jni
} // namespace player

#endif
