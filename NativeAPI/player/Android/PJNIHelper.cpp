/*
 * Keeps the process's link to the Java VM and to the host's Android run time, and does the lookups
 * and conversions that need them. JNI_OnLoad must have stored the VM before getJniEnv can answer,
 * and connect must succeed before getClass can find a class. The connection, the class and object
 * tables and the last error sit in one shared record, used inside a section that the same thread
 * may enter again. disconnect releases the global references held there.
 */
#include "PJNIHelper.h"

#include <exception>

#include "PJNIConversion.h"
#include "PJNIHelper_p.h"
#include "tessary/android.h"

namespace {

std::atomic<JavaVM*> g_vm{nullptr};

// Depth of the calling thread inside the exclusive section (one section per process).
thread_local int t_sectionDepth = 0;

// A thread the bridge attached is detached when it ends, as the VM requires.
struct AttachedThread {
    // Stays null on a thread that was already attached, so such a thread is not detached here.
    JavaVM* vm = nullptr;
    ~AttachedThread()
    {
        // After unload g_vm is null, so the comparison fails and the old VM is not called.
        if (vm != nullptr && vm == g_vm.load())
            vm->DetachCurrentThread();
    }
};
thread_local AttachedThread t_attached;

} // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    g_vm.store(vm);
    return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*)
{
    g_vm.store(nullptr);
}

