/*
 * Keeps keyed values in a record that copies of a bag share. Reads go straight to that record and
 * cope with a bag that has none, while writes first call writableRecord, which separates a shared
 * record or creates a missing one.
 */
#include "PPropertyBag.h"

// Every empty bag shares one record until its first write: a bag made only to be assigned
// costs no allocation.
PPropertyBag::PPropertyBag() : PSharedDataPtr<PPropertyBagPrivate>(sharedEmptyRecord<PPropertyBagPrivate>()) {}

PPropertyBag::PPropertyBag(const KeyValue<PString, PVariant>& map)
    : PSharedDataPtr<PPropertyBagPrivate>(std::make_shared<PPropertyBagPrivate>(map))
{
}

PVariant PPropertyBag::value(const PString& key, const PVariant& defaultValue) const
{
    return record() ? record()->value(key, defaultValue) : defaultValue;
}

void PPropertyBag::setValue(const PString& key, const PVariant& value)
{
    PPropertyBagPrivate* p = writableRecord();
    if (p->contains(key))
        p->setValue(key, value);
}

bool PPropertyBag::addValue(const PString& key, const PVariant& value)
{
    PPropertyBagPrivate* p = writableRecord();
    if (p->contains(key))
        return false;
    p->setValue(key, value);
    return true;
}

void PPropertyBag::assign(const PPropertyBag& other)
{
    if (!other.record()) {
        d.reset();
        return;
    }
    // Dropping the common record first makes writableRecord start from a new empty one, rather
    // than copy a map that the next step overwrites.
    if (sharesWith(other))
        d.reset();
    PPropertyBagPrivate* p = writableRecord();
    p->assign(*other.record());
    p->detach();
}

void PPropertyBag::release()
{
    d.reset();
}

bool PPropertyBag::contains(const PString& key) const
{
    return record() && record()->contains(key);
}

std::vector<PString> PPropertyBag::keys() const
{
    return record() ? record()->keys() : std::vector<PString>();
}
