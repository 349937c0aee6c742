// Java strings and byte arrays converted to host values and back, over a small in-process
// stand-in of the JNI function table (no VM): every unit and byte must come back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PJNIConversion.h"

namespace {

// Backs the conversions with a function table whose handles are plain heap objects: a jstring is a
// cast FakeString pointer, a byte array a cast FakeArray pointer. Getters hand out copies that the
// matching release function deletes, and the objects themselves last until the test deletes them,
// as nothing collects them. The test sends the bytes into an array and back by three routes, then
// the same bytes as UTF-16 units into a string and back, and aborts on a difference.
struct FakeString { std::vector<jchar> units; };
struct FakeArray { std::vector<jbyte> bytes; };

FakeString* asString(jstring s) { return reinterpret_cast<FakeString*>(s); }
FakeArray* asArray(jarray a) { return reinterpret_cast<FakeArray*>(a); }

jstring JNICALL newString(JNIEnv*, const jchar* units, jsize length)
{
    auto* s = new FakeString;
    s->units.assign(units, units + length);
    return reinterpret_cast<jstring>(s);
}
const jchar* JNICALL getStringChars(JNIEnv*, jstring s, jboolean* isCopy)
{
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    // The spare unit is not set, so the copy has no terminator and its reader must rely on
    // getStringLength.
    auto* copy = new jchar[asString(s)->units.size() + 1];
    std::copy(asString(s)->units.begin(), asString(s)->units.end(), copy);
    return copy;
}
void JNICALL releaseStringChars(JNIEnv*, jstring, const jchar* chars) { delete[] chars; }
jsize JNICALL getStringLength(JNIEnv*, jstring s) { return static_cast<jsize>(asString(s)->units.size()); }
jbyteArray JNICALL newByteArray(JNIEnv*, jsize length)
{
    auto* a = new FakeArray;
    a->bytes.assign(static_cast<size_t>(length), 0);
    return reinterpret_cast<jbyteArray>(a);
}
void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize length, const jbyte* bytes)
{
    // The signs are tested first because a negative value would turn huge in the cast. Adding as
    // size_t keeps 2147483647 + 1 from overflowing a jsize.
    if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > asArray(a)->bytes.size())
        std::abort();
    std::copy(bytes, bytes + length, asArray(a)->bytes.begin() + start);
}
jsize JNICALL getArrayLength(JNIEnv*, jarray a) { return static_cast<jsize>(asArray(a)->bytes.size()); }
jbyte* JNICALL getByteArrayElements(JNIEnv*, jbyteArray a, jboolean* isCopy)
{
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    auto* copy = new jbyte[asArray(a)->bytes.size() + 1];
    std::copy(asArray(a)->bytes.begin(), asArray(a)->bytes.end(), copy);
    return copy;
}
// JNI_ABORT frees the copy without storing it back, the one mode accepted here.
void JNICALL releaseByteArrayElements(JNIEnv*, jbyteArray, jbyte* elements, jint mode)
{
    if (mode != JNI_ABORT)
        std::abort();  // the conversions never write back
    delete[] elements;
}
void JNICALL exceptionClear(JNIEnv*) {}

JNIEnv* fakeEnv()
{
    static JNINativeInterface_ table = [] {
        JNINativeInterface_ t;
        // Entries not set below stay null, so a conversion that starts using another JNI function
        // crashes at once instead of jumping to a random address.
        std::memset(&t, 0, sizeof t);
        t.NewString = newString;
        t.GetStringChars = getStringChars;
        t.ReleaseStringChars = releaseStringChars;
        t.GetStringLength = getStringLength;
        t.NewByteArray = newByteArray;
        t.SetByteArrayRegion = setByteArrayRegion;
        t.GetArrayLength = getArrayLength;
        t.GetByteArrayElements = getByteArrayElements;
        t.ReleaseByteArrayElements = releaseByteArrayElements;
        t.ExceptionClear = exceptionClear;
        return t;
    }();
    // In C++ a JNIEnv is a small object pointing at the table; both are static, so the pointer
    // returned stays valid for later runs.
    static JNIEnv env{&table};
    return &env;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JNIEnv* env = fakeEnv();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    jbyteArray array = str2jbyteArray(env, bytes);
    // The array is kept for the two conversions that follow.
    if (array == nullptr || jbyteArray2str(env, array) != bytes)
        std::abort();
    PByteArray asBytes = jbyteArray2ByteArray(env, array);
    // With no bytes the memcmp is skipped, as either pointer may then be null.
    if (asBytes.size() != size || (size != 0 && std::memcmp(asBytes.constData(), data, size) != 0))
        std::abort();
    char* buffer = nullptr;
    unsigned length = 0;
    // The buffer holds one byte more than length: 3 input bytes must give length 3 and a zero at
    // buffer[3]. The length is compared first, so the index is known to fit.
    if (!jbyteArray2ByteArray(env, array, &buffer, &length) || length != size || buffer[size] != 0)
        std::abort();
    // The conversion leaves the buffer to its caller, who frees it with delete[].
    delete[] buffer;
    delete asArray(array);

    // The same input read as UTF-16 units, lone surrogates and all.
    player::vornstring units;
    // Bytes 3D D8 make 0xD83D, half of a surrogate pair, which has to survive even with no partner
    // after it.
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<unsigned short>(data[i] | (data[i + 1] << 8)));
    jstring text = str2jstr(env, units);
    if (text == nullptr || jstr2str(env, text) != units)
        std::abort();
    // On to the framework's UTF-8: must not fail whatever the units.
    PString(jstr2str(env, text)).toStdString();
    // Deleted as the FakeString that newString allocated, not through the jstring handle.
    delete asString(text);
    return 0;
}
