#ifndef PPROPERTYBAG_H
#define PPROPERTYBAG_H

#include <vector>

#include "KeyValue.h"
#include "PSharedDataPtr.h"
#include "PString.h"
#include "PVariant.h"

struct PPropertyBagPrivate : public KeyValue<PString, PVariant> {
    PPropertyBagPrivate() = default;
    explicit PPropertyBagPrivate(const KeyValue<PString, PVariant>& map) : KeyValue<PString, PVariant>(map) {}
};

// The settings bag: shares its record with its copies, and the record shares its
// map with the KeyValue it came from; both layers separate before a write.
class PPropertyBag : public PSharedDataPtr<PPropertyBagPrivate> {
public:
    PPropertyBag();
    PPropertyBag(const PPropertyBag& other) = default;
    PPropertyBag(PPropertyBag&& other) noexcept = default;
    explicit PPropertyBag(const KeyValue<PString, PVariant>& map);
    PPropertyBag& operator=(const PPropertyBag& other) = default;
    PPropertyBag& operator=(PPropertyBag&& other) noexcept = default;
    ~PPropertyBag() override = default;

    // The stored value, or the default when the key is absent; never detaches.
    PVariant value(const PString& key, const PVariant& defaultValue = PVariant()) const;
    // Replaces the value of a key already present; an absent key is ignored.
    void setValue(const PString& key, const PVariant& value);
    // Inserts an absent key and answers true; a present key keeps its value (false).
    bool addValue(const PString& key, const PVariant& value);

    // Makes this bag equal to `other` without sharing its record: a record and map of its own
    // that hold the same keys in the same order are rewritten in place, so that neither a later
    // write to `other` nor one to this bag copies the map.
    void assign(const PPropertyBag& other);
    // Lets go of the record; the bag reads as empty.
    void release();

    bool contains(const PString& key) const;
    // Every key, in the map's own order.
    std::vector<PString> keys() const;
};

#endif
