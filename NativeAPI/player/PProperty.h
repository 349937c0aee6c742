#ifndef PPROPERTY_H
#define PPROPERTY_H

#include <cstdint>
#include <functional>

#include "PError.h"
#include "PSemanticEntry.h"
#include "PSharedDataPtr.h"
#include "PString.h"
#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

typedef std::function<bool(tVariant*, IMemoryManager*)> PPropertyGetter;
typedef std::function<bool(const tVariant*)> PPropertySetter;
typedef std::function<void(const tVariant&)> PPropertyNotifyer;

struct PPropertyPrivate {
    IMemoryManager* allocator = nullptr;
    std::uintptr_t id = 0;
    PString name;
    PSemanticEntry semantic;
    PPropertyGetter getter;
    PPropertySetter setter;
    PPropertyNotifyer notifyer;
};

// One property of an add-in object: a name, a value description and the add-in's
// getter, setter and change notifier. Readable with a getter, writable with a setter.
class PProperty {
public:
    PProperty();
    PProperty(const PString& name, const PSemanticEntry& semantic, const PPropertyGetter& getter,
              const PPropertySetter& setter = PPropertySetter(), const PPropertyNotifyer& notifyer = PPropertyNotifyer());
    PProperty(const PProperty& other) = default;
    PProperty& operator=(const PProperty& other) = default;
    ~PProperty() = default;

    // Each of these changes only this copy.
    void setGetter(const PPropertyGetter& getter);
    void setSetter(const PPropertySetter& setter);
    void setNotifyer(const PPropertyNotifyer& notifyer);
    void setAllocator(IMemoryManager* allocator);

    std::uintptr_t id() const;
    PString name() const;
    PSemanticEntry semantic() const;

    bool isValid() const;
    bool isReadable() const;
    bool isWritable() const;

    // A write to a property without setter answers false with a code-0 error: a refusal,
    // never thrown.
    bool setValue(const tVariant* value, PError* error = nullptr) const;
    bool getValue(tVariant* value, PError* error = nullptr) const;
    // The same with the getter given `allocator`: the shared record stays as it is.
    bool getValue(tVariant* value, IMemoryManager* allocator, PError* error) const;
    tVariant getValue(PError* error) const;
    bool operator()(const tVariant* value) const;

private:
    PSharedDataPtr<PPropertyPrivate> d;
};

#endif
