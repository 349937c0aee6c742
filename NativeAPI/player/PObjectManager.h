#ifndef POBJECTMANAGER_H
#define POBJECTMANAGER_H

#include <memory>

#include "PString.h"

struct PObjectPrivate {
    int type = 0;
    PString name;
};

// An object that is known to the process-wide registry from the start of its
// construction to the end of its destruction.
class PObject {
public:
    PObject();
    explicit PObject(int type);
    virtual ~PObject();
    PObject(const PObject&) = delete;
    PObject& operator=(const PObject&) = delete;

    virtual int type() const;

    void setName(const PString& name);
    PString name() const;
    // The object's address.
    unsigned long guid() const;

private:
    std::unique_ptr<PObjectPrivate> d;
};

// Identifier-to-object table. The lock covers only the table: a pointer handed out may
// refer to an object that another thread destroys right after.
class PObjectManager {
public:
    static void registerObject(PObject* object);
    static void unregisterObject(PObject* object);
    static PObject* getObject(const unsigned long& guid);
    static bool isValid(PObject* object);
};

#endif
