#ifndef PJNIHELPER_H
#define PJNIHELPER_H

#include <jni.h>

#include "PByteArray.h"
#include "PError.h"
#include "PJNIClass.h"
#include "PJNIClassObject.h"
#include "PString.h"

class IAddInDefBaseEx;

// The calling thread's JNI environment, attaching a native thread on first use (it is
// detached when it ends); null before JNI_OnLoad, after JNI_OnUnload or when attaching fails.
JNIEnv* getJniEnv();

// Appends the trace of `throwable` and of each of its causes: its toString, then one
// line per frame indented by four spaces; causes start with "Caused by: ".
void append_exception_trace_messages(JNIEnv* env, player::vornstring& text, jthrowable throwable,
                                     jmethodID getCause, jmethodID getStackTrace,
                                     jmethodID throwableToString, jmethodID frameToString);

// The process-wide JNI bridge: the connection to the host's Android run time, the class
// and object tables and the bridge's last error, behind one re-entrant exclusive section.
// Its operations never throw: failures become the last error and an empty answer.
class PJNIHelper {
public:
    PJNIHelper() = delete;

    static bool connect(IAddInDefBaseEx* connection);
    static bool isConnected();
    // False only without a JNI environment.
    static bool disconnect();
    static jobject getActivity();

    static void exclusiveCallBegin();
    static void exclusiveCallEnd();

    static void setLastError(const PError& error);
    static void clearLastError();
    static PError getLastError();
    // Clears a pending Java exception and answers it as code 2 with its toString text.
    static PError getPendingErrors();

    static PJNIClass getClass(const PString& className);
    static PJNIClass getClassEx(const PString& className);

    static PJNIClass getLibsLoader();
    static bool loadJavaLibrary(const PString& name);
    static void registerJavaLibraryForDelayedLoad(const PString& name);

    // The arguments after the signature are the constructor's Java arguments.
    static PJNIClassObject* createClassObj(const PString& className, const char* signature, ...);
    static bool destroyClassObj(PJNIClassObject* object);

    static jstring str2jstr(const PString& text);
    static PString jstr2str(jstring text);
    static jbyteArray byteArray2jbyteArray(const char* bytes, unsigned length);
    static jbyteArray byteArray2jbyteArray(const PByteArray& bytes);
    static PByteArray jbyteArray2byteArray(jbyteArray array);

    static PString getJavaExeptionInfo(jthrowable throwable);
    static PString getJavaExeptionInfoEx(jthrowable throwable);
};

// Holds the bridge's exclusive section for a scope.
class PJNIExclusiveSection {
public:
    PJNIExclusiveSection() { PJNIHelper::exclusiveCallBegin(); }
    ~PJNIExclusiveSection() { PJNIHelper::exclusiveCallEnd(); }
    PJNIExclusiveSection(const PJNIExclusiveSection&) = delete;
    PJNIExclusiveSection& operator=(const PJNIExclusiveSection&) = delete;
};

#endif
