/*
 * Keeps a device's named parameters in a table behind one mutex; a lookup hands the caller's
 * default to the table and returns the result by value, so no reference outlives the lock.
 */
#include "PIOCustomDevice.h"

#include <mutex>

#include "KeyValue.h"

struct PIOCustomDevicePrivate {
    mutable std::mutex lock;
    KeyValue<PString, PVariant> parameters;
};

PIOCustomDevice::PIOCustomDevice() : d(new PIOCustomDevicePrivate) {}

PIOCustomDevice::~PIOCustomDevice() = default;

void PIOCustomDevice::setParameter(const PString& name, const PVariant& value)
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->parameters.setValue(name, value);
}

PVariant PIOCustomDevice::parameter(const PString& name, const PVariant& defaultValue) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->parameters.value(name, defaultValue);
}
