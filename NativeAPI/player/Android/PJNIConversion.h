#ifndef PJNICONVERSION_H
#define PJNICONVERSION_H

// Conversions between framework values and Java strings and byte arrays, on the calling
// thread's environment. Texts cross as UTF-16 units one for one, bytes unchanged. Every
// Java value made here is a new local reference owned by the caller.

#include <jni.h>

#include <string>

#include "PByteArray.h"
#include "PString.h"

// Null without an environment, for a length beyond a Java array's, or for missing bytes.
jbyteArray byteArray2jbyteArray(JNIEnv* env, const char* bytes, unsigned length);
jbyteArray str2jbyteArray(JNIEnv* env, const std::string& bytes);
// Hands out a new[]-allocated buffer of length + 1 bytes ending in 0, and the length.
bool jbyteArray2ByteArray(JNIEnv* env, jbyteArray array, char** buffer, unsigned* length);
PByteArray jbyteArray2ByteArray(JNIEnv* env, jbyteArray array);
std::string jbyteArray2str(JNIEnv* env, jbyteArray array);
jstring str2jstr(JNIEnv* env, const player::vornstring& text);
player::vornstring jstr2str(JNIEnv* env, jstring text);

#endif
