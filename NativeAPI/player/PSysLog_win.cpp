// The Windows form of the system-log stream: one Event Log event per write.
#include "PSysLog.h"

#include <winevtlog.h>

#include "PPropertyBag.h"

struct PSysLogPrivate {
    HANDLE source = nullptr;
};

PSysLog::PSysLog() : d(new PSysLogPrivate) {}

PSysLog::~PSysLog()
{
    if (d->source) {
        DeregisterEventSource(d->source);
        d->source = nullptr;
    }
}

bool PSysLog::open(const PPropertyBag& settings)
{
    const std::string tag = settings.value(PString("tag"), PVariant(PString())).toStdString();
    HANDLE source = RegisterEventSourceA(nullptr, tag.c_str());
    if (!source)
        return false;
    // A stream holds one source: the one it replaces is not left registered.
    if (d->source)
        DeregisterEventSource(d->source);
    d->source = source;
    return true;
}

bool PSysLog::isOpen() const
{
    return d->source != nullptr;
}

PSysLog::operator bool() const
{
    return isOpen();
}

bool PSysLog::write(int kind, const char* text, unsigned long length)
{
    if (!d->source || length > 0xFFFFFFFFul)
        return false;
    return ReportEventA(d->source, static_cast<WORD>(kind), 0, 0, nullptr, 0, static_cast<DWORD>(length), nullptr,
                        const_cast<char*>(text)) != FALSE;
}

// Only destruction deregisters the source.
void PSysLog::close() {}

std::streamsize PSysLog::xsputn(const char* text, std::streamsize count)
{
    if (!d->source || count < 0 || static_cast<unsigned long long>(count) > 0xFFFFFFFFull)
        return 0; // an event's data size is 32 bits

    return ReportEventA(d->source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 0, static_cast<DWORD>(count), nullptr,
                        const_cast<char*>(text))
               ? count
               : 0;
}

PSysLog::int_type PSysLog::overflow(int_type)
{
    return 0;
}
