/*
 * Checks the native side's link to the VM: which environment a thread gets, when the bridge counts
 * as connected, what a disconnect releases, how the exclusive section keeps threads apart and
 * where errors are kept. The cases drive PJNIHelper against the test host, whose switches and
 * counters show what the bridge asked for. Some cases make the library forget the VM by calling
 * JNI_OnUnload directly; they must call JNI_OnLoad again before they end, because all cases share
 * one VM.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "jvmfixture.h"

using namespace jvmtest;

namespace {

// Static initialisers of this library run while the VM loads it, before it calls JNI_OnLoad.
const bool g_noEnvBeforeLoad = getJniEnv() == nullptr;

TEST(JniEnv, NullBeforeOnLoad)
{
    // The value was taken while the library loaded; asking getJniEnv here would be too late, since
    // JNI_OnLoad has run before a case starts.
    EXPECT_TRUE(g_noEnvBeforeLoad);
}

TEST(JniEnv, OnLoadAnswersVersionAndOnUnloadForgetsTheVm)
{
    JavaVM* vm = host().vm();
    ASSERT_NE(getJniEnv(), nullptr);
    JNI_OnUnload(vm, nullptr);
    EXPECT_EQ(getJniEnv(), nullptr);
    // 0x10006 is JNI_VERSION_1_6 of jni.h.
    EXPECT_EQ(JNI_OnLoad(vm, nullptr), 0x10006);
    EXPECT_NE(getJniEnv(), nullptr);
}

TEST(JniEnv, NativeThreadIsAttachedForItsLifetime)
{
    JavaVM* vm = host().vm();
    jobject javaThread = nullptr;
    bool detachedBefore = false, attachedAfter = false, sameEnvAgain = false;
    // A native thread is unknown to the VM, so GetEnv answers JNI_EDETACHED until getJniEnv
    // attaches it. The flags can be plain variables because join orders the worker's writes before
    // the checks.
    std::thread worker([&] {
        void* raw = nullptr;
        detachedBefore = vm->GetEnv(&raw, JNI_VERSION_1_6) == JNI_EDETACHED;
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            return;
        attachedAfter = vm->GetEnv(&raw, JNI_VERSION_1_6) == JNI_OK && raw == env;
        sameEnvAgain = getJniEnv() == env;
        jclass threadClass = env->FindClass("java/lang/Thread");
        jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jobject self = env->CallStaticObjectMethod(threadClass, current);
        if (env->ExceptionCheck())
            return;
        // Local references end with the thread's attachment, so the Thread object leaves the
        // worker as a global reference, which the case deletes at its end.
        javaThread = env->NewGlobalRef(self);
        env->DeleteLocalRef(self);
        env->DeleteLocalRef(threadClass);
    });
    worker.join();
    EXPECT_TRUE(detachedBefore);
    EXPECT_TRUE(attachedAfter);
    EXPECT_TRUE(sameEnvAgain);
    ASSERT_NE(javaThread, nullptr);
    // Attached as a daemon thread (Thread.isDaemon), and detached once it ended (isAlive false).
    JNIEnv* env = getJniEnv();
    jclass threadClass = env->FindClass("java/lang/Thread");
    jmethodID isDaemon = env->GetMethodID(threadClass, "isDaemon", "()Z");
    jmethodID isAlive = env->GetMethodID(threadClass, "isAlive", "()Z");
    const bool daemon = env->CallBooleanMethod(javaThread, isDaemon);
    // -Xcheck:jni reports a call whose exception state was not checked, and the launcher fails the
    // run on such a report; hence a check after each call.
    ASSERT_FALSE(env->ExceptionCheck());
    const bool alive = env->CallBooleanMethod(javaThread, isAlive);
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_TRUE(daemon);
    EXPECT_FALSE(alive);
    env->DeleteGlobalRef(javaThread);
    env->DeleteLocalRef(threadClass);
}

class Connect : public JvmTest {};

TEST_F(Connect, CasesWithTheHostsCounters)
{
    // Expected outcomes and host calls follow the connection rules: a refusal leaves the bridge
    // unconnected; a connected bridge answers true without asking the host again.
    struct Case {
        const char* name;
        // Without runTime the interface query fails and the activity is not asked for: row two
        // expects counts 1 and 0. Row three gets past the query, so it expects 1 and 1. A null
        // callback is refused before either question, with 0 and 0.
        bool runTime, activity, nullCallback;
        bool answer, connected;
        int interfaceCalls, activityCalls;
    } cases[] = {
        {"null callback object", true, true, true, false, false, 0, 0},
        {"GetInterface(2) answers null", false, true, false, false, false, 1, 0},
        {"the activity is null", true, false, false, false, false, 1, 1},
        {"everything present", true, true, false, true, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts unconnected and with zeroed counters, so its counts belong to this one
        // connect.
        ASSERT_TRUE(PJNIHelper::disconnect());
        host().resetCounters();
        host().setRunTimeAvailable(c.runTime);
        host().setActivityAvailable(c.activity);
        EXPECT_EQ(PJNIHelper::connect(c.nullCallback ? nullptr : host().callback()), c.answer);
        EXPECT_EQ(PJNIHelper::isConnected(), c.connected);
        EXPECT_EQ(host().getInterfaceCalls(InterfaceAttachedInfo), c.interfaceCalls);
        EXPECT_EQ(host().activityCalls(), c.activityCalls);
        EXPECT_EQ(PJNIHelper::getActivity() != nullptr, c.connected);

        // The section is free at once: another thread enters it without waiting.
        std::atomic<bool> entered{false};
        // It takes another thread to see this, because the section is re-entrant for its owner. A
        // level left open by connect would show as a hang in the join, not as a failed
        // expectation.
        std::thread other([&] {
            PJNIHelper::exclusiveCallBegin();
            entered = true;
            PJNIHelper::exclusiveCallEnd();
        });
        other.join();
        EXPECT_TRUE(entered);
    }
}

TEST_F(Connect, SecondConnectKeepsTheFirst)
{
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    jobject first = PJNIHelper::getActivity();
    EXPECT_TRUE(PJNIHelper::connect(host().callback()));
    // One GetInterface and one GetActivity: the second connect asks the host nothing.
    EXPECT_EQ(host().getInterfaceCalls(InterfaceAttachedInfo), 1);
    EXPECT_EQ(host().activityCalls(), 1);
    // Compares the reference itself, which is stricter than IsSameObject: the bridge must keep its
    // first reference, not replace it by another to the same activity.
    EXPECT_EQ(PJNIHelper::getActivity(), first);
}

TEST_F(Connect, ActivityIsHeldByTheBridgeUntilDisconnect)
{
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    ASSERT_TRUE(env->IsSameObject(PJNIHelper::getActivity(), host().lastActivity()));
    // The weak reference does not keep the activity alive, so cleared() can turn true once the
    // bridge drops its own reference. It is handed out as a global reference that the case must
    // delete.
    jobject activity = weakReference(host().lastActivity());
    // The host keeps no strong reference: only the bridge's own keeps it alive.
    EXPECT_FALSE(cleared(activity));
    ASSERT_TRUE(PJNIHelper::disconnect());
    EXPECT_EQ(PJNIHelper::getActivity(), nullptr);
    EXPECT_TRUE(cleared(activity));
    env->DeleteGlobalRef(activity);
}

TEST_F(Connect, DisconnectReleasesEverything)
{
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    PJNIClassObject* object = PJNIHelper::createClassObj(PString(kSubject), "()V");
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->isValid());
    jobject weak = weakReference(object->getJObject());
    // An error with code 2 is planted so that the 0 read after the disconnect proves a reset.
    PJNIHelper::setLastError(PError(2, PString("before")));

    ASSERT_TRUE(PJNIHelper::disconnect());
    EXPECT_FALSE(PJNIHelper::isConnected());
    EXPECT_FALSE(cls.isValid());
    EXPECT_FALSE(object->isValid());
    EXPECT_EQ(object->getJObject(), nullptr);
    EXPECT_EQ(PJNIHelper::getLastError().code(), 0);
    // Nothing holds the made object any more: the VM collects it.
    EXPECT_TRUE(cleared(weak));
    env->DeleteGlobalRef(weak);
    // The native handle outlives the disconnect and still has to be destroyed by its user, even
    // though its Java object is gone.
    EXPECT_TRUE(PJNIHelper::destroyClassObj(object));
}

TEST_F(Connect, DisconnectWithoutEnvironmentKeepsEntries)
{
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    ASSERT_TRUE(cls.isValid());
    JNI_OnUnload(host().vm(), nullptr);
    // Global references can be deleted only through a JNIEnv, so disconnect refuses and keeps the
    // connection and its entries. The answers are read while the VM is forgotten and checked once
    // JNI_OnLoad has brought it back.
    const bool answer = PJNIHelper::disconnect();
    const bool connected = PJNIHelper::isConnected();
    const bool valid = cls.isValid();
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(valid);
}

TEST(ExclusiveSection, ReentrantAndHeldUntilTheOutermostEnd)
{
    std::atomic<bool> otherInside{false};
    // Two levels are opened: the first End takes the depth from 2 to 1 and must not let the other
    // thread in, the second takes it to 0 and must.
    PJNIHelper::exclusiveCallBegin();
    PJNIHelper::exclusiveCallBegin();
    std::thread other([&] {
        PJNIHelper::exclusiveCallBegin();
        otherInside = true;
        PJNIHelper::exclusiveCallEnd();
    });
    PJNIHelper::exclusiveCallEnd();
    // Still inside the outer level: the other thread must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The pause gives the other thread time to reach its Begin; a slower start cannot make this
    // expectation fail.
    EXPECT_FALSE(otherInside);
    PJNIHelper::exclusiveCallEnd();
    other.join();
    EXPECT_TRUE(otherInside);
}

TEST(ExclusiveSection, EndOnAnotherThreadDoesNothing)
{
    std::atomic<bool> thirdInside{false};
    PJNIHelper::exclusiveCallBegin();
    // This thread never entered the section, so its End must leave the owner's level alone. The
    // third thread would get in if it did not.
    std::thread stranger([] { PJNIHelper::exclusiveCallEnd(); });
    stranger.join();
    std::thread third([&] {
        PJNIHelper::exclusiveCallBegin();
        thirdInside = true;
        PJNIHelper::exclusiveCallEnd();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(thirdInside);
    PJNIHelper::exclusiveCallEnd();
    third.join();
    EXPECT_TRUE(thirdInside);
}

class CallSection : public ConnectedTest {};

TEST_F(CallSection, JavaCallsHoldTheSectionUntilTheyEnd)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    jclass subject = cls.getJClass();
    jfieldID started = env->GetStaticFieldID(subject, "pauseStarted", "Z");
    jfieldID finished = env->GetStaticFieldID(subject, "pauseFinished", "Z");
    // Static fields keep their values between cases, so the flag is reset before the polling loop
    // below relies on it.
    env->SetStaticBooleanField(subject, started, JNI_FALSE);
    // The loop polls through the raw environment because a call through the bridge would itself
    // wait for the section.
    std::thread caller([&] { cls.callStaticVoidMethod(PString("pause"), "(I)V", 300); });
    while (!env->GetStaticBooleanField(subject, started))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The call is running on the other thread: entering the section waits for its end.
    PJNIHelper::exclusiveCallBegin();
    // Read right after entering, since only the value at this moment proves the wait; after the
    // join the call has ended in either case.
    const bool finishedWhenEntered = env->GetStaticBooleanField(subject, finished);
    PJNIHelper::exclusiveCallEnd();
    caller.join();
    EXPECT_TRUE(finishedWhenEntered);
    EXPECT_EQ(cls.lastError().code(), 0);
}

class LastError : public JvmTest {};

TEST_F(LastError, SetClearAndCopy)
{
    PJNIHelper::setLastError(PError(7, PString("seven")));
    const PError copy = PJNIHelper::getLastError();
    EXPECT_EQ(copy.code(), 7);
    EXPECT_EQ(text(copy.message()), "seven");
    PJNIHelper::clearLastError();
    EXPECT_EQ(PJNIHelper::getLastError().code(), 0);
    EXPECT_EQ(copy.code(), 7);
}

TEST_F(LastError, PendingExceptionIsClearedAndReported)
{
    jclass cls = findClass("java/lang/IllegalStateException");
    ASSERT_EQ(env->ThrowNew(cls, "pending one"), 0);
    const PError pending = PJNIHelper::getPendingErrors();
    EXPECT_FALSE(env->ExceptionCheck());
    // Throwable.toString: the class name, ": " and the message.
    EXPECT_EQ(pending.code(), 2);
    EXPECT_EQ(text(pending.message()), "java.lang.IllegalStateException: pending one");
    // The first call consumed the exception, so the second finds none and answers code 0.
    EXPECT_EQ(PJNIHelper::getPendingErrors().code(), 0);
}

TEST_F(LastError, PendingErrorsWithoutEnvironment)
{
    JNI_OnUnload(host().vm(), nullptr);
    // Without an environment exceptions cannot be queried; that is reported as an error of its
    // own, not as code 0.
    const PError error = PJNIHelper::getPendingErrors();
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(text(error.message()), "JNIEnv is unaccessible");
}

} // namespace