JNIEnv* getJniEnv()
{
    JavaVM* vm = g_vm.load();
    if (vm == nullptr)
        return nullptr;
    void* env = nullptr;
    jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (rc == JNI_EDETACHED) {
        JavaVMAttachArgs args{JNI_VERSION_1_6, nullptr, nullptr};
        // A daemon thread does not hold up the VM's shutdown. The VM is recorded only for a thread
        // attached here, which arms the detach at thread end.
        rc = vm->AttachCurrentThreadAsDaemon(&env, &args);
        if (rc == JNI_OK)
            t_attached.vm = vm;
    }
    return rc == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

namespace player {
namespace jni {

PJNIHelperPrivate& state()
{
    static PJNIHelperPrivate s;
    return s;
}

bool connectedLocked()
{
    const PJNIHelperPrivate& p = state();
    return p.connection != nullptr && p.android != nullptr && p.activity != nullptr;
}

// Takes over the global reference; destroyClassObj or disconnect deletes it later.
uint32_t addObject(jobject globalRef, const PString& className)
{
    PJNIExclusiveSection section;
    PJNIHelperPrivate& p = state();
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, and then 1 is taken unless an
    // object still holds it.
    do
        ++p.lastObjectId;
    while (p.lastObjectId == 0 || p.objects.count(p.lastObjectId) != 0);
    PJNIHelperInternalData& entry = p.objects[p.lastObjectId];
    entry.objectRef = globalRef;
    entry.className = className;
    entry.id = p.lastObjectId;
    return p.lastObjectId;
}

// Call it only while an exception is being handled: the bare throw raises that exception again to
// sort it by type, and with none active it ends the program.
PError caughtError(const char* unexpected)
{
    try {
        throw;
    } catch (const PError& e) {
        return e;
    } catch (const std::exception& e) {
        return P_ERROR_NM(2, e.what());
    } catch (...) {
        return P_ERROR_NM(2, unexpected);
    }
}

} // namespace jni
} // namespace player

using player::jni::state;

void PJNIHelper::exclusiveCallBegin()
{
    // The mutex is not recursive, so only the outermost entry locks it. Two nested calls take the
    // depth to 1 and 2; the matching ends take it to 1 and then 0, where the mutex is released.
    if (t_sectionDepth > 0) {
        ++t_sectionDepth;
        return;
    }
    PJNIHelperPrivate& p = state();
    p.sectionMutex.lock();
    p.owner.store(PCurrentThread::getId());
    p.owned.store(true);
    t_sectionDepth = 1;
}

void PJNIHelper::exclusiveCallEnd()
{
    if (t_sectionDepth == 0)
        return;
    if (--t_sectionDepth > 0)
        return;
    PJNIHelperPrivate& p = state();
    // Cleared while the mutex is still held; after the unlock it could wipe out the flag the next
    // thread has just set.
    p.owned.store(false);
    p.sectionMutex.unlock();
}

bool PJNIHelper::connect(IAddInDefBaseEx* connection)
{
    if (connection == nullptr)
        return false;
    JNIEnv* env = getJniEnv();
    PJNIExclusiveSection section;
    PJNIHelperPrivate& p = state();
    if (player::jni::connectedLocked())
        return true;
    // connectedLocked needs all three pointers, so a failed attempt does not count as connected
    // and the next one runs from the start.
    p.connection = connection;
    p.android = static_cast<IAndroidRunTimeN*>(connection->GetInterface(InterfaceAttachedInfo));
    if (p.android == nullptr || env == nullptr)
        return false;
    // The host answers a local reference; the bridge keeps its own global one.
    jobject local = p.android->GetActivity();
    if (local == nullptr)
        return false;
    p.activity = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    return p.activity != nullptr;
}

bool PJNIHelper::isConnected()
{
    PJNIExclusiveSection section;
    return player::jni::connectedLocked();
}

bool PJNIHelper::disconnect()
{
    JNIEnv* env = getJniEnv();
    if (env == nullptr)
        return false;
    PJNIExclusiveSection section;
    PJNIHelperPrivate& p = state();
    for (auto& entry : p.objects)
        if (entry.second.objectRef != nullptr)
            env->DeleteGlobalRef(entry.second.objectRef);
    // Wrappers made earlier keep ids that no longer match an entry. lastObjectId is not reset, so
    // such an id is not handed out again until the counter wraps.
    p.objects.clear();
    for (auto& entry : p.classes)
        if (entry.second.classRef != nullptr)
            env->DeleteGlobalRef(entry.second.classRef);
    p.classes.clear();
    p.libLoader = PJNIClass();
    if (p.activity != nullptr)
        env->DeleteGlobalRef(p.activity);
    p.activity = nullptr;
    p.connection = nullptr;
    p.android = nullptr;
    p.lastError.clear();
    return true;
}

// The reference stays the bridge's own: callers must not delete it, and disconnect makes it
// invalid.
jobject PJNIHelper::getActivity()
{
    PJNIExclusiveSection section;
    return state().activity;
}

void PJNIHelper::setLastError(const PError& error)
{
    PJNIExclusiveSection section;
    state().lastError = error;
}

void PJNIHelper::clearLastError()
{
    setLastError(PError());
}

PError PJNIHelper::getLastError()
{
    PJNIExclusiveSection section;
    return state().lastError;
}

PError PJNIHelper::getPendingErrors()
{
    JNIEnv* env = getJniEnv();
    if (env == nullptr)
        return P_ERROR_NM(2, "JNIEnv is unaccessible");
    if (!env->ExceptionCheck())
        return PError();
    // Fetched before the clear, which would lose it, and cleared before toString is called, since
    // JNI forbids such calls with an exception pending.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    PString text("Java exception");
    if (thrown != nullptr) {
        jclass cls = env->GetObjectClass(thrown);
        jmethodID toString = cls != nullptr ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
        if (toString != nullptr) {
            jstring s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
            // If toString itself throws, the general text stays.
            if (env->ExceptionCheck())
                env->ExceptionClear();
            else if (s != nullptr)
                text = PString(::jstr2str(env, s));
            if (s != nullptr)
                env->DeleteLocalRef(s);
        } else if (env->ExceptionCheck()) {
            env->ExceptionClear();
        }
        if (cls != nullptr)
            env->DeleteLocalRef(cls);
        env->DeleteLocalRef(thrown);
    }
    return P_ERROR_NM(2, text);
}

// Looks a name up once and answers later requests from the table. Failures are thrown to the catch
// block below; by then the section has been left, and setLastError enters it again.
PJNIClass PJNIHelper::getClass(const PString& className)
{
    clearLastError();
    PJNIClass answer;
    try {
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            P_THROW_NM(2, "jni is not available");
        PJNIExclusiveSection section;
        PJNIHelperPrivate& p = state();
        if (!player::jni::connectedLocked())
            P_THROW_NM(2, "PJNIHelper not properly initialized");
        if (p.classes.count(className) == 0) {
            jclass local = p.android->FindClass(className.toVornString().c_str());
            if (env->ExceptionCheck())
                env->ExceptionClear();
            if (local == nullptr)
                P_THROW_NM(2, PString("class ") + className + " not found");
            // The table outlives this call and serves other threads too, so it needs a global
            // reference; a local one is bound to its thread and native frame.
            jclass global = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
            if (global == nullptr)
                P_THROW_NM(2, "Fail to make global ref");
            PJNIHelperInternalData& entry = p.classes[className];
            entry.classRef = global;
            entry.className = className;
        }
        answer = PJNIClass(p.classes[className].className);
    } catch (...) {
        const PError error = player::jni::caughtError("Unexpected");
        if (error.code() != 0)
            setLastError(error);
        answer = PJNIClass();
    }
    return answer;
}

PJNIClass PJNIHelper::getClassEx(const PString&)
{
    return PJNIClass();
}

jstring PJNIHelper::str2jstr(const PString& text)
{
    JNIEnv* env = getJniEnv();
    // The leading :: selects the free function; the plain name would find this member and not
    // compile.
    return env != nullptr ? ::str2jstr(env, text.toVornString()) : nullptr;
}

PString PJNIHelper::jstr2str(jstring text)
{
    JNIEnv* env = getJniEnv();
    return env != nullptr ? PString(::jstr2str(env, text)) : PString();
}

jbyteArray PJNIHelper::byteArray2jbyteArray(const char* bytes, unsigned length)
{
    JNIEnv* env = getJniEnv();
    return env != nullptr ? ::byteArray2jbyteArray(env, bytes, length) : nullptr;
}

jbyteArray PJNIHelper::byteArray2jbyteArray(const PByteArray& bytes)
{
    // Longer than any Java array: refused rather than cut to 32 bits.
    if (bytes.size() > 0x7FFFFFFFul)
        return nullptr;
    return byteArray2jbyteArray(reinterpret_cast<const char*>(bytes.constData()),
                                static_cast<unsigned>(bytes.size()));
}

PByteArray PJNIHelper::jbyteArray2byteArray(jbyteArray array)
{
    JNIEnv* env = getJniEnv();
    if (env == nullptr || array == nullptr)
        return PByteArray();
    const jsize length = env->GetArrayLength(array);
    if (length <= 0)
        return PByteArray();
    PByteArray bytes(static_cast<unsigned long>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
}
