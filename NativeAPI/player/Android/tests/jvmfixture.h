#ifndef JVMFIXTURE_H
#define JVMFIXTURE_H

// Shared helpers of the Android layer's tests, which run inside the JVM test host.

#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "PJNIConversion.h"
#include "PJNIHelper.h"
#include "androidhost.h"

namespace jvmtest {

androidhost::AndroidTestHost& host();

// The class names the test host's Java side offers.
constexpr const char* kSubject = "com.vornix.androidhost.Subject";
constexpr const char* kLibLoader = "com.vornix.player.PLibLoader";

inline std::string text(const PString& s)
{
    return s.toStdString();
}

// Each case starts disconnected with fresh counters, in a local frame of its own.
class JvmTest : public testing::Test {
protected:
    JNIEnv* env = nullptr;

    void SetUp() override
    {
        env = getJniEnv();
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(env->PushLocalFrame(512), 0);
        host().setRunTimeAvailable(true);
        host().setActivityAvailable(true);
        ASSERT_TRUE(PJNIHelper::disconnect());
        host().resetCounters();
    }

    void TearDown() override
    {
        EXPECT_FALSE(env->ExceptionCheck()) << "a Java exception was left pending";
        if (env->ExceptionCheck())
            env->ExceptionClear();
        PJNIHelper::disconnect();
        env->PopLocalFrame(nullptr);
    }

    // Raw JNI on the test side, to check what the bridge did.
    jclass findClass(const char* slashName)
    {
        jclass c = env->FindClass(slashName);
        EXPECT_NE(c, nullptr) << slashName;
        return c;
    }

    int staticInt(const char* slashClass, const char* method, const char* signature, jstring arg)
    {
        jclass c = findClass(slashClass);
        jmethodID m = env->GetStaticMethodID(c, method, signature);
        EXPECT_NE(m, nullptr) << method;
        const int value = arg != nullptr ? env->CallStaticIntMethod(c, m, arg) : env->CallStaticIntMethod(c, m);
        EXPECT_FALSE(env->ExceptionCheck());
        return value;
    }

    jstring jstr(const char* utf8)
    {
        return env->NewStringUTF(utf8);
    }

    std::string fromJava(jstring s)
    {
        return PString(::jstr2str(env, s)).toStdString();
    }

    // A java.lang.ref.WeakReference to the object, under a global reference of the test.
    jobject weakReference(jobject target)
    {
        jclass cls = findClass("java/lang/ref/WeakReference");
        jmethodID make = env->GetMethodID(cls, "<init>", "(Ljava/lang/Object;)V");
        jobject local = env->NewObject(cls, make, target);
        EXPECT_FALSE(env->ExceptionCheck());
        jobject global = env->NewGlobalRef(local);
        env->DeleteLocalRef(local);
        env->DeleteLocalRef(cls);
        return global;
    }

    // Runs System.gc until the WeakReference clears; false when its object stays reachable.
    bool cleared(jobject reference)
    {
        jclass boot = findClass("com/vornix/androidhost/Boot");
        jmethodID gc = env->GetStaticMethodID(boot, "collectGarbage", "()V");
        jclass cls = findClass("java/lang/ref/Reference");
        jmethodID get = env->GetMethodID(cls, "get", "()Ljava/lang/Object;");
        bool gone = false;
        for (int i = 0; i < 20 && !gone; ++i) {
            jobject target = env->CallObjectMethod(reference, get);
            if (env->ExceptionCheck())
                break;
            gone = target == nullptr;
            if (target != nullptr)
                env->DeleteLocalRef(target);
            if (!gone) {
                env->CallStaticVoidMethod(boot, gc);
                if (env->ExceptionCheck())
                    break;
            }
        }
        env->DeleteLocalRef(cls);
        env->DeleteLocalRef(boot);
        return gone;
    }
};

class ConnectedTest : public JvmTest {
protected:
    void SetUp() override
    {
        JvmTest::SetUp();
        ASSERT_TRUE(PJNIHelper::connect(host().callback()));
        host().resetCounters();
    }
};

} // namespace jvmtest

#endif
