/*
 * Compares the text the bridge extracts from a Java throwable with what Java itself reports. The
 * throwables come from static methods of a Java helper class, which also builds the reference
 * trace. The short form gives the message alone, the extended form the whole trace with its
 * causes. Both must give empty text without a throwable or an environment, and leave no exception
 * or reference behind.
 */
#include "PJNIConversion.h"
#include "jvmfixture.h"

using namespace jvmtest;

namespace {

class ExceptionInfo : public ConnectedTest {
protected:
    // A local reference in the frame pushed by the base SetUp, valid until TearDown pops that
    // frame.
    jclass helper = nullptr;

    void SetUp() override
    {
        // Must come first: it sets env and pushes the local frame that findClass needs.
        ConnectedTest::SetUp();
        helper = findClass("com/vornix/androidhost/ExceptionText");
    }

    // The method returns its throwable instead of throwing it, so no exception is pending and the
    // caller gets a local reference to pass on.
    jthrowable make(const char* method)
    {
        jmethodID m = env->GetStaticMethodID(helper, method, "()Ljava/lang/Throwable;");
        jthrowable t = static_cast<jthrowable>(env->CallStaticObjectMethod(helper, m));
        EXPECT_FALSE(env->ExceptionCheck());
        return t;
    }

    // The trace as ExceptionText.trace builds it in Java from toString() and getStackTrace().
    player::vornstring javaTrace(jthrowable t)
    {
        jmethodID m = env->GetStaticMethodID(helper, "trace", "(Ljava/lang/Throwable;)Ljava/lang/String;");
        jstring s = static_cast<jstring>(env->CallStaticObjectMethod(helper, m, t));
        EXPECT_FALSE(env->ExceptionCheck());
        player::vornstring units = ::jstr2str(env, s);
        env->DeleteLocalRef(s);
        return units;
    }
};

TEST_F(ExceptionInfo, FullTraceWithCauseEqualsTheJavaBuiltOne)
{
    // The cyclic case also shows that following the causes ends, and at the same point as in Java.
    for (const char* method : {"withCause", "withoutMessage", "cyclic"}) {
        SCOPED_TRACE(method);
        jthrowable t = make(method);
        ASSERT_NE(t, nullptr);
        // The expected text is taken from the same object, so line numbers in the frames can't
        // differ between the two sides.
        const player::vornstring expected = javaTrace(t);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(PJNIHelper::getJavaExeptionInfoEx(t).toVornString(), expected);
        EXPECT_FALSE(env->ExceptionCheck());
        env->DeleteLocalRef(t);
    }
}

TEST_F(ExceptionInfo, FullTraceShape)
{
    jthrowable t = make("withCause");
    // In the check below, rfind with position 0 can match only at the very start, so it tests a
    // prefix. Frame lines are indented by four spaces, and the text stops at the opening
    // parenthesis because file and line may change.
    const std::string trace = PJNIHelper::getJavaExeptionInfoEx(t).toStdString();
    // RuntimeException.toString of "outer failure", then StackTraceElement.toString (no "at ", unlike
    // printStackTrace); the cause's message carries U+1F600 (F0 9F 98 80).
    EXPECT_EQ(trace.rfind("java.lang.RuntimeException: outer failure\n    com.vornix.androidhost.ExceptionText.withCause(", 0), 0u)
        << trace;
    EXPECT_NE(trace.find("\nCaused by: java.lang.IllegalStateException: inner \xF0\x9F\x98\x80 cause\n    "
                         "com.vornix.androidhost.ExceptionText.level3("),
              std::string::npos) << trace;
    // Newlines separate the lines and don't end the last one.
    EXPECT_NE(trace.back(), '\n');
}

TEST_F(ExceptionInfo, MessageOnly)
{
    struct Case { const char* method; std::string message; } cases[] = {
        {"withCause", "outer failure"},  // the message given to the constructor
        {"withoutMessage", ""},          // getMessage() is null
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        jthrowable t = make(c.method);
        EXPECT_EQ(text(PJNIHelper::getJavaExeptionInfo(t)), c.message);
        // The temporary table entry is gone: the next id made is fresh and the object unreferenced.
        jobject weak = weakReference(t);
        // The test's own local reference would keep the object alive, so it goes before the
        // collection. After that only a reference kept by the bridge could stop the WeakReference
        // from clearing.
        env->DeleteLocalRef(t);
        EXPECT_TRUE(cleared(weak));
        // weakReference returns a global reference, which popping the local frame doesn't free.
        env->DeleteGlobalRef(weak);
    }
}

TEST_F(ExceptionInfo, NullThrowableAndNoEnvironment)
{
    EXPECT_TRUE(PJNIHelper::getJavaExeptionInfo(nullptr).isEmpty());
    EXPECT_TRUE(PJNIHelper::getJavaExeptionInfoEx(nullptr).isEmpty());
    jthrowable t = make("withCause");
    // The throwable is made while the environment still exists. Both texts are taken without it,
    // and the VM is handed back before the checks and TearDown.
    JNI_OnUnload(host().vm(), nullptr);
    const PString message = PJNIHelper::getJavaExeptionInfo(t);
    const PString trace = PJNIHelper::getJavaExeptionInfoEx(t);
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_TRUE(trace.isEmpty());
}

} // namespace
