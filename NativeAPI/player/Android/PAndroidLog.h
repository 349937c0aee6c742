#ifndef PANDROIDLOG_H
#define PANDROIDLOG_H

#include <jni.h>

#include <cstdint>
#include <functional>

class PLogger;

// One Android log record (information priority) under the tag; nothing when the tag is null.
void trace(const char* tag, const char* text);
void tracef(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Runs `use` on the logger whose address is `handle` while it is alive, and answers
// whether it was; a destructor waits for a running use.
bool pWithLiveLogger(int64_t handle, const std::function<void(PLogger&)>& use);

extern "C" JNIEXPORT void JNICALL Java_com_vornix_player_PLogger_PLoggerWrite(JNIEnv* env, jclass caller,
                                                                             jlong handle, jstring text);

#endif
