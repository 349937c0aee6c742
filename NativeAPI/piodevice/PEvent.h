#ifndef PEVENT_H
#define PEVENT_H

#include <memory>

#include "KeyValue.h"
#include "PString.h"
#include "PVariant.h"

struct PEventPrivate;

// An event with named values; the values are guarded, so any thread may read or set them.
class PEvent {
public:
    PEvent();
    explicit PEvent(int type);
    virtual ~PEvent();
    PEvent(const PEvent&) = delete;
    PEvent& operator=(const PEvent&) = delete;

    int type() const;
    // Empty when the name was never set.
    PVariant value(const PString& name) const;
    void setValue(const PString& name, const PVariant& value);

private:
    std::unique_ptr<PEventPrivate> d;
};

class PIODeviceEvent : public PEvent {
public:
    enum { Type = 17 };
    PIODeviceEvent();
};

#endif
