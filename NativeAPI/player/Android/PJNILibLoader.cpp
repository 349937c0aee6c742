/*
 * Loads Java libraries, or registers them for later loading, by name through static methods of one
 * loader class. Both requests first get that class from getLibsLoader, which keeps it in the
 * shared state until disconnect, then pass the name as a Java string and check for a pending Java
 * exception. Failures are thrown inside and turned into the last error at the end.
 */
#include "PJNIHelper.h"
#include "PJNIHelper_p.h"

using namespace player::jni;

namespace {
const char* const kLoaderClass = "com.vornix.player.PLibLoader";
}

PJNIClass PJNIHelper::getLibsLoader()
{
    try {
        {
            PJNIExclusiveSection section;
            if (state().libLoader.isValid())
                return state().libLoader;
        }
        if (!isConnected())
            P_THROW_NM(2, "JNI is not connected");
        PJNIClass loader = getClass(PString(kLoaderClass));
        // Another thread may have run since the first check, so the shared value is tested again:
        // a loader it stored is accepted even when this lookup failed.
        PJNIExclusiveSection section;
        if (loader.isValid())
            state().libLoader = loader;
        if (!state().libLoader.isValid())
            P_THROW_NM(2, PString(kLoaderClass) + " is not accessible");
        return state().libLoader;
    } catch (...) {
        const PError error = caughtError("Unexpected error");
        if (error.code() != 0)
            setLastError(error);
    }
    return PJNIClass();
}

bool PJNIHelper::loadJavaLibrary(const PString& name)
{
    try {
        // Held across the Java call, so a second thread asking for the same name waits and then
        // finds it in loadedLibraries.
        PJNIExclusiveSection section;
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            P_THROW_NM(2, "JNIEnv is unaccessible");
        PJNIClass loader = getLibsLoader();
        if (!loader.isValid())
            P_THROW_NM(2, "LibLoader is unaccessible");
        if (state().loadedLibraries.count(name) != 0)
            return true;
        jstring javaName = str2jstr(name);
        const bool loaded = loader.callStaticBooleanMethod(PString("staticLoad"), "(Ljava/lang/String;)Z", javaName);
        // Released before the checks below, which can throw past this point.
        if (javaName != nullptr)
            env->DeleteLocalRef(javaName);
        // Asked before `loaded` is judged, so a pending exception is reported with its own text.
        const PError pending = getPendingErrors();
        if (pending.code() != 0)
            throw pending;
        if (!loaded)
            P_THROW_NM(2, PString("fail to load library") + name);
        // Recorded only on success, so a failed name is tried again. disconnect keeps the set.
        state().loadedLibraries.insert(name);
        return true;
    } catch (...) {
        const PError error = caughtError("Unexpected error");
        if (error.code() != 0) {
            setLastError(error);
            return false;
        }
    }
    return true;
}

void PJNIHelper::registerJavaLibraryForDelayedLoad(const PString& name)
{
    try {
        PJNIExclusiveSection section;
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            P_THROW_NM(2, "JNIEnv is unaccessible");
        PJNIClass loader = getLibsLoader();
        // getLibsLoader has already set the last error, so nothing is thrown over it.
        if (!loader.isValid())
            return;
        jstring javaName = str2jstr(name);
        loader.callStaticVoidMethod(PString("registerForDelayedLoad"), "(Ljava/lang/String;)V", javaName);
        if (javaName != nullptr)
            env->DeleteLocalRef(javaName);
        const PError pending = getPendingErrors();
        if (pending.code() != 0)
            throw pending;
    } catch (...) {
        const PError error = caughtError("Unexpected error");
        if (error.code() != 0)
            setLastError(error);
    }
}
