/*
 * Checks how the bridge loads Java libraries through the PLibLoader class, by counting calls on
 * the Java side and class lookups in the host. A successful load is remembered by name beyond a
 * disconnect, while a failed or delayed one is not. The loader class is remembered only while
 * connected. Error codes and texts are read right after the call they belong to, since the last
 * error is shared state.
 */
#include "jvmfixture.h"

using namespace jvmtest;

namespace {

// A library the build puts on java.library.path; System.loadLibrary finds it.
constexpr const char* kProbe = "androidhost_probe";

class LibLoader : public ConnectedTest {
protected:
    int loadCalls(const char* name)
    {
        jstring n = jstr(name);
        const int calls = staticInt("com/vornix/player/PLibLoader", "loadCalls", "(Ljava/lang/String;)I", n);
        env->DeleteLocalRef(n);
        return calls;
    }
    int delayedCalls(const char* name)
    {
        jstring n = jstr(name);
        const int calls = staticInt("com/vornix/player/PLibLoader", "delayedCalls", "(Ljava/lang/String;)I", n);
        env->DeleteLocalRef(n);
        return calls;
    }
};

TEST_F(LibLoader, LoadsOncePerName)
{
    // Counts are compared as differences, so earlier calls don't matter. The expected 1 still
    // needs a process in which nothing has loaded kProbe before, because the bridge's record of it
    // outlives a disconnect.
    const int before = loadCalls(kProbe);
    EXPECT_TRUE(PJNIHelper::loadJavaLibrary(PString(kProbe)));
    EXPECT_TRUE(PJNIHelper::loadJavaLibrary(PString(kProbe)));
    EXPECT_EQ(loadCalls(kProbe) - before, 1);
    EXPECT_EQ(PJNIHelper::getLastError().code(), 0);
    // Still loaded after a disconnect: no new Java call.
    ASSERT_TRUE(PJNIHelper::disconnect());
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    EXPECT_TRUE(PJNIHelper::loadJavaLibrary(PString(kProbe)));
    EXPECT_EQ(loadCalls(kProbe) - before, 1);
}

TEST_F(LibLoader, FailureIsRepeatable)
{
    const char* name = "no_such_library_here";
    const int before = loadCalls(name);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(PJNIHelper::loadJavaLibrary(PString(name)));
        EXPECT_EQ(PJNIHelper::getLastError().code(), 2);
        // The name follows the text directly.
        EXPECT_EQ(text(PJNIHelper::getLastError().message()), "fail to load libraryno_such_library_here");
        // The difference is 1 after the first attempt and 2 after the second: a failure isn't
        // cached, and Java is asked again.
        EXPECT_EQ(loadCalls(name) - before, attempt);
    }
}

TEST_F(LibLoader, DelayedLoadIsNotCountedAsLoaded)
{
    const char* name = "delayed_library";
    const int before = loadCalls(name);
    PJNIHelper::registerJavaLibraryForDelayedLoad(PString(name));
    // An absolute count, so no other test may register this name.
    EXPECT_EQ(delayedCalls(name), 1);
    EXPECT_EQ(PJNIHelper::getLastError().code(), 0);
    // Not in the loaded set: a load asks Java.
    EXPECT_FALSE(PJNIHelper::loadJavaLibrary(PString(name)));
    EXPECT_EQ(loadCalls(name) - before, 1);
}

TEST_F(LibLoader, LoaderIsLookedUpAgainOnlyAfterDisconnect)
{
    // The fixture resets the counters after connecting, so the count of 1 below comes from this
    // first request. The two calls after it reuse the class, and whether the load succeeds plays
    // no part.
    PJNIClass first = PJNIHelper::getLibsLoader();
    ASSERT_TRUE(first.isValid());
    PJNIHelper::getLibsLoader();
    PJNIHelper::loadJavaLibrary(PString("library_for_the_lookup_count"));
    EXPECT_EQ(host().findClassCalls(kLibLoader), 1);
    ASSERT_TRUE(PJNIHelper::disconnect());
    // A copy held by the caller becomes invalid with the connection too, so nobody goes on using a
    // stale class reference.
    EXPECT_FALSE(first.isValid());
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    EXPECT_TRUE(PJNIHelper::getLibsLoader().isValid());
    // Nothing reset the counter in between: one lookup for each connection makes 2.
    EXPECT_EQ(host().findClassCalls(kLibLoader), 2);
}

// Built on JvmTest, whose SetUp disconnects and doesn't connect again.
class LibLoaderUnconnected : public JvmTest {};

TEST_F(LibLoaderUnconnected, Failures)
{
    EXPECT_FALSE(PJNIHelper::getLibsLoader().isValid());
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "JNI is not connected");
    // If the LibLoader tests ran earlier in this process, kProbe is already loaded, yet the call
    // must fail: the connection counts before the record of loaded names.
    EXPECT_FALSE(PJNIHelper::loadJavaLibrary(PString(kProbe)));
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "LibLoader is unaccessible");
    JNI_OnUnload(host().vm(), nullptr);
    const bool loaded = PJNIHelper::loadJavaLibrary(PString(kProbe));
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_FALSE(loaded);
    // Read after JNI_OnLoad, so loading again must leave the last error as it was.
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "JNIEnv is unaccessible");
}

} // namespace
