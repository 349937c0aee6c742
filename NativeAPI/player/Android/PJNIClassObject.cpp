/*
 * Calls instance methods of a Java object that is known here only by its numeric id. The
 * constructor finds the object's class name in the shared table and keeps a class handle for it;
 * the object and class references are looked up afresh at each use, so a handle turns invalid once
 * either entry is gone. The variadic calls go through instanceCall into runCall, which tests,
 * looks up, invokes and converts inside one exclusive section and puts failures into the last
 * error. The overloads taking a vector of arguments do not reach Java.
 */
#include "PJNIClassObject.h"

#include <cstdarg>

#include "PJNICall_p.h"

using namespace player::jni;

PJNIClassObject::PJNIClassObject() : d(new PJNIClassObjectPrivate) {}

// An id that is not in the table is still stored, but the class handle stays the default one with
// an empty name, and it is not filled in later if the id appears.
PJNIClassObject::PJNIClassObject(uint32_t id) : d(new PJNIClassObjectPrivate)
{
    d->id = id;
    PString className;
    bool known = false;
    {
        PJNIExclusiveSection section;
        const auto& objects = state().objects;
        auto it = objects.find(id);
        if (it != objects.end()) {
            // The name is copied out because the iterator may be used only while the section is
            // held; the class lookup below runs after it has been left.
            className = it->second.className;
            known = true;
        }
    }
    if (known)
        d->javaClass = PJNIHelper::getClass(className);
}

PJNIClassObject::~PJNIClassObject() = default;

uint32_t PJNIClassObject::getId() const
{
    return d->id;
}

jobject PJNIClassObject::getJObject() const
{
    PJNIExclusiveSection section;
    const auto& objects = state().objects;
    auto it = objects.find(d->id);
    // The table keeps the reference; callers get it on loan and must not delete it.
    return it != objects.end() ? it->second.objectRef : nullptr;
}

jclass PJNIClassObject::getJClass() const
{
    return d->javaClass.getJClass();
}

bool PJNIClassObject::isValid() const
{
    // Both are needed: the class reference to find the method id, the object reference to call on.
    return getJClass() != nullptr && getJObject() != nullptr;
}

bool PJNIClassObject::isValidForStaticCall() const
{
    // A static call needs no object, so this can be true while isValid() is false because the id
    // has left the table.
    return d->javaClass.isValid();
}

void PJNIClassObject::setLastError(const PError& error)
{
    d->lastError = error;
}

void PJNIClassObject::clearLastError()
{
    d->lastError = PError();
}

PError PJNIClassObject::lastError() const
{
    return d->lastError;
}

namespace {

// Instance calls test the handle first, then the environment.
template <class Answer, class Invoke, class Convert>
Answer instanceCall(PJNIClassObject& self, PError& lastError, Answer empty, const PString& name,
                    const char* signature, Invoke invoke, Convert convert)
{
    const std::string method = name.toStdString();
    return runCall(
        lastError, empty, signature,
        [&self]() {
            // With both the handle and the environment unusable, the error names the handle; the
            // static calls of the class handle report the environment in that case.
            if (!self.isValid())
                P_THROW_NM(2, "Invalid class object to call");
            JNIEnv* env = getJniEnv();
            if (env == nullptr)
                P_THROW_NM(2, "JNI unaccessible");
            return env;
        },
        [&self, &method](JNIEnv* env, const char* sig) { return env->GetMethodID(self.getJClass(), method.c_str(), sig); },
        [&self, &invoke](JNIEnv* env, jmethodID id) { return invoke(env, self.getJObject(), id); }, convert);
}

} // namespace

void PJNIClassObject::callVoidMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // runCall stores the raw result in a variable, which void cannot fill, so the lambda returns
    // an empty NoResult instead.
    instanceCall(*this, d->lastError, NoResult(), name, signature,
                 [&args](JNIEnv* env, jobject o, jmethodID id) { env->CallVoidMethodV(o, id, args); return NoResult(); },
                 [](JNIEnv* env, NoResult r) { return convertResult(env, r); });
    va_end(args);
}

bool PJNIClassObject::callBooleanMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // The literal false is the answer on failure, so only the last error separates it from a false
    // returned by Java.
    const bool answer = instanceCall(
        *this, d->lastError, false, name, signature,
        [&args](JNIEnv* env, jobject o, jmethodID id) { return env->CallBooleanMethodV(o, id, args); },
        [](JNIEnv* env, jboolean r) { return convertResult(env, r); });
    va_end(args);
    return answer;
}

int PJNIClassObject::callIntMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // A failed call gives 0; check the last error before trusting a 0.
    const int answer = instanceCall(
        *this, d->lastError, 0, name, signature,
        [&args](JNIEnv* env, jobject o, jmethodID id) { return env->CallIntMethodV(o, id, args); },
        [](JNIEnv* env, jint r) { return convertResult(env, r); });
    va_end(args);
    return answer;
}

PString PJNIClassObject::callStringMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // A null Java string also passes through stringResult, which then has no reference to delete.
    // If the call left a Java exception, runCall releases the result and skips the conversion.
    PString answer = instanceCall(
        *this, d->lastError, PString(), name, signature,
        [&args](JNIEnv* env, jobject o, jmethodID id) { return env->CallObjectMethodV(o, id, args); }, stringResult);
    va_end(args);
    return answer;
}

PByteArray PJNIClassObject::callByteArrayMethod(const PString& name, const char* signature, ...)
{
    va_list args;
    va_start(args, signature);
    // The object result is cast to a byte array unchecked, so the signature given by the caller
    // must really name a method returning one.
    PByteArray answer = instanceCall(
        *this, d->lastError, PByteArray(), name, signature,
        [&args](JNIEnv* env, jobject o, jmethodID id) { return env->CallObjectMethodV(o, id, args); },
        byteArrayResult);
    va_end(args);
    return answer;
}

// The second argument selects the overload: a vector leads here, a C string to the variadic call.
// The error is replaced without any test of the handle.
bool PJNIClassObject::callBooleanMethod(const PString&, const std::vector<PVariant>&, const PString&)
{
    setLastError(P_ERROR_NM(1, "Not Implemented"));
    return false;
}

int PJNIClassObject::callIntMethod(const PString&, const std::vector<PVariant>&, const PString&)
{
    // Code 1 sets this apart from the failed tests and lookups of the variadic calls, which use
    // code 2.
    setLastError(P_ERROR_NM(1, "Not Implemented"));
    return 0;
}

PString PJNIClassObject::callStringMethod(const PString&, const std::vector<PVariant>&, const PString&)
{
    setLastError(P_ERROR_NM(1, "Not Implemented"));
    return PString();
}

PByteArray PJNIClassObject::callByteArrayMethod(const PString&, const std::vector<PVariant>&, const PString&)
{
    setLastError(P_ERROR_NM(1, "Not Implemented"));
    return PByteArray();
}
