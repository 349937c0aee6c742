/*
 * Calls static Java methods on a class that is looked up by name in the shared cache each time it
 * is needed. Each public call packs its arguments in a va_list and hands staticCall two lambdas,
 * one making the JNI call and one converting the result. staticCall adds the environment and class
 * tests and the method lookup, and runCall performs the steps in order inside the exclusive
 * section. Failures do not leave as exceptions: they end up in the last error, and the caller gets
 * an empty answer.
 */
#include "PJNIClass.h"

#include <cstdarg>

#include "PJNICall_p.h"

using namespace player::jni;

PJNIClass::PJNIClass() : d(std::make_shared<PJNIClassPrivate>()) {}

PJNIClass::PJNIClass(const PString& className) : d(std::make_shared<PJNIClassPrivate>())
{
    // The name is only stored; whether such a class is cached is asked at each use.
    d->className = className;
}

jclass PJNIClass::getJClass() const
{
    // This also runs inside runCall, which already holds an exclusive section, so it depends on
    // the same thread being able to enter twice.
    PJNIExclusiveSection section;
    const auto& classes = state().classes;
    auto it = classes.find(d->className);
    return it != classes.end() ? it->second.classRef : nullptr;
}

bool PJNIClass::isValid() const
{
    return getJClass() != nullptr;
}

PString PJNIClass::className() const
{
    return d->className;
}

void PJNIClass::setLastError(const PError& error)
{
    d->lastError = error;
}

PError PJNIClass::lastError() const
{
    return d->lastError;
}

void PJNIClass::clearLastError()
{
    d->lastError = PError();
}

namespace {

// Static calls test the environment first, then the class.
template <class Answer, class Invoke, class Convert>
Answer staticCall(PJNIClass& self, PError& lastError, Answer empty, const PString& name, const char* signature,
                  Invoke invoke, Convert convert)
{
    // The lookup lambda uses c_str() of this copy, which must live until runCall returns.
    const std::string method = name.toStdString();
    return runCall(
        lastError, empty, signature,
        [&self]() {
            // A throw from here is caught in runCall and becomes the last error. With both the
            // environment and the class missing, the environment is the one reported.
            JNIEnv* env = getJniEnv();
            if (env == nullptr)
                P_THROW_NM(2, "JNI unaccessible");
            if (!self.isValid())
                P_THROW_NM(2, "Invalid class object to call");
            return env;
        },
        [&self, &method](JNIEnv* env, const char* sig) { return env->GetStaticMethodID(self.getJClass(), method.c_str(), sig); },
        [&self, &invoke](JNIEnv* env, jmethodID id) { return invoke(env, self.getJClass(), id); }, convert);
}

} // namespace

void PJNIClass::callStaticVoidMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    // The lambda reads the arguments by reference, so va_end may come only after staticCall has
    // returned.
    va_start(args, signature);
    staticCall(*this, d->lastError, NoResult(), name, signature,
               [&args](JNIEnv* env, jclass cls, jmethodID id) { env->CallStaticVoidMethodV(cls, id, args); return NoResult(); },
               [](JNIEnv* env, NoResult r) { return convertResult(env, r); });
    va_end(args);
}

bool PJNIClass::callStaticBooleanMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // False can be Java's answer or the mark of a failure. The last error tells them apart, since
    // runCall resets it at the start of each call.
    const bool answer = staticCall(
        *this, d->lastError, false, name, signature,
        [&args](JNIEnv* env, jclass cls, jmethodID id) { return env->CallStaticBooleanMethodV(cls, id, args); },
        [](JNIEnv* env, jboolean r) { return convertResult(env, r); });
    va_end(args);
    return answer;
}

int PJNIClass::callStaticIntMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    const int answer = staticCall(
        *this, d->lastError, 0, name, signature,
        [&args](JNIEnv* env, jclass cls, jmethodID id) { return env->CallStaticIntMethodV(cls, id, args); },
        [](JNIEnv* env, jint r) { return convertResult(env, r); });
    va_end(args);
    return answer;
}

PString PJNIClass::callStaticStringMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // A Java string arrives as a local reference; stringResult copies the text and then deletes
    // the reference, so repeated calls do not fill the local reference table.
    PString answer = staticCall(
        *this, d->lastError, PString(), name, signature,
        [&args](JNIEnv* env, jclass cls, jmethodID id) { return env->CallStaticObjectMethodV(cls, id, args); },
        stringResult);
    va_end(args);
    return answer;
}

PByteArray PJNIClass::callStaticByteArrayMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // Same path as for strings, with byteArrayResult copying the bytes before it deletes the local
    // reference.
    PByteArray answer = staticCall(
        *this, d->lastError, PByteArray(), name, signature,
        [&args](JNIEnv* env, jclass cls, jmethodID id) { return env->CallStaticObjectMethodV(cls, id, args); },
        byteArrayResult);
    va_end(args);
    return answer;
}

jobject PJNIClass::createObject(const char*, ...)
{
    setLastError(P_ERROR_NM(2, "Not Implemented"));
    return nullptr;
}
