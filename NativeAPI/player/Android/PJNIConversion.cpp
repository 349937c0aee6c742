/*
 * Copies strings and byte arrays between C++ and Java in both directions and keeps no state of its
 * own. The std::string and PByteArray overloads are thin layers over one raw-buffer function per
 * direction, which holds the length checks and the JNI calls. Invalid input gives null, false or
 * an empty value, not a C++ exception.
 */
#include "PJNIConversion.h"

#include <cstring>
#include <limits>

jbyteArray byteArray2jbyteArray(JNIEnv* env, const char* bytes, unsigned length)
{
    // A jsize is a signed 32-bit number, so a length of 0x80000000 would turn negative in the cast
    // and is refused first. Null bytes with length 0 pass and give an empty array.
    if (env == nullptr || length > static_cast<unsigned>(std::numeric_limits<jsize>::max()) ||
        (bytes == nullptr && length != 0))
        return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (array == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    if (length != 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(bytes));
    return array;
}

jbyteArray str2jbyteArray(JNIEnv* env, const std::string& bytes)
{
    // Checked before narrowing: on a 64-bit build a size of 2^32 + 5 would otherwise be passed on
    // as 5.
    if (bytes.size() > std::numeric_limits<unsigned>::max())
        return nullptr;
    return byteArray2jbyteArray(env, bytes.data(), static_cast<unsigned>(bytes.size()));
}

bool jbyteArray2ByteArray(JNIEnv* env, jbyteArray array, char** buffer, unsigned* length)
{
    if (env == nullptr || array == nullptr || buffer == nullptr || length == nullptr)
        return false;
    const jsize size = env->GetArrayLength(array);
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    if (elements == nullptr || size < 0) {
        if (elements != nullptr)
            env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
        return false;
    }
    // The extra byte holds the closing 0, so an empty array still yields a one-byte buffer.
    char* copy = new char[static_cast<std::size_t>(size) + 1];
    copy[size] = 0;
    std::memcpy(copy, elements, static_cast<std::size_t>(size));
    // JNI_ABORT frees the elements without copying them back, as they were only read.
    env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    *buffer = copy;
    *length = static_cast<unsigned>(size);
    return true;
}

PByteArray jbyteArray2ByteArray(JNIEnv* env, jbyteArray array)
{
    char* buffer = nullptr;
    unsigned length = 0;
    if (!jbyteArray2ByteArray(env, array, &buffer, &length))
        return PByteArray();
    PByteArray bytes(reinterpret_cast<const unsigned char*>(buffer), length);
    delete[] buffer;
    return bytes;
}

std::string jbyteArray2str(JNIEnv* env, jbyteArray array)
{
    char* buffer = nullptr;
    unsigned length = 0;
    if (!jbyteArray2ByteArray(env, array, &buffer, &length))
        return std::string();
    // The explicit length keeps zero bytes that lie inside the data.
    std::string bytes(buffer, length);
    delete[] buffer;
    return bytes;
}

jstring str2jstr(JNIEnv* env, const player::vornstring& text)
{
    if (env == nullptr || text.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max()))
        return nullptr;
    static_assert(sizeof(jchar) == sizeof(player::vornstring::value_type), "UTF-16 units");
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

player::vornstring jstr2str(JNIEnv* env, jstring text)
{
    player::vornstring units;
    if (env == nullptr || text == nullptr)
        return units;
    const jchar* chars = env->GetStringChars(text, nullptr);
    // The characters from GetStringChars need not end in 0, so the length is asked separately.
    const jsize length = env->GetStringLength(text);
    if (chars != nullptr && length > 0)
        units.assign(reinterpret_cast<const unsigned short*>(chars), static_cast<std::size_t>(length));
    if (chars != nullptr)
        env->ReleaseStringChars(text, chars);
    return units;
}
