/*
 * Checks how calls through PJNIClassObject and PJNIClass carry arguments into Java and results
 * back, and how failures are reported. A failed call answers an empty result (false, 0, an empty
 * string or array) and leaves code and message on the handle it was made through; a failed object
 * creation has no handle and uses PJNIHelper's last error. The cases are largely tables that pair
 * a lambda with its expected text. The Calls fixture makes a fresh object for each case, while
 * static Java state lives on from one case to the next.
 */
#include <functional>
#include <string>

#include "PJNIConversion.h"
#include "jvmfixture.h"

using namespace jvmtest;

namespace {

// Gives the elements as decimals with single spaces between them: the bytes 1, 2, 0xFF become "1 2
// 255", and an empty array becomes an empty string.
std::string bytesText(const PByteArray& b)
{
    std::string out;
    for (unsigned long i = 0; i < b.size(); ++i)
        out += (i ? " " : "") + std::to_string(b.constData()[i]);
    return out;
}

class Calls : public ConnectedTest {
protected:
    // Made with the constructor argument 40, which count() answers until touch() raises it. The
    // fixture destroys it, so cases must not.
    PJNIClassObject* object = nullptr;

    void SetUp() override
    {
        // The base comes first because createClassObj fails while the bridge is not connected.
        ConnectedTest::SetUp();
        object = PJNIHelper::createClassObj(PString(kSubject), "(I)V", 40);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->isValid());
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed assertion in SetUp, so object may be null
        // here; destroyClassObj answers false for null. It also accepts an object whose entry a
        // disconnect has already removed.
        PJNIHelper::destroyClassObj(object);
        ConnectedTest::TearDown();
    }
};

