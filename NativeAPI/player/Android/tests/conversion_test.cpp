/*
 * Sends strings and byte arrays across the JNI boundary and back, and checks that no UTF-16 unit
 * or byte is lost, added or changed. Most round trips run twice, through the PJNIHelper members
 * that find the environment themselves and through the free functions that take env. Other tests
 * pin what null input, a refused length or an unloaded VM handle gives. Local references made in
 * the loops are dropped on each pass, and the fixture's local frame takes the rest.
 */
#include <cstring>
#include <string>

#include "PJNIConversion.h"
#include "jvmfixture.h"

using namespace jvmtest;

namespace {

class Conversion : public JvmTest {};

// The empty case must give a real Java string of length 0, not null. The embedded NUL case has
// length 3, so a conversion that stopped at the first zero unit would fail with 1.
TEST_F(Conversion, TextsKeepTheirUnits)
{
    // UTF-16 units written by hand: U+1F600 is the pair D83D DE00.
    struct Case { const char* name; player::vornstring units; } cases[] = {
        {"empty", {}},
        {"ASCII", {'a', 'b', 'c'}},
        {"Cyrillic", {0x0416, 0x0436}},
        {"outside the BMP", {'x', 0xD83D, 0xDE00, 'y'}},
        {"embedded NUL", {'a', 0, 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jstring j = PJNIHelper::str2jstr(PString(c.units));
        ASSERT_NE(j, nullptr);
        // The VM's own view: String.length counts UTF-16 units.
        EXPECT_EQ(env->GetStringLength(j), static_cast<jsize>(c.units.size()));
        EXPECT_EQ(PJNIHelper::jstr2str(j).toVornString(), c.units);
        // The leading :: picks the free function, which works on the env passed in.
        EXPECT_EQ(::jstr2str(env, j), c.units);
        env->DeleteLocalRef(j);
    }
}

TEST_F(Conversion, JavaMadeSurrogatePairComesBack)
{
    jclass cls = findClass("com/vornix/androidhost/Subject");
    jmethodID echo = env->GetStaticMethodID(cls, "staticEcho", "(Ljava/lang/String;)Ljava/lang/String;");
    // NewString takes raw UTF-16 units and a count, so the pair reaches Java exactly as written.
    // NewStringUTF would expect modified UTF-8, where this character isn't the usual four bytes.
    const jchar smile[] = {0xD83D, 0xDE00};
    jstring in = env->NewString(smile, 2);
    jstring out = static_cast<jstring>(env->CallStaticObjectMethod(cls, echo, in));
    // Checked before out is used, because few JNI calls are allowed while an exception is pending.
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(PJNIHelper::jstr2str(out).toVornString(), (player::vornstring{0xD83D, 0xDE00}));
    // And its UTF-8 form is the four bytes F0 9F 98 80 of U+1F600.
    EXPECT_EQ(PJNIHelper::jstr2str(out).toStdString(), "\xF0\x9F\x98\x80");
}

TEST_F(Conversion, NullStringsAndNoEnvironment)
{
    EXPECT_TRUE(PJNIHelper::jstr2str(nullptr).isEmpty());
    EXPECT_TRUE(::jstr2str(env, nullptr).empty());
    EXPECT_EQ(::str2jstr(nullptr, player::vornstring{'a'}), nullptr);
    // From here to JNI_OnLoad the helper has no VM to get an environment from. The results are
    // only stored in between and compared once the VM is back, which the fixture's TearDown also
    // relies on.
    JNI_OnUnload(host().vm(), nullptr);
    jstring none = PJNIHelper::str2jstr(PString("a"));
    jbyteArray noBytes = PJNIHelper::byteArray2jbyteArray("a", 1);
    JNI_OnLoad(host().vm(), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(noBytes, nullptr);
}

TEST_F(Conversion, BytesKeptAsTheyAre)
{
    // The explicit length 2 keeps the leading zero byte, which would otherwise end the literal.
    // The last case holds 0 to 255, so it also catches sign extension and text conversion.
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"empty", std::string()},
        {"00 FF", std::string("\x00\xFF", 2)},
        {"every byte value", [] { std::string s; for (int i = 0; i < 256; ++i) s += static_cast<char>(i); return s; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jbyteArray a = PJNIHelper::byteArray2jbyteArray(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        // An array of no bytes is still an array: the empty case must not come back as null.
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(env->GetArrayLength(a), static_cast<jsize>(c.bytes.size()));
        PByteArray back = PJNIHelper::jbyteArray2byteArray(a);
        EXPECT_EQ(back.size(), c.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.constData()), back.size()), c.bytes);
        EXPECT_EQ(::jbyteArray2str(env, a), c.bytes);
        PByteArray second = ::jbyteArray2ByteArray(env, a);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.constData()), second.size()), c.bytes);
        env->DeleteLocalRef(a);

        // The other two ways to build an array, from a std::string and from a PByteArray, must
        // give Java the same bytes.
        jbyteArray fromString = str2jbyteArray(env, c.bytes);
        EXPECT_EQ(::jbyteArray2str(env, fromString), c.bytes);
        jbyteArray fromArray = PJNIHelper::byteArray2jbyteArray(
            PByteArray(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(::jbyteArray2str(env, fromArray), c.bytes);
        env->DeleteLocalRef(fromString);
        env->DeleteLocalRef(fromArray);
    }
}

TEST_F(Conversion, FirstFormBufferEndsInAnExtraZero)
{
    const char bytes[] = {'\x00', '\xFF', 'A'};
    jbyteArray a = ::byteArray2jbyteArray(env, bytes, 3);
    char* buffer = nullptr;
    unsigned length = 0;
    // On success the caller owns the buffer and frees it with delete[]. The length counts the Java
    // bytes alone: 3 here, with the extra zero at index 3.
    ASSERT_TRUE(jbyteArray2ByteArray(env, a, &buffer, &length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(buffer, bytes, 3), 0);
    EXPECT_EQ(buffer[3], '\0');
    delete[] buffer;

    // Each missing argument is refused on its own, with the others valid, so every check is
    // exercised separately.
    EXPECT_FALSE(jbyteArray2ByteArray(env, a, nullptr, &length));
    EXPECT_FALSE(jbyteArray2ByteArray(env, a, &buffer, nullptr));
    EXPECT_FALSE(jbyteArray2ByteArray(env, nullptr, &buffer, &length));
    EXPECT_FALSE(jbyteArray2ByteArray(nullptr, a, &buffer, &length));
    env->DeleteLocalRef(a);
}

TEST_F(Conversion, NullArraysAndRefusedLengths)
{
    EXPECT_EQ(PJNIHelper::jbyteArray2byteArray(nullptr).size(), 0u);
    EXPECT_TRUE(::jbyteArray2str(env, nullptr).empty());
    EXPECT_EQ(::jbyteArray2ByteArray(env, nullptr).size(), 0u);
    // Missing bytes, or a length no Java array can have, give no array (and touch no memory).
    EXPECT_EQ(::byteArray2jbyteArray(env, nullptr, 4), nullptr);
    // 0x80000000 is 2147483648, one more than the largest jsize. The source has just two bytes, so
    // the refusal has to come before any copying.
    EXPECT_EQ(::byteArray2jbyteArray(env, "x", 0x80000000u), nullptr);
    // The refusal must not leave a Java exception pending either.
    EXPECT_FALSE(env->ExceptionCheck());
}

} // namespace
