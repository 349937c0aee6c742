/*
 * Runs a Java VM inside the process and plays the host's side of the add-in callback interface
 * over it. startHost creates the VM, prepare looks up the class loader and the Activity
 * constructor, and the finished Host is then kept in g_host for later calls. Code under test asks
 * Callback::GetInterface for the run time and gets RunTime, which makes activities and loads
 * classes through JNI. Both work on their Host's counters and switches under its mutex, while the
 * VM's printed text has a separate lock and buffer because the VM can print before a Host exists.
 */
#include "androidhost.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace androidhost {
namespace {

// Globals, because the VM's print hook is a plain function that receives no user pointer. The lock
// is needed since the VM may print from several threads.
std::mutex g_outputMutex;
std::string g_output;

// Stands in for vfprintf inside the VM: keeps the formatted text for vmOutput(), passes it on to
// the stream and returns the length, or the negative result when formatting fails.
jint JNICALL vmPrint(FILE* stream, const char* format, va_list args)
{
    // A va_list can be walked once. The first attempt uses the copy, so args is still unread if a
    // second pass is needed.
    va_list copy;
    va_copy(copy, args);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return n;
    std::string text;
    // n leaves out the terminating zero: 1023 characters fit the small buffer, while 1024 would be
    // cut and are formatted again into 1025 bytes.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, args);
        text.assign(big.data(), static_cast<size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        g_output += text;
    }
    std::fwrite(text.data(), 1, text.size(), stream != nullptr ? stream : stderr);
    return n;
}

// Narrows a name to ASCII, with '?' for anything else and an empty string for null. The result
// serves both as the counter key and as input to NewStringUTF, whose modified UTF-8 equals ASCII
// for these characters.
std::string dotted(const WCHAR_T* name)
{
    std::string out;
    for (; name != nullptr && *name != 0; ++name)
        out += *name < 0x80 ? static_cast<char>(*name) : '?';
    return out;
}

class Host;

// Holds a reference to the Host that contains it, so it lives exactly as long. The methods are
// defined after Host, whose members they need.
class RunTime : public IAndroidRunTimeN {
public:
    explicit RunTime(Host& host) : host(host) {}
    jobject GetActivity() override;
    jclass FindClass(const WCHAR_T* className) override;

private:
    Host& host;
};

// GetInterface is the one method with behaviour; the others give fixed answers, and AddError
// accepts and drops its message.
class Callback : public IAddInDefBaseEx {
public:
    explicit Callback(Host& host) : host(host) {}
    bool AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) override { return true; }
    bool Read(const WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return false; }
    bool Write(const WCHAR_T*, tVariant*) override { return false; }
    bool RegisterProfileAs(const WCHAR_T*) override { return false; }
    bool SetEventBufferDepth(long) override { return false; }
    long GetEventBufferDepth() override { return 0; }
    bool ExternalEvent(const WCHAR_T*, const WCHAR_T*, const WCHAR_T*) override { return false; }
    void CleanEventBuffer() override {}
    bool SetStatusLine(const WCHAR_T*) override { return false; }
    void ResetStatusLine() override {}
    IInterface* GetInterface(Interfaces iface) override;

private:
    Host& host;
};

class Host final : public AndroidTestHost {
public:
    JavaVM* javaVm = nullptr;
    RunTime runTime{*this};
    Callback callbackObject{*this};
    std::mutex mutex;
    std::map<int, int> interfaceCalls;
    std::map<std::string, int> classCalls;
    int activities = 0;
    bool runTimeAvailable = true;
    bool activityAvailable = true;
    jweak activity = nullptr;
    jobject systemLoader = nullptr;
    jmethodID loadClass = nullptr;
    jclass activityClass = nullptr;
    jmethodID activityConstructor = nullptr;

    JavaVM* vm() override { return javaVm; }
    IAddInDefBaseEx* callback() override { return &callbackObject; }
    int getInterfaceCalls(int iface) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // operator[] adds a zero entry for an interface not asked for yet, so the answer is then
        // 0.
        return interfaceCalls[iface];
    }
    int activityCalls() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return activities;
    }
    int findClassCalls(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return classCalls[name];
    }
    void resetCounters() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        interfaceCalls.clear();
        classCalls.clear();
        activities = 0;
    }
    void setRunTimeAvailable(bool available) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        runTimeAvailable = available;
    }
    void setActivityAvailable(bool available) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        activityAvailable = available;
    }
    jweak lastActivity() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return activity;
    }
    std::string vmOutput() override
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        return g_output;
    }

    // A JNIEnv belongs to one thread, so it is fetched per call and not stored. A thread unknown
    // to the VM is attached as a daemon, which keeps it from holding up the VM's shutdown.
    JNIEnv* env()
    {
        void* e = nullptr;
        if (javaVm->GetEnv(&e, JNI_VERSION_1_6) == JNI_EDETACHED)
            javaVm->AttachCurrentThreadAsDaemon(&e, nullptr);
        return static_cast<JNIEnv*>(e);
    }
};