// Expected results are what the Java members of Subject compute (java/.../Subject.java).
TEST_F(Calls, InstanceMembersAnswerTheJavaResult)
{
    // Results are turned into text so that one table can hold all result types; booleans come out
    // as "1" or "0".
    struct Case { const char* name; std::function<std::string()> call; std::string expected; } cases[] = {
        {"void then int", [&] { object->callVoidMethod(PString("touch"), "()V");
                                // The constructor's 40 plus one touch gives 41, which shows that
                                // both calls reached the same Java object.
                                return std::to_string(object->callIntMethod(PString("count"), "()I")); }, "41"},
        {"boolean true", [&] { return std::to_string(object->callBooleanMethod(PString("isEven"), "(I)Z", 4)); }, "1"},
        {"boolean false", [&] { return std::to_string(object->callBooleanMethod(PString("isEven"), "(I)Z", 7)); }, "0"},
        {"int", [&] { return std::to_string(object->callIntMethod(PString("add"), "(II)I", 2, -5)); }, "-3"},
        {"string", [&] { return text(object->callStringMethod(PString("label"), "()Ljava/lang/String;")); }, "int"},
        {"string argument", [&] {
             // The two escaped bytes are U+0416 in UTF-8. Getting the same bytes back tests the
             // conversion in both directions beyond ASCII.
             jstring arg = env->NewStringUTF("\xD0\x96-echo");
             PString r = object->callStringMethod(PString("echo"), "(Ljava/lang/String;)Ljava/lang/String;", arg);
             // The reference passed as an argument stays the caller's, so it is deleted here once
             // the call has returned.
             env->DeleteLocalRef(arg);
             return text(r); }, "\xD0\x96-echo"},
        {"byte array", [&] {
             // 0xFF is the interesting element: Java sees the byte as -1, yet it must come back as
             // 255. Reversing the array also shows that order and length survive.
             const char in[] = {1, 2, static_cast<char>(0xFF)};
             jbyteArray arg = ::byteArray2jbyteArray(env, in, 3);
             PByteArray r = object->callByteArrayMethod(PString("reverse"), "([B)[B", arg);
             env->DeleteLocalRef(arg);
             return bytesText(r); }, "255 2 1"},
        // Java's string forms of the widened arguments: boolean, byte, char as int, short, int, long, float, double.
        {"every primitive kind", [&] {
             // 0x416 is 1046 in decimal. The long is 1 shifted by 40, or 1099511627776, so the 1
             // is cast to jlong before the shift because an int could not hold the result. 1.5 and
             // -0.25 are exact in binary and print without rounding.
             return text(object->callStringMethod(PString("describe"), "(ZBCSIJFD)Ljava/lang/String;", JNI_TRUE, -7,
                                                  0x416, -300, 123456, static_cast<jlong>(1) << 40, 1.5, -0.25)); },
         "true,-7,1046,-300,123456,1099511627776,1.5,-0.25"},
        {"null string", [&] { return std::to_string(object->callStringMethod(PString("nullText"), "()Ljava/lang/String;").size()); }, "0"},
        {"null array", [&] { return std::to_string(object->callByteArrayMethod(PString("nullBytes"), "()[B").size()); }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        // A null string or array from Java is not a failure: those rows expect size 0 together
        // with error code 0.
        EXPECT_EQ(object->lastError().code(), 0) << text(object->lastError().message());
        EXPECT_FALSE(env->ExceptionCheck());
    }
}

TEST_F(Calls, StaticMembersAnswerTheJavaResult)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    struct Case { const char* name; std::function<std::string()> call; std::string expected; } cases[] = {
        {"void then int", [&] {
             // The Java counter is static and outlives the case, so only the difference around the
             // call is checked, not its absolute value.
             const int before = cls.callStaticIntMethod(PString("staticTouches"), "()I");
             cls.callStaticVoidMethod(PString("staticTouch"), "()V");
             return std::to_string(cls.callStaticIntMethod(PString("staticTouches"), "()I") - before); }, "1"},
        {"boolean", [&] { return std::to_string(cls.callStaticBooleanMethod(PString("staticIsEven"), "(I)Z", 10)); }, "1"},
        {"int", [&] { return std::to_string(cls.callStaticIntMethod(PString("staticAdd"), "(II)I", 0x7FFFFFFF, 1)); },
         "-2147483648"},  // Java int addition wraps
        {"string", [&] {
             jstring arg = env->NewStringUTF("static");
             PString r = cls.callStaticStringMethod(PString("staticEcho"), "(Ljava/lang/String;)Ljava/lang/String;", arg);
             env->DeleteLocalRef(arg);
             return text(r); }, "static"},
        {"byte array", [&] { return bytesText(cls.callStaticByteArrayMethod(PString("staticBytes"), "(I)[B", 4)); }, "0 1 2 3"},
        {"every primitive kind", [&] {
             // J in the signature stands for 64 bits, so -2 is cast to jlong to match it. 'A'
             // arrives as 65, 127 and 32767 are the largest byte and short, and 1.0E10 is how Java
             // prints 1e10.
             return text(cls.callStaticStringMethod(PString("staticDescribe"), "(ZBCSIJFD)Ljava/lang/String;", JNI_FALSE,
                                                    127, 'A', 32767, -1, static_cast<jlong>(-2), 0.5, 1e10)); },
         "false,127,65,32767,-1,-2,0.5,1.0E10"},
        {"null string", [&] { return std::to_string(cls.callStaticStringMethod(PString("staticNullText"), "()Ljava/lang/String;").size()); }, "0"},
        {"null array", [&] { return std::to_string(cls.callStaticByteArrayMethod(PString("staticNullBytes"), "()[B").size()); }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(cls.lastError().code(), 0) << text(cls.lastError().message());
    }
}

// A throwing member answers the empty result and leaves the exception's toString
// (class name, ": ", message) as the handle's error; nothing stays pending.
TEST_F(Calls, ThrowingMembers)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    // The error is a function, not a value, because it has to be read after the call, and from
    // object in the instance rows but from cls in the static ones.
    struct Case { const char* name; std::function<std::string()> call; std::function<PError()> error; std::string message; } cases[] = {
        {"void", [&] { object->callVoidMethod(PString("failVoid"), "()V"); return std::string(); },
         [&] { return object->lastError(); }, "java.lang.IllegalStateException: void failed"},
        {"boolean", [&] { return std::to_string(object->callBooleanMethod(PString("failBoolean"), "()Z")); },
         [&] { return object->lastError(); }, "java.lang.IllegalStateException: boolean failed"},
        {"int", [&] { return std::to_string(object->callIntMethod(PString("failInt"), "()I")); },
         [&] { return object->lastError(); }, "java.lang.IllegalStateException: int failed"},
        {"string", [&] { return text(object->callStringMethod(PString("failString"), "()Ljava/lang/String;")); },
         [&] { return object->lastError(); }, "java.lang.IllegalStateException: string failed"},
        {"bytes", [&] { return bytesText(object->callByteArrayMethod(PString("failBytes"), "()[B")); },
         [&] { return object->lastError(); }, "java.lang.IllegalStateException: bytes failed"},
        {"static void", [&] { cls.callStaticVoidMethod(PString("staticFailVoid"), "()V"); return std::string(); },
         [&] { return cls.lastError(); }, "java.lang.IllegalStateException: static void failed"},
        {"static boolean", [&] { return std::to_string(cls.callStaticBooleanMethod(PString("staticFailBoolean"), "()Z")); },
         [&] { return cls.lastError(); }, "java.lang.IllegalStateException: static boolean failed"},
        {"static int", [&] { return std::to_string(cls.callStaticIntMethod(PString("staticFailInt"), "()I")); },
         [&] { return cls.lastError(); }, "java.lang.IllegalStateException: static int failed"},
        {"static string", [&] { return text(cls.callStaticStringMethod(PString("staticFailString"), "()Ljava/lang/String;")); },
         [&] { return cls.lastError(); }, "java.lang.IllegalStateException: static string failed"},
        {"static bytes", [&] { return bytesText(cls.callStaticByteArrayMethod(PString("staticFailBytes"), "()[B")); },
         [&] { return cls.lastError(); }, "java.lang.IllegalStateException: static bytes failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = c.call();
        // Void, string and byte rows give an empty text; boolean and int rows give "0".
        EXPECT_TRUE(result.empty() || result == "0") << result;
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(c.error().code(), 2);
        EXPECT_EQ(text(c.error().message()), c.message);
    }
    // The next call starts with a clean error.
    EXPECT_EQ(object->callIntMethod(PString("count"), "()I"), 40);
    EXPECT_EQ(object->lastError().code(), 0);
}

TEST_F(Calls, MissingMethodNamesTheSignature)
{
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    EXPECT_EQ(object->callIntMethod(PString("noSuchMember"), "(J)I", static_cast<jlong>(1)), 0);
    // A failed JNI method lookup leaves a NoSuchMethodError pending. The bridge has to clear it,
    // because few JNI functions may be called while an exception is pending.
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(object->lastError().code(), 2);
    EXPECT_EQ(text(object->lastError().message()), "method (J)I not fount");
    // Right name, wrong signature.
    EXPECT_TRUE(cls.callStaticStringMethod(PString("staticEcho"), "()Ljava/lang/String;").isEmpty());
    // JNI looks a method up by name and signature together, so an existing name with another
    // signature is just as missing. The message quotes the signature and not the name.
    EXPECT_EQ(text(cls.lastError().message()), "method ()Ljava/lang/String; not fount");
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(Calls, SecondFormsAreNotImplemented)
{
    // These overloads take the arguments as a vector and the signature last. One signature serves
    // all rows, although it fits only isEven, since the expected answer is the same refusal each
    // time.
    const std::vector<PVariant> args{PVariant(1)};
    const PString sig("(I)Z");
    struct Case { const char* name; std::function<void()> call; } cases[] = {
        {"boolean", [&] { EXPECT_FALSE(object->callBooleanMethod(PString("isEven"), args, sig)); }},
        {"int", [&] { EXPECT_EQ(object->callIntMethod(PString("count"), args, sig), 0); }},
        {"string", [&] { EXPECT_TRUE(object->callStringMethod(PString("label"), args, sig).isEmpty()); }},
        {"bytes", [&] { EXPECT_EQ(object->callByteArrayMethod(PString("nullBytes"), args, sig).size(), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each row so that the code 1 found afterwards comes from this row's call
        // and not from the previous one.
        object->clearLastError();
        c.call();
        EXPECT_EQ(object->lastError().code(), 1);
        EXPECT_EQ(text(object->lastError().message()), "Not Implemented");
    }
    PJNIClass cls = PJNIHelper::getClass(PString(kSubject));
    EXPECT_EQ(cls.createObject("()V"), nullptr);
    // createObject gives the same message as the overloads above, but with code 2 instead of 1.
    EXPECT_EQ(cls.lastError().code(), 2);
    EXPECT_EQ(text(cls.lastError().message()), "Not Implemented");
}

TEST_F(Calls, HandleFromBeforeDisconnect)
{
    ASSERT_TRUE(PJNIHelper::disconnect());
    // The handle itself still exists, but the disconnect removed what it refers to, so the call
    // ends with an error on the handle and the result 0.
    EXPECT_EQ(object->callIntMethod(PString("count"), "()I"), 0);
    EXPECT_EQ(text(object->lastError().message()), "Invalid class object to call");
    // The class reference went with the disconnect too, so static calls through the object are
    // ruled out as well.
    EXPECT_FALSE(object->isValidForStaticCall());
}

TEST_F(Calls, StaticCallOnEmptyClass)
{
    PJNIClass empty;
    EXPECT_EQ(empty.callStaticIntMethod(PString("staticAdd"), "(II)I", 1, 2), 0);
    EXPECT_EQ(text(empty.lastError().message()), "Invalid class object to call");
    // The environment is tested first.
    JNI_OnUnload(host().vm(), nullptr);
    // Two reasons to fail apply at once here, a missing environment and an empty class; the
    // message tells which was found first.
    empty.callStaticIntMethod(PString("staticAdd"), "(II)I", 1, 2);
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_EQ(empty.lastError().code(), 2);
    EXPECT_EQ(text(empty.lastError().message()), "JNI unaccessible");
}

class Objects : public ConnectedTest {};

TEST_F(Objects, IdsAreDistinctAndNeverZero)
{
    PJNIClassObject* a = PJNIHelper::createClassObj(PString(kSubject), "()V");
    PJNIClassObject* b = PJNIHelper::createClassObj(PString(kSubject), "()V");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // An id of 0 has to stay free, because a handle for id 0 is expected to have no object.
    EXPECT_NE(a->getId(), 0u);
    EXPECT_NE(b->getId(), 0u);
    EXPECT_NE(a->getId(), b->getId());
    EXPECT_FALSE(env->IsSameObject(a->getJObject(), b->getJObject()));
    EXPECT_TRUE(a->isValidForStaticCall());
    // A handle built from an id shares the entry instead of copying it: both see the same Java
    // object, and destroying a makes this one invalid too.
    PJNIClassObject again(a->getId());
    EXPECT_TRUE(env->IsSameObject(again.getJObject(), a->getJObject()));
    EXPECT_TRUE(PJNIHelper::destroyClassObj(a));
    EXPECT_FALSE(again.isValid());
    EXPECT_TRUE(PJNIHelper::destroyClassObj(b));
    EXPECT_FALSE(PJNIHelper::destroyClassObj(nullptr));
}

TEST_F(Objects, DestroyReleasesTheObject)
{
    PJNIClassObject* a = PJNIHelper::createClassObj(PString(kSubject), "()V");
    ASSERT_NE(a, nullptr);
    // Taken before the destroy, because the handle must not be used afterwards.
    jobject weak = weakReference(a->getJObject());
    EXPECT_TRUE(PJNIHelper::destroyClassObj(a));
    // Destroying has to release the Java object at once, without waiting for a disconnect.
    EXPECT_TRUE(cleared(weak));
    env->DeleteGlobalRef(weak);
}

TEST_F(Objects, CreationFailures)
{
    // The rows fail at successive steps: finding the class, finding the constructor, and running
    // it. The last one needs a string argument, which the throwing flag selects.
    struct Case { const char* name; const char* cls; const char* sig; bool throwing; const char* message; } cases[] = {
        {"unknown class", "com.vornix.androidhost.Missing", "()V", false, "class com.vornix.androidhost.Missing not found"},
        {"no such constructor", kSubject, "(J)V", false, "method (J)V not fount"},
        // IllegalArgumentException.toString of the constructor's refusal.
        {"throwing constructor", kSubject, "(Ljava/lang/String;)V", true,
         "java.lang.IllegalArgumentException: constructor refused throw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jstring arg = env->NewStringUTF("throw");
        PJNIClassObject* o = c.throwing ? PJNIHelper::createClassObj(PString(c.cls), c.sig, arg)
                                        : PJNIHelper::createClassObj(PString(c.cls), c.sig);
        env->DeleteLocalRef(arg);
        EXPECT_EQ(o, nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
        // Creation answered null, so there is no handle to ask and the error is read from
        // PJNIHelper.
        EXPECT_EQ(PJNIHelper::getLastError().code(), 2);
        EXPECT_EQ(text(PJNIHelper::getLastError().message()), c.message);
        // No entry was left under id 0.
        EXPECT_EQ(PJNIClassObject(0).getJObject(), nullptr);
    }
}

class ObjectsUnconnected : public JvmTest {};

TEST_F(ObjectsUnconnected, NeedsTheConnection)
{
    EXPECT_EQ(PJNIHelper::createClassObj(PString(kSubject), "()V"), nullptr);
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "PJNIHelper not properly initialized");
    JNI_OnUnload(host().vm(), nullptr);
    // Connection and environment are both absent now, and the message names the environment, so
    // that is tested first.
    PJNIClassObject* none = PJNIHelper::createClassObj(PString(kSubject), "()V");
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(text(PJNIHelper::getLastError().message()), "jni is not available");
}

} // namespace
