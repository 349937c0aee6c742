/*
 * Turns a Java throwable into text in two ways. The short one takes the message through a
 * temporary entry in the bridge's object table. The long one resolves four method ids and hands
 * them to a walker, which goes down the cause chain and appends each throwable with its stack
 * frames. Java exceptions raised while the trace is built are cleared, so they can shorten it but
 * do not reach the caller. The walker releases local references as it goes, because a long trace
 * could otherwise fill the thread's local reference table.
 */
#include <vector>

#include "PJNIConversion.h"
#include "PJNIHelper.h"
#include "PJNIHelper_p.h"

using namespace player::jni;

namespace {

// Calls a String-answering method; false when it threw (the exception is cleared).
bool appendString(JNIEnv* env, player::vornstring& text, jobject target, jmethodID method)
{
    jstring s = static_cast<jstring>(env->CallObjectMethod(target, method));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return false;
    }
    text += jstr2str(env, s);
    if (s != nullptr)
        env->DeleteLocalRef(s);
    return true;
}

// Widens ASCII text, one char per unit, into a per-thread buffer. The reference holds its text
// only until the next call on the same thread, so use it at once.
const player::vornstring& units(const char* ascii)
{
    static thread_local player::vornstring u;
    u.assign(ascii, ascii + std::char_traits<char>::length(ascii));
    return u;
}

} // namespace

void append_exception_trace_messages(JNIEnv* env, player::vornstring& text, jthrowable throwable,
                                     jmethodID getCause, jmethodID getStackTrace,
                                     jmethodID throwableToString, jmethodID frameToString)
{
    if (env == nullptr || throwable == nullptr)
        return;
    // Causes may form a cycle; each throwable is written once.
    std::vector<jobject> seen;
    jthrowable current = throwable;
    while (current != nullptr) {
        bool repeated = false;
        // Two references to one object can differ as handles, so repeats are found with
        // IsSameObject. With A caused by B caused by A, the third round finds A in `seen` and
        // stops.
        for (jobject earlier : seen)
            repeated = repeated || env->IsSameObject(earlier, current);
        if (repeated)
            break;
        seen.push_back(current);

        jobjectArray frames = static_cast<jobjectArray>(env->CallObjectMethod(current, getStackTrace));
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            frames = nullptr;
        }
        if (frames == nullptr)
            break;
        // When the walk starts with an empty text, the first throwable gets no prefix.
        if (!text.empty())
            text += units("\nCaused by: ");
        appendString(env, text, current, throwableToString);
        const jsize count = env->GetArrayLength(frames);
        for (jsize i = 0; i < count; ++i) {
            jobject frame = env->GetObjectArrayElement(frames, i);
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                break;
            }
            text += units("\n    ");
            if (frame != nullptr) {
                appendString(env, text, frame, frameToString);
                env->DeleteLocalRef(frame);
            }
        }
        env->DeleteLocalRef(frames);
        jthrowable cause = static_cast<jthrowable>(env->CallObjectMethod(current, getCause));
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            cause = nullptr;
        }
        current = cause;
    }
    // The first throwable belongs to the caller and is left alone; the causes were obtained here
    // and are released.
    for (jobject t : seen)
        if (t != throwable)
            env->DeleteLocalRef(t);
    // After a repeat, `current` is a fresh reference that never entered `seen` and needs its own
    // release. After a break for missing frames it is already in `seen`, and deleting it here
    // would release it twice.
    if (current != nullptr && current != throwable) {
        bool kept = false;
        for (jobject t : seen)
            kept = kept || t == current;
        if (!kept)
            env->DeleteLocalRef(current);
    }
}

PString PJNIHelper::getJavaExeptionInfo(jthrowable throwable)
{
    JNIEnv* env = getJniEnv();
    if (env == nullptr || throwable == nullptr)
        return PString();
    PJNIClass throwableClass = getClass(PString("java.lang.Throwable"));
    if (!throwableClass.isValid())
        return PString();
    jobject global = env->NewGlobalRef(throwable);
    if (global == nullptr)
        return PString();
    // The table takes over the global reference, and destroyClassObj deletes it with the entry;
    // the caller's own reference is untouched.
    PJNIClassObject* object = new PJNIClassObject(addObject(global, PString("java.lang.Throwable")));
    const PString message = object->callStringMethod(PString("getMessage"), "()Ljava/lang/String;");
    destroyClassObj(object);
    return message;
}

PString PJNIHelper::getJavaExeptionInfoEx(jthrowable throwable)
{
    JNIEnv* env = getJniEnv();
    if (env == nullptr || throwable == nullptr)
        return PString();
    jclass throwableClass = env->FindClass("java/lang/Throwable");
    // A failed lookup leaves an exception pending, and JNI does not allow the next FindClass until
    // it is cleared.
    if (throwableClass == nullptr)
        env->ExceptionClear();
    jclass frameClass = env->FindClass("java/lang/StackTraceElement");
    if (frameClass == nullptr)
        env->ExceptionClear();
    jmethodID getCause = nullptr, getStackTrace = nullptr, throwableToString = nullptr, frameToString = nullptr;
    if (throwableClass != nullptr) {
        // Ids taken from Throwable still run a subclass's own override, so one set serves the
        // whole cause chain.
        getCause = env->GetMethodID(throwableClass, "getCause", "()Ljava/lang/Throwable;");
        getStackTrace = env->GetMethodID(throwableClass, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
        throwableToString = env->GetMethodID(throwableClass, "toString", "()Ljava/lang/String;");
    }
    if (frameClass != nullptr)
        frameToString = env->GetMethodID(frameClass, "toString", "()Ljava/lang/String;");
    if (env->ExceptionCheck())
        env->ExceptionClear();
    player::vornstring text;
    // Unless all four ids were found, the text stays empty.
    if (getCause != nullptr && getStackTrace != nullptr && throwableToString != nullptr && frameToString != nullptr)
        append_exception_trace_messages(env, text, throwable, getCause, getStackTrace, throwableToString,
                                        frameToString);
    if (throwableClass != nullptr)
        env->DeleteLocalRef(throwableClass);
    if (frameClass != nullptr)
        env->DeleteLocalRef(frameClass);
    return PString(text);
}
