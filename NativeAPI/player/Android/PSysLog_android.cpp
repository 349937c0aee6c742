// The system-log stream of the Android build: records go to the Android log under the
// stream's tag, and the host's Java logger is told the tag.

#include "PSysLog.h"

#include <android/log.h>

#include "PJNIHelper.h"
#include "PPropertyBag.h"

struct PSysLogPrivate {
    std::string tag;
};

PSysLog::PSysLog() : d(new PSysLogPrivate) {}

PSysLog::~PSysLog()
{
    close();
}

bool PSysLog::open(const PPropertyBag& settings)
{
    std::string tag = settings.value(PString("tag"), PVariant(PString())).toStdString();
    if (tag.empty())
        return false;
    // Without a connected bridge the Java logger does not learn the tag; the stream opens anyway.
    PJNIClass logger = PJNIHelper::getClass(PString("com.vornix.player.PLogger"));
    jstring javaTag = PJNIHelper::str2jstr(PString(tag));
    if (logger.isValid() && javaTag != nullptr)
        logger.callStaticVoidMethod(PString("setTag"), "(Ljava/lang/String;)V", javaTag);
    if (javaTag != nullptr) {
        if (JNIEnv* env = getJniEnv())
            env->DeleteLocalRef(javaTag);
    }
    d->tag = std::move(tag);
    return isOpen();
}

bool PSysLog::isOpen() const
{
    return !d->tag.empty();
}

PSysLog::operator bool() const
{
    return isOpen();
}

bool PSysLog::write(int, const char* text, unsigned long length)
{
    if (!isOpen())
        return false;
    // The record's priority is always the information one.
    const std::string record(text != nullptr ? text : "", text != nullptr ? length : 0);
    __android_log_write(ANDROID_LOG_INFO, d->tag.c_str(), record.c_str());
    return true;
}

void PSysLog::close()
{
    d->tag.clear();
}

std::streamsize PSysLog::xsputn(const char* text, std::streamsize count)
{
    if (!isOpen() || count < 0)
        return 0;
    write(0, text, static_cast<unsigned long>(count));
    return count;
}

PSysLog::int_type PSysLog::overflow(int_type)
{
    return 0;
}
