/*
 * Writes text to the Android log and lets Java code write to a native logger. The two trace
 * functions pass a tag and text straight to the system log. The JNI entry records its own call
 * there, then turns the Java string into a line for the logger behind the handle.
 */
#include "PAndroidLog.h"

#include <android/log.h>

#include <cstdarg>
#include <string>

#include "PJNIHelper.h"
#include "PLogger.h"

void trace(const char* tag, const char* text)
{
    if (tag == nullptr)
        return;
    __android_log_write(ANDROID_LOG_INFO, tag, text != nullptr ? text : "");
}

void tracef(const char* tag, const char* format, ...)
{
    if (tag == nullptr)
        return;
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_INFO, tag, format != nullptr ? format : "", args);
    va_end(args);
}

extern "C" JNIEXPORT void JNICALL Java_com_vornix_player_PLogger_PLoggerWrite(JNIEnv*, jclass, jlong handle,
                                                                             jstring text)
{
    trace("PLayer", "Java_com_vornix_player_PLogger_PLoggerWrite");
    // Zero gets its own log record and ends here; any other number is checked by the lookup below.
    if (handle == 0) {
        trace("PLayer", "Java_com_vornix_player_PLogger_PLoggerWrite : no object");
        return;
    }
    try {
        // Only a logger that is alive now is written to; any other number is ignored like 0.
        pWithLiveLogger(handle, [text](PLogger& logger) {
            // The conversion runs inside the callback, so the Java string is read only when a live
            // logger was found.
            const std::string line = "JAVA: " + PJNIHelper::jstr2str(text).toStdString() + "\n\r";
            logger << line;
        });
    } catch (...) {
        // nothing may reach the Java caller
    }
}
