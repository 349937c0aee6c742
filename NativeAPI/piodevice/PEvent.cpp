/*
 * Holds an event's type, fixed at construction and so read without a lock, and its named values,
 * which are read and set under one mutex because several threads may share the event.
 */
#include "PEvent.h"

#include <mutex>

struct PEventPrivate {
    int type = 0;
    mutable std::mutex lock;
    KeyValue<PString, PVariant> values;
};

PEvent::PEvent() : PEvent(0) {}

PEvent::PEvent(int type) : d(new PEventPrivate)
{
    d->type = type;
}

PEvent::~PEvent() = default;

int PEvent::type() const
{
    return d->type;
}

PVariant PEvent::value(const PString& name) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->values.value(name, PVariant());
}

void PEvent::setValue(const PString& name, const PVariant& value)
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->values.setValue(name, value);
}

PIODeviceEvent::PIODeviceEvent() : PEvent(Type) {}
