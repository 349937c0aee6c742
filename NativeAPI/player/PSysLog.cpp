#include "PSysLog.h"

#include <syslog.h>

#include "PPropertyBag.h"

struct PSysLogPrivate {
    // Held by pointer: openlog keeps the address, so it must not move while open.
    std::unique_ptr<std::string> tag;
    int flags = 0;
    int facility = LOG_USER;
    int priority = LOG_DEBUG;
    bool connected = false;

    // closelog also forgets the identity, so a record sent after close() would carry
    // the program's name instead of the tag: reconnect under the tag first.
    void reconnect()
    {
        if (!connected && tag) {
            openlog(tag->c_str(), flags, facility);
            connected = true;
        }
    }
};

PSysLog::PSysLog() : d(new PSysLogPrivate) {}

PSysLog::~PSysLog()
{
    closelog();
}

bool PSysLog::open(const PPropertyBag& settings)
{
    std::string tag = settings.value(PString("tag"), PVariant()).toStdString();
    if (tag.empty())
        return false;
    int flags = settings.value(PString("flags"), PVariant(0)).toInt();
    auto next = std::make_unique<std::string>(std::move(tag));
    d->flags = flags;
    d->facility = LOG_USER;
    d->priority = LOG_DEBUG;
    openlog(next->c_str(), d->flags, LOG_USER);
    d->tag = std::move(next); // the old tag is released only after openlog has the new one
    d->connected = true;
    return true;
}

bool PSysLog::isOpen() const
{
    return d->tag && !d->tag->empty();
}

PSysLog::operator bool() const
{
    return isOpen();
}

bool PSysLog::write(int, const char* text, unsigned long)
{
    if (!isOpen())
        return false;
    d->reconnect();
    // data, never a format
    syslog(d->priority, "%s", text ? text : "");
    return true;
}

void PSysLog::close()
{
    closelog();
    d->connected = false;
}

std::streamsize PSysLog::xsputn(const char* text, std::streamsize count)
{
    if (!isOpen())
        return 0;
    d->reconnect();
    syslog(d->priority, "%.*s", static_cast<int>(count), text);
    return count;
}

PSysLog::int_type PSysLog::overflow(int_type)
{
    return 0;
}
