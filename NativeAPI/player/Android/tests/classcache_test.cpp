/*
 * Checks the table of classes that PJNIHelper keeps by name: the host is asked once per name,
 * later lookups and other threads get the same reference, and a disconnect empties the table. The
 * host's call counter for each name tells a cached answer from a new one. A PJNIClass handle
 * follows the table, so its validity can change while the handle stays the same.
 */
#include <thread>
#include <vector>

#include "jvmfixture.h"

using namespace jvmtest;

namespace {

class ClassCache : public ConnectedTest {};

TEST_F(ClassCache, HostIsAskedOncePerName)
{
    PJNIClass first = PJNIHelper::getClass(PString(kSubject));
    PJNIClass second = PJNIHelper::getClass(PString(kSubject));
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(first.getJClass(), second.getJClass());
    EXPECT_EQ(host().findClassCalls(kSubject), 1);
    // The cached reference is the class the VM itself knows under that name.
    EXPECT_TRUE(env->IsSameObject(first.getJClass(), findClass("com/vornix/androidhost/Subject")));
    EXPECT_EQ(PJNIHelper::getLastError().code(), 0);
}

TEST_F(ClassCache, ConcurrentFirstLookupsMakeOneEntry)
{
    const char* name = "java.lang.StringBuilder";
    jclass seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed. The threads race for the first lookup, yet a single host call is expected.
    for (jclass& slot : seen)
        threads.emplace_back([&slot, name] { slot = PJNIHelper::getClass(PString(name)).getJClass(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(host().findClassCalls(name), 1);
    for (jclass c : seen) {
        // Four nulls would also be equal to each other, hence this separate check.
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(c, seen[0]);
    }
}

TEST_F(ClassCache, UnknownClass)
{
    PJNIClass missing = PJNIHelper::getClass(PString("com.vornix.androidhost.Missing"));
    EXPECT_FALSE(missing.isValid());
    const PError error = PJNIHelper::getLastError();
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(text(error.message()), "class com.vornix.androidhost.Missing not found");
    EXPECT_EQ(host().findClassCalls("com.vornix.androidhost.Missing"), 1);
}

TEST_F(ClassCache, ValidAgainAfterDisconnectAndLookup)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    ASSERT_TRUE(cls.isValid());
    ASSERT_TRUE(PJNIHelper::disconnect());
    EXPECT_FALSE(cls.isValid());
    ASSERT_TRUE(PJNIHelper::connect(host().callback()));
    EXPECT_FALSE(cls.isValid());
    // Connecting again does not refill the table; this lookup does. Its result is dropped on
    // purpose, because the old handle must become valid without being assigned anew.
    PJNIHelper::getClass(PString(kSubject));
    EXPECT_TRUE(cls.isValid());
    // Asked again after the disconnect emptied the table.
    EXPECT_EQ(host().findClassCalls(kSubject), 2);
}

TEST_F(ClassCache, CopiesShareOneLastError)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    PJNIClass copy = cls;
    copy.setLastError(PError(5, PString("through the copy")));
    EXPECT_EQ(cls.lastError().code(), 5);
    EXPECT_EQ(text(cls.lastError().message()), "through the copy");
    cls.clearLastError();
    EXPECT_EQ(copy.lastError().code(), 0);
}

TEST_F(ClassCache, GetClassExIsAlwaysEmpty)
{
    for (const char* name : {kSubject, "java.lang.String", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PJNIHelper::getClassEx(PString(name)).isValid());
    }
    // kSubject can be found through getClass, so a count of 0 shows that getClassEx did not even
    // ask the host.
    EXPECT_EQ(host().findClassCalls(kSubject), 0);
}

class ClassCacheUnconnected : public JvmTest {};

TEST_F(ClassCacheUnconnected, NotConnectedDoesNotAskTheHost)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    EXPECT_FALSE(cls.isValid());
    const PError error = PJNIHelper::getLastError();
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(text(error.message()), "PJNIHelper not properly initialized");
    EXPECT_EQ(host().findClassCalls(kSubject), 0);
}

TEST_F(ClassCacheUnconnected, NoEnvironment)
{
    JNI_OnUnload(host().vm(), nullptr);
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_FALSE(cls.isValid());
    // The bridge is unconnected here as well, but the missing environment is what gets reported.
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "jni is not available");
}

} // namespace
