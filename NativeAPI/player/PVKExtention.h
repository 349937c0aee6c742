#ifndef PVKEXTENTION_H
#define PVKEXTENTION_H

#include <cstdint>

#include "PMethod.h"
#include "PProperty.h"
#include "PString.h"

class PVKExtentionPrivate;

// Registry of an add-in object's properties and methods. The host index of an entry is
// its position in registration order; names and aliases are compared exactly.
class PVKExtention {
public:
    PVKExtention();
    virtual ~PVKExtention();
    PVKExtention(const PVKExtention&) = delete;
    PVKExtention& operator=(const PVKExtention&) = delete;

    void addProperty(const PProperty& property, const PString& alias);
    void addMethod(const PMethod& method, const PString& alias);

    // By English name, failing that by alias; an invalid object when neither is known.
    PProperty getProperty(const PString& name) const;
    PMethod getMethod(const PString& name) const;
    // The index of what getProperty/getMethod find, or -1 when that is not valid.
    int64_t findProperty(const PString& name);
    int64_t findMethod(const PString& name);

    // An invalid object when index is not below the count.
    PProperty getProperty(const unsigned long& index) const;
    PMethod getMethod(const unsigned long& index) const;

    unsigned long propertiesCount() const;
    unsigned long methodsCount() const;

    // These take the English name only.
    PString propAlias(const PString& name) const;
    PString methodAlias(const PString& name) const;
    bool changePropAlias(const PString& name, const PString& alias);
    bool changeMethodAlias(const PString& name, const PString& alias);

private:
    PVKExtentionPrivate* d;
};

#endif