// Counts the call even when the activity is switched off. The lock is released before the Java
// constructor runs, so no Java code executes while this non-recursive mutex is held.
jobject RunTime::GetActivity()
{
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ++host.activities;
        if (!host.activityAvailable)
            return nullptr;
    }
    JNIEnv* env = host.env();
    jobject made = env->NewObject(host.activityClass, host.activityConstructor);
    // A pending exception has to be cleared before further ordinary JNI calls; the caller just
    // sees null.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    // Deleting the previous weak reference means that a value taken earlier from lastActivity() is
    // no longer usable after this call. The caller receives a local reference.
    std::lock_guard<std::mutex> lock(host.mutex);
    if (host.activity != nullptr)
        env->DeleteWeakGlobalRef(host.activity);
    host.activity = env->NewWeakGlobalRef(made);
    return made;
}

// Uses the system loader's loadClass, which takes dotted names such as java.lang.String, where
// JNI's own FindClass wants slashes. The request is counted whether or not the class is found.
jclass RunTime::FindClass(const WCHAR_T* className)
{
    const std::string name = dotted(className);
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ++host.classCalls[name];
    }
    JNIEnv* env = host.env();
    jstring javaName = env->NewStringUTF(name.c_str());
    if (javaName == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jobject found = env->CallObjectMethod(host.systemLoader, host.loadClass, javaName);
    // DeleteLocalRef is among the calls JNI allows with an exception pending, so it can come
    // before the check.
    env->DeleteLocalRef(javaName);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return static_cast<jclass>(found);
}

// Requests for other interfaces are counted too, but answered with null.
IInterface* Callback::GetInterface(Interfaces iface)
{
    std::lock_guard<std::mutex> lock(host.mutex);
    ++host.interfaceCalls[static_cast<int>(iface)];
    if (iface != InterfaceAttachedInfo || !host.runTimeAvailable)
        return nullptr;
    return static_cast<IAndroidRunTimeN*>(&host.runTime);
}

// Set once, after prepare succeeded, so a half-filled host is not handed out. It has no lock: the
// first startHost must finish before another thread calls it.
Host* g_host = nullptr;

bool prepare(Host& host, std::string* error)
{
    JNIEnv* env = host.env();
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jclass activityClass = env->FindClass("android/app/Activity");
    if (env->ExceptionCheck())
        env->ExceptionClear();
    if (loaderClass == nullptr || activityClass == nullptr) {
        *error = "the host's Java classes are not on the class path";
        return false;
    }
    jmethodID systemLoader = env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    host.loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    host.activityConstructor = env->GetMethodID(activityClass, "<init>", "()V");
    jobject loader = nullptr;
    if (!env->ExceptionCheck() && systemLoader != nullptr)
        loader = env->CallStaticObjectMethod(loaderClass, systemLoader);
    if (env->ExceptionCheck())
        env->ExceptionClear();
    if (loader == nullptr || host.loadClass == nullptr || host.activityConstructor == nullptr) {
        *error = "the class loader or the Activity constructor is missing";
        return false;
    }
    // Local references end with this thread's native frame. Global ones let RunTime use the loader
    // and the class from other threads, and the class reference also keeps its constructor's
    // method ID valid.
    host.systemLoader = env->NewGlobalRef(loader);
    host.activityClass = static_cast<jclass>(env->NewGlobalRef(activityClass));
    env->DeleteLocalRef(loader);
    env->DeleteLocalRef(loaderClass);
    env->DeleteLocalRef(activityClass);
    return true;
}

} // namespace

AndroidTestHost* startHost(const std::string& classPath, const std::string& libraryPath, std::string* error)
{
    // Gives error a target when the caller passed null, so the code below can write to it
    // unchecked.
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    // A later call returns here, so its paths have no effect.
    if (g_host != nullptr)
        return g_host;
    // The options point into these two strings, which therefore must stay alive and unchanged
    // until JNI_CreateJavaVM returns.
    std::string classOption = "-Djava.class.path=" + classPath;
    std::string libraryOption = "-Djava.library.path=" + libraryPath;
    std::vector<JavaVMOption> options;
    options.push_back(JavaVMOption{const_cast<char*>(classOption.c_str()), nullptr});
    options.push_back(JavaVMOption{const_cast<char*>(libraryOption.c_str()), nullptr});
    options.push_back(JavaVMOption{const_cast<char*>("-Xcheck:jni"), nullptr});
    options.push_back(JavaVMOption{const_cast<char*>("-Xss2m"), nullptr});
    options.push_back(JavaVMOption{const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&vmPrint)});
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_6;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    // An option the VM does not know makes creation fail, where JNI_TRUE would let it be skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    void* env = nullptr;
    const jint rc = JNI_CreateJavaVM(&vm, &env, &args);
    if (rc != JNI_OK) {
        *error = "JNI_CreateJavaVM answered " + std::to_string(rc);
        return nullptr;
    }
    Host* host = new Host;
    host->javaVm = vm;
    if (!prepare(*host, error)) {
        delete host;
        return nullptr;
    }
    g_host = host;
    return g_host;
}

} // namespace androidhost
