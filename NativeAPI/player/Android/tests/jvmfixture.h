#ifndef JVMFIXTURE_H
#define JVMFIXTURE_H

// Shared pieces of the Android layer's tests, which run inside the JVM test host.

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

    // Runs System.gc until the weak reference clears; false when it stays alive.
    bool collected(jweak weak)
    {
        jclass boot = findClass("com/vornix/androidhost/Boot");
        jmethodID gc = env->GetStaticMethodID(boot, "collectGarbage", "()V");
        for (int i = 0; i < 20; ++i) {
            if (env->IsSameObject(weak, nullptr))
                return true;
            env->CallStaticVoidMethod(boot, gc);
            if (env->ExceptionCheck())
                return false;
        }
        return env->IsSameObject(weak, nullptr);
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
